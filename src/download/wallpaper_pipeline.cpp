/*
 * Loads several wallpaper pages and their images at once, yet saves and reports them in the order
 * they were added. A page enters m_line with a browser, gets a harvest once it is in, and queues
 * its images until it reaches the front and has its turn. Images are then named and handed to the
 * disk, and the outcome waits in m_settling until the last write has reported. Handlers of the
 * signals may call back into this class, so code that goes on after an emit first compares
 * m_generation and stops when it has moved.
 */
#include "download/wallpaper_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "common/shown_text.h"
#include "download/disk_writer.h"
#include "download/download_log.h"
#include "net/http_session.h"

WallpaperPipeline::WallpaperPipeline(HttpSession *session, DiskWriter &disk, std::chrono::milliseconds pageTimeout,
                                     std::chrono::milliseconds fileTimeout, QObject *parent)
    : QObject(parent)
    , m_http(session)
    , m_disk(disk)
    , m_pageTimeout(pageTimeout)
    , m_fileTimeout(fileTimeout)
{
    m_idleBrowsers.push_back(idleBrowser()); // one there is always, for WebBrowser1()
}

WallpaperPipeline::~WallpaperPipeline()
{
    // Nothing of ours reaches an owner being torn down.
    abandon();
    // The browsers outlive this body, and a page finishing later must not reach onPage().
    for (PageBrowser *browser : m_browsers)
        browser->disconnect(this);
}

void WallpaperPipeline::begin(const Setup &setup)
{
    // Only the generation, folders and names start afresh. m_line and m_settling are left as they
    // are, so files handed to the disk earlier can still report.
    ++m_generation;
    m_setup = setup;
    // With 0, startHarvests() would return before its first harvest and the line would never move.
    m_setup.parallel = std::max(1, m_setup.parallel);
    m_folders.clear();
    m_taken.clear();
}

bool WallpaperPipeline::hasRoom() const
{
    // One more than those fetching images may be on the network, a page or
    // an image each, so every connection is kept busy: a page that is in
    // and waits for its harvest holds no place. Those waiting, for a
    // harvest or for their turn, are as many again at most.
    if (m_http->isPaced())
        return m_line.empty();
    // An entry counts through its harvest once it has one, and before that only while its browser
    // is loading the page.
    const auto onTheNetwork = qsizetype(std::count_if(m_line.cbegin(), m_line.cend(), [](const Wallpaper &w) {
        return w.harvest ? w.harvest->isOnTheNetwork() : w.browser != nullptr;
    }));
    // With parallel at 4, a page may be added while fewer than 5 entries are on the network and
    // fewer than 9 are in the line.
    return onTheNetwork < m_setup.parallel + 1 && qsizetype(m_line.size()) < 2 * m_setup.parallel + 1;
}

PageBrowser *WallpaperPipeline::idleBrowser()
{
    if (!m_idleBrowsers.empty()) {
        PageBrowser *browser = m_idleBrowsers.back();
        m_idleBrowsers.pop_back();
        return browser;
    }
    // Made once and kept: each has its parser's thread.
    auto *browser = new PageBrowser(m_http, m_pageTimeout, this);
    m_browsers.push_back(browser);
    connect(browser, &PageBrowser::finished, this, [this, browser](const PageResult &page) { onPage(browser, page); });
    return browser;
}

const PageBrowser &WallpaperPipeline::WebBrowser1() const
{
    // The front's browser while its page loads, otherwise the first one made, which exists from
    // the constructor on.
    if (!m_line.empty() && m_line.front().browser)
        return *m_line.front().browser;
    return *m_browsers.front();
}

void WallpaperPipeline::add(const QString &id, const QString &pageUrl)
{
    Wallpaper wallpaper;
    wallpaper.settling = std::make_shared<Settling>();
    wallpaper.settling->outcome.id = id;
    wallpaper.settling->outcome.pageUrl = pageUrl;
    wallpaper.browser = idleBrowser();
    try {
        wallpaper.browser->navigate(pageUrl);
    } catch (const Error &e) {
        // The entry joins the line even so, without a browser, so that its failure is told in its
        // turn and not ahead of earlier pages.
        m_idleBrowsers.push_back(std::exchange(wallpaper.browser, nullptr));
        wallpaper.error = e.message();
    }
    m_line.push_back(std::move(wallpaper));
    // A lone entry has nobody before it to start its turn; the others are started by
    // endTurnIfDone() when the one ahead leaves.
    if (m_line.size() == 1)
        beginTurn();
}

void WallpaperPipeline::onPage(PageBrowser *browser, const PageResult &page)
{
    const auto wallpaper =
        std::find_if(m_line.begin(), m_line.end(), [browser](const Wallpaper &w) { return w.browser == browser; });
    // dropLine() clears the entries, so a page that comes for a dropped one finds no owner.
    if (wallpaper == m_line.end())
        return;
    // The browser goes back before any signal is sent, so an add() made from a handler can use it
    // again.
    wallpaper->browser = nullptr;
    m_idleBrowsers.push_back(browser);
    // A page that failed comes with an empty document: nothing to fetch.
    wallpaper->page = page;
    const quint64 generation = m_generation;
    startHarvests();
    if (generation == m_generation)
        emit roomFreed(); // its place on the network is free, harvest or not
}

void WallpaperPipeline::startHarvests()
{
    // In the list's order, so that the first to take its turn is the
    // first to have its images.
    const int limit = m_http->isPaced() ? 1 : m_setup.parallel;
    // Counts only harvests still on the network. With a limit of 2, one that has left the network
    // and one still on it leave room for another to start.
    int harvesting = 0;
    for (Wallpaper &wallpaper : m_line) {
        if (!wallpaper.harvest) {
            // A page that is not in yet stops the walk, so later pages wait behind it even when
            // they have arrived.
            if (!wallpaper.page || harvesting >= limit)
                return;
            startHarvest(wallpaper);
        }
        if (wallpaper.harvest->isOnTheNetwork())
            ++harvesting;
    }
}

void WallpaperPipeline::startHarvest(Wallpaper &wallpaper)
{
    const PageResult &page = *wallpaper.page;
    auto *harvest =
        new ImageHarvest(m_http, page.document.imageSources(), m_setup.folder, m_fileTimeout, this, &m_disk);
    harvest->setFolders(m_setup.dryRun ? nullptr : &m_folders);
    harvest->setSkipExisting(m_setup.skipExisting, &m_taken);
    harvest->setDryRun(m_setup.dryRun);
    // Holds for an https page even when the setup does not mark the site as https.
    harvest->setHttpsOnly(m_setup.httpsSite || page.locationUrl.startsWith(QLatin1String("https:")));
    // A harvest started ahead of its turn is held until beginTurn() releases it.
    if (!wallpaper.hasTurn)
        harvest->hold();
    wallpaper.harvest = harvest;
    // All signals are connected before start(), so none is missed however soon it comes.
    connect(harvest, &ImageHarvest::imageDone, this,
            [this, harvest](const HarvestedImage &image) { onImage(harvest, image); });
    connect(harvest, &ImageHarvest::progress, this, [this, harvest](qint64 received, qint64 total) {
        // Harvests run side by side, but progress is passed on for the front one alone, so figures
        // of different wallpapers never mix.
        if (!m_line.empty() && m_line.front().harvest == harvest)
            emit transferProgress(received, total);
    });
    connect(harvest, &ImageHarvest::walkWaits, this, &WallpaperPipeline::roomFreed);
    connect(harvest, &ImageHarvest::finished, this, [this, harvest] { onHarvested(harvest); });
    harvest->start();
}

// The pointer leads into m_line and must not be used once the line may have changed; nullptr means
// the harvest's entry has left it.
WallpaperPipeline::Wallpaper *WallpaperPipeline::owner(const ImageHarvest *harvest)
{
    const auto wallpaper =
        std::find_if(m_line.begin(), m_line.end(), [harvest](const Wallpaper &w) { return w.harvest == harvest; });
    return wallpaper == m_line.end() ? nullptr : &*wallpaper;
}

void WallpaperPipeline::onImage(ImageHarvest *harvest, const HarvestedImage &image)
{
    Wallpaper *wallpaper = owner(harvest);
    if (!wallpaper)
        return;
    // Queued even during its turn, so images are taken in the order they came. A false from
    // takeWaiting() means the line was dropped, and nothing more may be touched.
    wallpaper->waiting.push_back(image);
    if (wallpaper->hasTurn && takeWaiting())
        endTurnIfDone();
}

void WallpaperPipeline::onHarvested(ImageHarvest *harvest)
{
    Wallpaper *wallpaper = owner(harvest);
    if (!wallpaper)
        return;
    // Images may still be waiting at this point; endTurnIfDone() needs both the harvest finished
    // and the queue empty.
    wallpaper->harvested = true;
    const quint64 generation = m_generation;
    if (wallpaper->hasTurn)
        endTurnIfDone();
    if (generation != m_generation)
        return;
    // The entry may be gone by now. A finished harvest can leave room for the next one in the
    // line.
    startHarvests();
    if (generation == m_generation)
        emit roomFreed();
}

void WallpaperPipeline::beginTurn()
{
    Wallpaper &wallpaper = m_line.front();
    wallpaper.hasTurn = true;
    // Entered at the start of the turn, which makes the order of m_settling the order of the
    // turns.
    m_settling.push_back(wallpaper.settling);
    const quint64 generation = m_generation;
    emit turnBegins(wallpaper.settling->outcome.id);
    if (generation != m_generation)
        return;
    // Such an entry never gets a harvest, so its turn cannot end by itself: it stays at the front
    // until dropLine() clears the line.
    if (!wallpaper.error.isEmpty())
        return emit turnFailed(wallpaper.error);
    if (wallpaper.harvest)
        wallpaper.harvest->release();
    if (takeWaiting())
        endTurnIfDone();
}

bool WallpaperPipeline::takeWaiting()
{
    const quint64 generation = m_generation;
    while (!m_line.empty() && !m_line.front().waiting.empty()) {
        Wallpaper &wallpaper = m_line.front();
        // Moved out and popped first, because a handler called from take() may drop the line and
        // the queue with it.
        HarvestedImage image = std::move(wallpaper.waiting.front());
        wallpaper.waiting.pop_front();
        if (!take(wallpaper, image) || generation != m_generation)
            return false;
    }
    return true;
}

// Returns false when a handler moved the generation on, after which wallpaper may no longer exist.
// An image that fails or is skipped still returns true otherwise, so the queue goes on.
bool WallpaperPipeline::take(Wallpaper &wallpaper, HarvestedImage &image)
{
    Settling &settling = *wallpaper.settling;
    WallpaperOutcome &outcome = settling.outcome;
    // Counted whatever becomes of the image, so zero at the end of the turn means that the page
    // had none.
    ++outcome.wallpaperImages;
    const quint64 generation = m_generation;
    switch (image.outcome) {
    case HarvestedImage::Outcome::Failed:
        fail(settling, image.address, image.reason);
        return generation == m_generation;
    case HarvestedImage::Outcome::Skipped:
        ++outcome.skipped;
        emit imageSkipped(image.path);
        return generation == m_generation;
    case HarvestedImage::Outcome::Fetched:
    case HarvestedImage::Outcome::WouldFetch:
        break;
    }

    // Its turn: the folder as it is now, and the name that is free now.
    const QString folder = m_setup.folder();
    if (folder.isEmpty()) {
        fail(settling, image.address, QStringLiteral("Unable to create directory"));
        return generation == m_generation;
    }
    std::shared_ptr<const OpenFolder> open;
    // A dry run opens no folder, and open stays null in the checks below.
    if (!m_setup.dryRun && !(open = m_folders.get(folder))) {
        fail(settling, image.address,
             QStringLiteral("Cannot open the folder %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        return generation == m_generation;
    }
    const QString path = ImageHarvest::targetPath(folder, image.address);
    // A file this run saved is another picture of the same name, not one
    // the folder had.
    if (m_setup.skipExisting && !m_taken.contains(path) && ImageHarvest::isInFolder(path, open.get())) {
        ++outcome.skipped;
        emit imageSkipped(path);
        return generation == m_generation;
    }
    // A second a.png in the same folder gets "a (2).png". From here on, each failure must release
    // the claimed name, or later pictures would be numbered around a file that does not exist.
    const QString claimed = m_taken.claim(path);
    if (const QString refused = FileDownload::refusal(image.address, claimed, open.get()); !refused.isEmpty()) {
        m_taken.release(claimed);
        fail(settling, image.address, refused);
        return generation == m_generation;
    }
    if (!outcome.folders.contains(folder))
        outcome.folders.append(folder);
    if (m_setup.dryRun) {
        ++outcome.saved;
        emit wouldSave(image.address, claimed);
        return generation == m_generation;
    }
    // Raised before commit(), so the outcome cannot be settled while this file is unreported. The
    // callback's own share keeps the Settling alive after the entry has left the line.
    ++settling.onTheWay;
    const std::shared_ptr<Settling> keep = wallpaper.settling;
    // Where it came from, as wget2 and curl --xattr keep it; never a
    // user name or password.
    DiskWriter::Attributes origin {{"user.xdg.origin.url", withoutUserInfo(image.address).toUtf8()}};
    if (wallpaper.page) {
        // The address the page was finally read from, or the one asked for when that is empty.
        const QString page = wallpaper.page->locationUrl.isEmpty() ? wallpaper.page->url : wallpaper.page->locationUrl;
        origin.emplace_back("user.xdg.referrer.url", withoutUserInfo(page).toUtf8());
    }
    const quint64 report = image.file->commit(
        claimed, std::move(open),
        [this, keep, claimed, address = image.address, bytes = image.file->bytes()](const QString &error) {
            --keep->onTheWay;
            if (error.isEmpty()) {
                ++keep->outcome.saved;
                qCDebug(lcDownload).noquote()
                    << QStringLiteral("saved %1, %2 bytes, on disk for good").arg(claimed, QString::number(bytes));
                emit fileSaved(claimed, bytes);
            } else {
                m_taken.release(claimed);
                fail(*keep, address, error);
            }
            // Last, so that this file's result is in the outcome when it is told.
            settleReady();
        },
        std::move(origin));
    // The callback holds a bare this, so abandon() needs the number to cancel it.
    settling.reports.push_back(report);
    image.file.reset();
    return true;
}

void WallpaperPipeline::fail(Settling &settling, const QString &address, const QString &reason)
{
    // Only the first reason is kept. It is stored before the signal, as a handler may drop what
    // settling belongs to.
    if (settling.outcome.firstFailure.isEmpty())
        settling.outcome.firstFailure = address + QStringLiteral(": ") + reason;
    emit pictureFailed(address, reason);
}

void WallpaperPipeline::endTurnIfDone()
{
    if (m_line.empty())
        return;
    // May be called after any step: it does nothing until the front has its turn, its harvest has
    // finished and no image waits.
    Wallpaper &wallpaper = m_line.front();
    if (!wallpaper.hasTurn || !wallpaper.harvested || !wallpaper.waiting.empty())
        return;
    // A share of its own, as outcome is still read after the entry is popped.
    const std::shared_ptr<Settling> settling = wallpaper.settling;
    WallpaperOutcome &outcome = settling->outcome;
    const PageResult &page = *wallpaper.page;
    const quint64 generation = m_generation;
    // A page that failed, or had no wallpaper: that is why nothing was saved.
    if (!page.error.isEmpty() || outcome.wallpaperImages == 0) {
        fail(*settling, page.url, page.error.isEmpty() ? QStringLiteral("no wallpaper image on the page") : page.error);
        if (generation != m_generation)
            return;
    }
    // Set before turnEnds(): the entry has left the line by then, so a drop() from a handler could
    // no longer mark it, and it would never settle.
    settling->turnOver = true;
    // Deleted later because this may be running inside one of the harvest's own signals.
    wallpaper.harvest->deleteLater();
    m_line.pop_front();
    emit turnEnds(!outcome.skippedAll());
    if (generation != m_generation)
        return;
    settleReady();
    if (generation != m_generation)
        return;
    // A handler may have called add() on the emptied line, which began that turn already; a second
    // beginTurn() would enter its outcome twice.
    if (!m_line.empty() && !m_line.front().hasTurn)
        beginTurn();
}

void WallpaperPipeline::settleReady()
{
    // Only the front may settle. If the second wallpaper's files are in while the first has one on
    // the way, both wait, and both are told when that one reports.
    while (!m_settling.empty() && m_settling.front()->turnOver && m_settling.front()->onTheWay == 0) {
        const std::shared_ptr<Settling> settling = m_settling.front();
        // Popped before the signal, so a handler that leads back here does not tell it twice.
        m_settling.pop_front();
        emit settled(settling->outcome);
    }
}

void WallpaperPipeline::dropLine()
{
    // Moved on first, so that callers further up the stack stop instead of using entries deleted
    // here.
    ++m_generation;
    for (Wallpaper &wallpaper : m_line) {
        if (wallpaper.browser) {
            wallpaper.browser->abort();
            m_idleBrowsers.push_back(wallpaper.browser);
        }
        if (wallpaper.harvest) {
            // Disconnected first, so nothing it emits while being deleted comes back here.
            wallpaper.harvest->disconnect(this);
            delete wallpaper.harvest; // what it fetched goes with it
        }
        // Its turn is over: cut off, told once its files are in.
        if (wallpaper.hasTurn) {
            wallpaper.settling->outcome.cutOff = true;
            wallpaper.settling->turnOver = true;
        }
    }
    // Entries that had no turn yet are not in m_settling and vanish without a signal.
    m_line.clear();
}

void WallpaperPipeline::drop()
{
    // Outcomes with no file on the way are told at once, the others from their last file's
    // callback.
    dropLine();
    settleReady();
}

void WallpaperPipeline::abandon()
{
    dropLine();
    // Covers earlier turns too, whose files may still be on the way. With their reports cancelled
    // and the list cleared, no outcome is told.
    for (const std::shared_ptr<Settling> &settling : m_settling) {
        for (const quint64 report : settling->reports)
            m_disk.cancelReport(report);
    }
    m_settling.clear();
}
