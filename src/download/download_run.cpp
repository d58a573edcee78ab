#include "download/download_run.h"

#include <algorithm>

#include <QDir>

#include "common/error.h"
#include "net/http_session.h"
#include "download/disk_writer.h"
#include "download/download_archive.h"
#include "download/download_log.h"
#include "download/image_harvest.h"
#include "download/stale_parts.h"
#include "search/wallpaper_list_collector.h"

namespace {

void createDestinationFolder(const QString &folder)
{
    if (folder.isEmpty())
        throw Error(QStringLiteral("Unable to create directory"));
    // Saving into a folder that does not exist would fail for every image.
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Unable to create directory ") + folder);
}

} // namespace

QString RunSummary::notSavedReport() const
{
    if (pagesNotSaved == 0)
        return QString();
    return QStringLiteral("%1 of %2 wallpapers could not be saved; the first: %3")
        .arg(pagesNotSaved)
        .arg(pages)
        .arg(firstFailure);
}

QString RunSummary::shortfallReport() const
{
    if (!shortOfWallpapers())
        return QString();
    return pages == 1 ? QStringLiteral("Only 1 wallpaper found for these filters.")
                      : QStringLiteral("Only %1 wallpapers found for these filters.").arg(pages);
}

DownloadRun::DownloadRun(HttpSession *session, const SiteAddress &site, NetworkTimeouts timeouts, QObject *parent,
                         DiskWriter *disk)
    : QObject(parent)
    , m_http(session)
    , m_disk(disk ? *disk : DiskWriter::instance())
    , m_site(site)
    , m_timeouts(timeouts)
    , m_listingClient(new ListingClient(session, timeouts.listing, this))
    , m_collector(new WallpaperListCollector(m_listingClient, this))
{
    m_idleBrowsers.push_back(idleBrowser()); // one there is always, for WebBrowser1()
    SiteHost = site;
    session->setRetryTiming(timeouts.retry);
    m_countdown.setInterval(timeouts.retry.second);
    connect(&m_countdown, &QTimer::timeout, this, &DownloadRun::countDown);
    connect(session, &HttpSession::waitingForBusySite, this, [this](const QString &, int seconds) {
        if (isRunning())
            onBusySite(seconds);
    });
    connect(m_collector, &WallpaperListCollector::finished, this, &DownloadRun::onListCollected);
}

DownloadRun::~DownloadRun()
{
    // Children go silently: no signal of ours reaches a view being torn down.
    disconnect(m_collector, nullptr, this, nullptr);
    for (PageBrowser *browser : m_browsers)
        browser->disconnect(this);
    for (ImageHarvest *harvest : findChildren<ImageHarvest *>(Qt::FindDirectChildrenOnly))
        harvest->disconnect(this);
}

void DownloadRun::setStatus(const QString &text)
{
    m_status = text;
    m_countdown.stop();
    emit statusChanged(text);
}

void DownloadRun::onBusySite(int seconds)
{
    m_waitLeft = seconds;
    if (m_waitLeft <= 0)
        return;
    emit statusChanged(QStringLiteral("Waiting %1 s: the site is busy").arg(m_waitLeft));
    m_countdown.start();
}

void DownloadRun::countDown()
{
    if (--m_waitLeft > 0) {
        emit statusChanged(QStringLiteral("Waiting %1 s: the site is busy").arg(m_waitLeft));
        return;
    }
    m_countdown.stop();
    emit statusChanged(m_status); // asking again
}

void DownloadRun::start(const RunRequest &request)
{
    if (isRunning())
        return; // one run at a time
    StopRequested = false;
    WallpaperIds = QStringList();
    m_folders.clear();
    m_dryRun = request.dryRun;
    m_parallel = std::clamp(request.parallel, 1, RunRequest::MaxParallel);
    if (!m_dryRun) {
        const QString folder = request.destinationFolder();
        createDestinationFolder(folder);
        // The run saves into the folder it opens now, wherever it is moved.
        const std::shared_ptr<const OpenFolder> opened = m_folders.get(folder.isEmpty() ? QStringLiteral(".") : folder);
        if (!opened)
            throw Error(QStringLiteral("Unable to create directory ") + folder);
        // What a killed run left half-written goes before this one begins.
        removeStaleParts(*opened);
    }
    SiteHost = m_site;
    SearchUrl = BuildSearchUrl(request.settings, SiteHost);
    m_destinationFolder = request.destinationFolder;
    m_skipExisting = request.skipExisting;
    m_archive = request.archive;
    m_http->setRequestGap(request.requestGap);
    m_http->setMaxReceiveRate(request.maxReceiveRate);
    // The requests a run keeps on the network, each on a connection of
    // its own over HTTP/1.1.
    m_http->setMaxHostConnections(m_parallel + 1);
    m_summary = RunSummary();
    m_summary.dryRun = m_dryRun;
    m_takenPaths.clear();
    m_refilling = false;
    m_position = 0;
    m_counted = 0;
    DownloadArchive *archive = m_archive;
    m_collector->setExcluded(
        archive ? std::function<bool(const QString &)>([archive](const QString &id) { return archive->contains(id); })
                : nullptr);
    // A site that limited the last run is asked at full speed again.
    m_http->resetPacing();
    setStatus(QStringLiteral("Making list..."));

    m_state = State::Collecting;
    m_collector->start(SiteHost, SearchUrl, request.numberText);
}

void DownloadRun::stop()
{
    StopRequested = true;
    setStatus(QStringLiteral("Stopped"));
    switch (m_state) {
    case State::Idle:
    case State::Finishing:
        return; // nothing is on the network
    case State::Collecting:
        m_collector->stop(); // ends the run through its stopped signal
        return;
    case State::WaitingForPage:
        m_summary.stopped = true;
        finishPages();
        return;
    }
}

void DownloadRun::abort()
{
    if (!isRunning())
        return;
    const QSignalBlocker quiet(this);
    stop();
    // Files still on their way finish without anyone waiting for them.
    for (ImageHarvest *harvest : findChildren<ImageHarvest *>(Qt::FindDirectChildrenOnly))
        harvest->disconnect(this);
    m_harvestsPending = 0;
    m_state = State::Idle;
}

void DownloadRun::onListCollected(const CollectionResult &result)
{
    WallpaperIds = result.wallpaperIds;
    SiteHost = result.site;
    SearchUrl = result.searchUrl;
    if (result.stopped) {
        m_summary.stopped = true;
        return finishPages();
    }
    if (!result.error.isEmpty())
        return failRun(result.error);
    if (!std::exchange(m_refilling, false))
        m_summary.asked = result.numberAsked;
    m_summary.ranDry = result.ranDry;
    m_summary.inArchive = result.excluded;
    qCDebug(lcRun).noquote() << QStringLiteral("the list holds %1 wallpapers for %2 asked%3")
                                    .arg(result.wallpaperIds.size())
                                    .arg(m_summary.asked)
                                    .arg(result.ranDry ? QStringLiteral(", all the site has") : QString());
    m_state = State::WaitingForPage;
    goToNextPage();
}

const PageBrowser &DownloadRun::WebBrowser1() const
{
    if (!m_inFlight.empty() && m_inFlight.front().browser)
        return *m_inFlight.front().browser;
    return *m_browsers.front();
}

PageBrowser *DownloadRun::idleBrowser()
{
    if (!m_idleBrowsers.empty()) {
        PageBrowser *browser = m_idleBrowsers.back();
        m_idleBrowsers.pop_back();
        return browser;
    }
    // Made once and kept: each has its parser's thread.
    auto *browser = new PageBrowser(m_http, m_timeouts.page, this);
    m_browsers.push_back(browser);
    connect(browser, &PageBrowser::finished, this,
            [this, browser](const PageResult &page) { WebBrowser1DocumentComplete(browser, page); });
    return browser;
}

void DownloadRun::goToNextPage()
{
    try {
        openNextPages();
    } catch (const Error &e) {
        failRun(e.message());
    }
}

void DownloadRun::openNextPages()
{
    if (StopRequested)
        return finishPages();
    if (!WallpaperIds)
        throw Error(QStringLiteral("List index out of bounds (%1)").arg(m_position));
    startHarvests(); // of those on their way whose pages are in
    // Each wallpaper on its way counts, unless the folder turns out to have
    // it. One more than those fetching images may be on the network, a
    // page or an image each, so every connection is kept busy: a page
    // that is in and waits for a harvest no longer holds a place, and the
    // next page is fetched meanwhile. Those waiting, for a harvest or for
    // their turn with their images in, are as many again at most.
    // One request at a time for a site that asked us to slow down, or
    // when a gap between requests was asked for.
    const bool paced = m_http->isPaced();
    auto mayOpen = [&] {
        const auto onTheNetwork =
            qsizetype(std::count_if(m_inFlight.cbegin(), m_inFlight.cend(), [](const InFlight &w) {
                return w.harvest ? !w.harvest->isTransferred() : w.browser != nullptr;
            }));
        const auto all = qsizetype(m_inFlight.size());
        return paced ? all < 1 : onTheNetwork < m_parallel + 1 && all < 2 * m_parallel + 1;
    };
    while (m_state == State::WaitingForPage && m_position < WallpaperIds->size()
           && m_counted + qsizetype(m_inFlight.size()) < m_summary.asked && mayOpen())
        openPage(m_position++);
    if (m_state != State::WaitingForPage || !m_inFlight.empty())
        return;
    if (m_counted >= m_summary.asked || m_summary.ranDry)
        return finishPages(); // all asked for, or all the site had
    // Pictures the folder had leave the list short: more in their place.
    m_refilling = true;
    m_state = State::Collecting;
    qCDebug(lcRun) << "more wallpapers in place of" << m_summary.skipped << "the folder had";
    m_collector->collectMore(int(m_summary.asked - m_counted));
}

void DownloadRun::openPage(qsizetype position)
{
    InFlight wallpaper;
    wallpaper.id = WallpaperIds->at(position);
    qCDebug(lcRun).noquote()
        << QStringLiteral("wallpaper %1 of the list: %2").arg(QString::number(position + 1), wallpaper.id);
    wallpaper.browser = idleBrowser();
    try {
        wallpaper.browser->navigate(SiteHost.pageUrl(wallpaper.id));
    } catch (const Error &e) {
        // Told when its turn comes, as everything of it.
        m_idleBrowsers.push_back(std::exchange(wallpaper.browser, nullptr));
        wallpaper.error = e.message();
    }
    m_inFlight.push_back(std::move(wallpaper));
    if (m_inFlight.size() == 1)
        takeTurn();
}

void DownloadRun::takeTurn()
{
    InFlight &wallpaper = m_inFlight.front();
    const qsizetype shown = m_counted + 1;
    setStatus(shown < m_summary.asked ? QStringLiteral("Downloading %1 of %2").arg(shown).arg(m_summary.asked)
                                      : QStringLiteral("Complited %1 of %2").arg(shown).arg(m_summary.asked));
    // Its page reports completion only later, from the event loop, so
    // setting the flag now loses nothing.
    PageLoading = true;
    if (!wallpaper.error.isEmpty())
        return failRun(wallpaper.error);
    if (wallpaper.harvest)
        wallpaper.harvest->release();
}

void DownloadRun::WebBrowser1DocumentComplete(PageBrowser *browser, const PageResult &page)
{
    const auto wallpaper = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                        [browser](const InFlight &w) { return w.browser == browser; });
    if (wallpaper == m_inFlight.end())
        return;
    wallpaper->browser = nullptr;
    m_idleBrowsers.push_back(browser);
    // A page that failed comes with an empty document: nothing to save.
    wallpaper->page = page;
    // Its place on the network is free now, whether or not its harvest
    // can start yet.
    if (m_state == State::WaitingForPage)
        goToNextPage();
    else
        startHarvests();
}

void DownloadRun::startHarvests()
{
    // In the list's order, so that pictures of the same name are numbered
    // as they would be one after the other.
    const int limit = m_http->isPaced() ? 1 : m_parallel;
    int harvesting = 0; // on the network
    for (InFlight &wallpaper : m_inFlight) {
        if (!wallpaper.harvest) {
            if (!wallpaper.page || harvesting >= limit)
                return;
            SaveWallpaperImages(wallpaper);
        }
        if (!wallpaper.harvest->isTransferred())
            ++harvesting;
    }
}

void DownloadRun::SaveWallpaperImages(InFlight &wallpaper)
{
    const PageResult &page = *wallpaper.page;
    auto *harvest =
        new ImageHarvest(m_http, page.document.imageSources(), m_destinationFolder, m_timeouts.file, this, &m_disk);
    harvest->setTakenPaths(&m_takenPaths);
    harvest->setFolders(m_dryRun ? nullptr : &m_folders);
    harvest->setSkipExisting(m_skipExisting);
    harvest->setDryRun(m_dryRun);
    harvest->setHttpsOnly(SiteHost.isHttps() || page.locationUrl.startsWith(QLatin1String("https:")));
    if (&wallpaper != &m_inFlight.front())
        harvest->hold(); // not its turn yet
    wallpaper.harvest = harvest;
    ++m_harvestsPending;
    connect(harvest, &ImageHarvest::imageSaved, this, [this](const QString &path, qint64 bytes) {
        ++m_summary.filesSaved;
        emit fileSaved(path, bytes);
    });
    connect(harvest, &ImageHarvest::wouldSave, this, [this](const QString &address, const QString &path) {
        ++m_summary.filesSaved;
        emit wouldSave(address, path);
    });
    connect(harvest, &ImageHarvest::imageFailed, this, &DownloadRun::pictureFailed);
    connect(harvest, &ImageHarvest::imageSkipped, this, [this](const QString &path) {
        setStatus(QStringLiteral("Skipped %1: already in the folder").arg(path.section(u'/', -1)));
    });
    connect(harvest, &ImageHarvest::progress, this, &DownloadRun::transferProgress);
    // The page's outcome is known only when its files are on disk, which
    // may be after the next page has been opened.
    connect(harvest, &ImageHarvest::imagesTransferred, this, [this, harvest] { onImagesTransferred(harvest); });
    // One ahead of its turn is off the network: another may go.
    connect(harvest, &ImageHarvest::walkEnded, this, [this, harvest] {
        if (m_state == State::WaitingForPage && harvest->isHeld())
            goToNextPage();
    });
    connect(harvest, &ImageHarvest::finished, this,
            [this, harvest, id = wallpaper.id, page](const HarvestResult &result) {
                onHarvestFinished(harvest, id, page, result);
            });
    harvest->start();
}

void DownloadRun::onImagesTransferred(ImageHarvest *harvest)
{
    if (m_inFlight.empty() || harvest != m_inFlight.front().harvest)
        return; // a page that Stop has already cut off
    m_inFlight.pop_front();
    PageLoading = false;
    if (m_state != State::WaitingForPage)
        return;
    if (harvest->result().skippedAll())
        ++m_summary.skipped;
    else
        ++m_counted;
    if (!m_inFlight.empty())
        takeTurn();
    goToNextPage();
}

void DownloadRun::onHarvestFinished(ImageHarvest *harvest, const QString &id, const PageResult &page,
                                    const HarvestResult &result)
{
    if (harvest)
        harvest->deleteLater();
    --m_harvestsPending;

    // The folder has the picture now, or had it: never again.
    if (m_archive && !m_dryRun && (result.saved > 0 || result.skippedAll()))
        m_archive->add(id);
    // A page that Stop cut off is neither saved nor failed: it did not run.
    if (!result.cutOff && !result.skippedAll() && m_state != State::Idle) {
        ++m_summary.pages;
        if (result.saved == 0) {
            ++m_summary.pagesNotSaved;
            QString failure = result.firstFailure;
            if (!page.error.isEmpty() || result.wallpaperImages == 0) {
                const QString reason =
                    page.error.isEmpty() ? QStringLiteral("no wallpaper image on the page") : page.error;
                failure = page.url + QStringLiteral(": ") + reason;
                emit pictureFailed(page.url, reason);
            }
            if (m_summary.firstFailure.isEmpty())
                m_summary.firstFailure = failure;
        }
    }
    if (m_state == State::Finishing && m_harvestsPending == 0)
        endRun();
}

void DownloadRun::dropInFlight()
{
    for (InFlight &wallpaper : m_inFlight) {
        if (wallpaper.browser) {
            wallpaper.browser->abort();
            m_idleBrowsers.push_back(wallpaper.browser);
        }
        ImageHarvest *harvest = wallpaper.harvest.data();
        if (!harvest)
            continue;
        if (harvest->isHeld() && &wallpaper != &m_inFlight.front()) {
            // Ahead of its turn: gone without a word, its files with it.
            harvest->disconnect(this);
            delete harvest;
            --m_harvestsPending;
        } else {
            harvest->stop(); // what it fetched is still saved
        }
    }
    m_inFlight.clear();
    PageLoading = false;
}

void DownloadRun::failRun(const QString &message)
{
    if (m_summary.error.isEmpty())
        m_summary.error = message;
    finishPages();
}

void DownloadRun::finishPages()
{
    if (m_state == State::Idle)
        return;
    // Before the state changes: the harvest whose turn it is may end at
    // once, and must not end the run from within.
    dropInFlight();
    m_state = State::Finishing;
    if (m_harvestsPending == 0)
        return endRun();
    // No file is coming after these: theirs is the last batch.
    m_disk.hurry();
}

void DownloadRun::endRun()
{
    if (m_state == State::Idle)
        return;
    m_state = State::Idle;
    m_countdown.stop();
    qCDebug(lcRun).noquote() << QStringLiteral("the run ends: %1 asked, %2 pages, %3 without a wallpaper, %4 skipped, "
                                               "%5 files%6%7")
                                    .arg(QString::number(m_summary.asked), QString::number(m_summary.pages),
                                         QString::number(m_summary.pagesNotSaved), QString::number(m_summary.skipped),
                                         QString::number(m_summary.filesSaved),
                                         m_summary.stopped ? QStringLiteral(", stopped") : QString(),
                                         m_summary.error.isEmpty() ? QString()
                                                                   : QStringLiteral(": ") + m_summary.error);
    emit finished(m_summary);
}
