/*
 * Takes a run from a list of wallpaper ids to saved files as a small state machine: Idle,
 * Collecting, Downloading, Finishing, then Idle again. The collector delivers ids, goToNextPage()
 * feeds them to the pipeline while it has room, and the pipeline's signals come back to update the
 * counts and ask for more. When the folder already had some of the pictures, the run returns to
 * Collecting for others in their place. A stop, an error and a normal end all meet in
 * finishPages(), and endRun() reports once the pipeline has settled.
 */
#include "download/download_run.h"

#include <algorithm>

#include <QDir>

#include "common/error.h"
#include "download/open_folder.h"
#include "net/http_session.h"
#include "download/disk_writer.h"
#include "download/download_archive.h"
#include "download/download_log.h"
#include "download/stale_parts.h"
#include "download/wallpaper_pipeline.h"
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
    // The failure text goes in last, as a later arg() would take a "%2" or "%20" inside it for a
    // place to fill.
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
    , m_pipeline(new WallpaperPipeline(session, m_disk, timeouts.page, timeouts.file, this))
{
    SiteHost = site;
    session->setRetryTiming(timeouts.retry);
    m_countdown.setInterval(timeouts.retry.second);
    connect(&m_countdown, &QTimer::timeout, this, &DownloadRun::countDown);
    // The session can report a wait outside a run too; without the check the countdown would start
    // with nothing running.
    connect(session, &HttpSession::waitingForBusySite, this, [this](const QString &, int seconds) {
        if (isRunning())
            onBusySite(seconds);
    });
    connect(m_collector, &WallpaperListCollector::finished, this, &DownloadRun::onListCollected);

    connect(m_pipeline, &WallpaperPipeline::turnBegins, this, &DownloadRun::onTurnBegins);
    connect(m_pipeline, &WallpaperPipeline::turnFailed, this, &DownloadRun::failRun);
    connect(m_pipeline, &WallpaperPipeline::turnEnds, this, &DownloadRun::onTurnEnds);
    connect(m_pipeline, &WallpaperPipeline::roomFreed, this, [this] {
        if (m_state == State::Downloading)
            goToNextPage();
    });
    connect(m_pipeline, &WallpaperPipeline::settled, this, &DownloadRun::onSettled);
    connect(m_pipeline, &WallpaperPipeline::fileSaved, this, [this](const QString &path, qint64 bytes) {
        ++m_summary.filesSaved;
        emit fileSaved(path, bytes);
    });
    // Counted in filesSaved as well, so in a dry run that number means the files that would have
    // been written.
    connect(m_pipeline, &WallpaperPipeline::wouldSave, this, [this](const QString &address, const QString &path) {
        ++m_summary.filesSaved;
        emit wouldSave(address, path);
    });
    connect(m_pipeline, &WallpaperPipeline::pictureFailed, this, &DownloadRun::pictureFailed);
    connect(m_pipeline, &WallpaperPipeline::imageSkipped, this, [this](const QString &path) {
        setStatus(QStringLiteral("Skipped %1: already in the folder").arg(path.section(u'/', -1)));
    });
    connect(m_pipeline, &WallpaperPipeline::transferProgress, this, &DownloadRun::transferProgress);
}

DownloadRun::~DownloadRun()
{
    // Children go silently: no signal of ours reaches a view being torn down.
    disconnect(m_collector, nullptr, this, nullptr);
    m_pipeline->disconnect(this);
}

// Keeps the text in m_status, so the countdown can put it back after a wait, and stops the
// countdown, so its next tick does not overwrite the new text.
void DownloadRun::setStatus(const QString &text)
{
    m_status = text;
    m_countdown.stop();
    emit statusChanged(text);
}

// Emits the waiting text without setStatus(), so m_status still holds what to show afterwards. A
// new wait during an old one restarts the count from its own number.
void DownloadRun::onBusySite(int seconds)
{
    m_waitLeft = seconds;
    if (m_waitLeft <= 0)
        return;
    emit statusChanged(QStringLiteral("Waiting %1 s: the site is busy").arg(m_waitLeft));
    m_countdown.start();
}

// With a wait of 3 the texts shown are 3, 2 and 1; the third tick brings the count to 0, stops the
// timer and shows m_status again.
void DownloadRun::countDown()
{
    if (--m_waitLeft > 0) {
        emit statusChanged(QStringLiteral("Waiting %1 s: the site is busy").arg(m_waitLeft));
        return;
    }
    m_countdown.stop();
    emit statusChanged(m_status); // asking again
}

// A folder that cannot be made or opened throws while the state is still Idle, so no finished
// signal follows and start() can be called again. A dry run touches no folder here.
void DownloadRun::start(const RunRequest &request)
{
    if (isRunning())
        return; // one run at a time
    StopRequested = false;
    // An empty list rather than none at all: fillPipeline() throws when there is no list.
    WallpaperIds = QStringList();
    m_dryRun = request.dryRun;
    if (!m_dryRun) {
        const QString folder = request.destinationFolder();
        createDestinationFolder(folder);
        const std::shared_ptr<const OpenFolder> opened = OpenFolder::open(folder);
        if (!opened)
            throw Error(QStringLiteral("Unable to create directory ") + folder);
        // What a killed run left half-written goes before this one begins.
        removeStaleParts(*opened);
    }
    // Set again for each run, as onListCollected() replaces SiteHost with the site its result
    // names.
    SiteHost = m_site;
    SearchUrl = BuildSearchUrl(request.settings, SiteHost);
    m_archive = request.archive;
    // A request for 0 runs as 1, which makes the connection limit below 2.
    const int parallel = std::clamp(request.parallel, 1, RunRequest::MaxParallel);
    m_pipeline->begin({request.destinationFolder, request.skipExisting, m_dryRun, parallel, SiteHost.isHttps()});
    m_http->setRequestGap(request.requestGap);
    m_http->setMaxReceiveRate(request.maxReceiveRate);
    // The requests a run keeps on the network, each on a connection of
    // its own over HTTP/1.1.
    m_http->setMaxHostConnections(parallel + 1);
    m_summary = RunSummary();
    m_summary.dryRun = m_dryRun;
    m_refilling = false;
    m_position = 0;
    m_counted = 0;
    // The filter keeps this bare pointer, so the archive must live as long as the collector may
    // call it. Without an archive nothing is excluded.
    DownloadArchive *archive = m_archive;
    m_collector->setExcluded(
        archive ? std::function<bool(const QString &)>([archive](const QString &id) { return archive->contains(id); })
                : nullptr);
    // A site that limited the last run is asked at full speed again.
    m_http->resetPacing();
    setStatus(QStringLiteral("Making list..."));

    // Must come before the collector starts: a result delivered from within start() would move the
    // state on, and setting it afterwards would undo that.
    m_state = State::Collecting;
    m_collector->start(SiteHost, SearchUrl, request.numberText);
}

// While collecting, the summary is marked as stopped later, from the collector's result. While
// finishing, the run is already winding down and is left to end by itself.
void DownloadRun::stop()
{
    StopRequested = true;
    setStatus(QStringLiteral("Stopped"));
    switch (m_state) {
    case State::Idle:
    case State::Finishing:
        return;
    case State::Collecting:
        m_collector->stop(); // ends the run through its finished signal
        return;
    case State::Downloading:
        m_summary.stopped = true;
        finishPages();
        return;
    }
}

// Ends the run without a finished signal or any other signal of this object. The collector is
// silenced as well, since its finished signal would otherwise lead through onListCollected() to a
// normal end.
void DownloadRun::abort()
{
    const QSignalBlocker quiet(this);
    if (m_state == State::Collecting) {
        const QSignalBlocker quietCollector(m_collector);
        m_collector->stop();
    }
    m_pipeline->abandon();
    StopRequested = true;
    PageLoading = false;
    m_countdown.stop();
    m_state = State::Idle;
}

// Runs for the first list and again after each refill. The list is replaced while m_position
// stays, so a refilled list must begin with the ids already taken, in the same order, or some
// would be missed or fetched twice. A stopped result is handled before its error, so stopping is
// not reported as a failure.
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
    // Only the first list sets the number asked. A refill asks for just the missing ones, say 3 of
    // 10, and taking its number would end the run at 3.
    if (!std::exchange(m_refilling, false))
        m_summary.asked = result.numberAsked;
    m_summary.ranDry = result.ranDry;
    m_summary.inArchive = result.excluded;
    qCDebug(lcRun).noquote() << QStringLiteral("the list holds %1 wallpapers for %2 asked%3")
                                    .arg(result.wallpaperIds.size())
                                    .arg(m_summary.asked)
                                    .arg(result.ranDry ? QStringLiteral(", all the site has") : QString());
    m_state = State::Downloading;
    goToNextPage();
}

const PageBrowser &DownloadRun::WebBrowser1() const
{
    return m_pipeline->WebBrowser1();
}

// Reached from signal handlers, and an exception must not escape a slot into Qt, so an Error
// becomes the run's failure here.
void DownloadRun::goToNextPage()
{
    try {
        fillPipeline();
    } catch (const Error &e) {
        failRun(e.message());
    }
}

// Adds wallpapers until those counted and those in line make up the number asked. With 10 asked, 7
// counted and 2 in line, one more goes in and the loop stops. It is called again whenever room
// frees up or a wallpaper settles, so it must cope with having nothing to do.
void DownloadRun::fillPipeline()
{
    if (StopRequested)
        return finishPages();
    if (!WallpaperIds)
        throw Error(QStringLiteral("List index out of bounds (%1)").arg(m_position));
    // Each wallpaper on its way counts, unless the folder turns out to have it.
    while (m_state == State::Downloading && m_position < WallpaperIds->size()
           && m_counted + m_pipeline->inLine() < m_summary.asked && m_pipeline->hasRoom()) {
        // The position moves on before add(), so a call coming back in through a signal would take
        // the next id, not this one again.
        const QString id = WallpaperIds->at(m_position++);
        qCDebug(lcRun).noquote() << QStringLiteral("wallpaper %1 of the list: %2").arg(QString::number(m_position), id);
        m_pipeline->add(id, SiteHost.pageUrl(id));
    }
    // Those still in line may yet count or be skipped, so whether to end or refill is decided only
    // once the line is empty.
    if (m_state != State::Downloading || m_pipeline->inLine() > 0)
        return;
    if (m_counted >= m_summary.asked || m_summary.ranDry)
        return finishPages(); // all asked for, or all the site had
    // Pictures the folder had leave the list short: more in their place.
    m_refilling = true;
    m_state = State::Collecting;
    qCDebug(lcRun) << "more wallpapers in place of" << m_summary.skipped << "the folder had";
    // With 10 asked and 7 counted, this asks for 3 more.
    m_collector->collectMore(int(m_summary.asked - m_counted));
}

// m_counted rises only when a turn ends, so the current one is one more: after 4 counted it shows
// 5. A skipped wallpaper leaves its number to the next.
void DownloadRun::onTurnBegins()
{
    const qsizetype shown = m_counted + 1;
    setStatus(shown < m_summary.asked ? QStringLiteral("Downloading %1 of %2").arg(shown).arg(m_summary.asked)
                                      : QStringLiteral("Complited %1 of %2").arg(shown).arg(m_summary.asked));
    PageLoading = true;
}

// A turn that does not count leaves m_counted as it was, which is what lets fillPipeline() take
// another wallpaper in its place.
void DownloadRun::onTurnEnds(bool counts)
{
    PageLoading = false;
    if (counts)
        ++m_counted;
    else
        ++m_summary.skipped;
    // The next one's turn begins after this, with the count as it is now.
}

void DownloadRun::onSettled(const WallpaperOutcome &outcome)
{
    // The folder has the picture now, or had it: never again.
    if (m_archive && !m_dryRun && (outcome.saved > 0 || outcome.skippedAll()))
        m_archive->add(outcome.id);
    for (const QString &folder : outcome.folders) {
        if (!m_summary.folders.contains(folder))
            m_summary.folders.append(folder);
    }
    // A wallpaper that Stop cut off is neither saved nor failed: it did not run.
    if (!outcome.cutOff && !outcome.skippedAll()) {
        // One saved file is enough for a wallpaper to count as saved; with none it is also among
        // those not saved, and the first reason given is kept for the report.
        ++m_summary.pages;
        if (outcome.saved == 0) {
            ++m_summary.pagesNotSaved;
            if (m_summary.firstFailure.isEmpty())
                m_summary.firstFailure = outcome.firstFailure;
        }
    }
    // During drop() the ending is left to finishPages(), which checks isSettled() itself
    // afterwards; otherwise the last wallpaper to settle ends the run here.
    if (m_state == State::Finishing && !m_dropping && m_pipeline->isSettled())
        endRun();
    else if (m_state == State::Downloading)
        goToNextPage();
}

// The first error wins. One that arrives while finishing still reaches the summary, though
// finishPages() then returns at once.
void DownloadRun::failRun(const QString &message)
{
    if (m_summary.error.isEmpty())
        m_summary.error = message;
    finishPages();
}

// Repeated calls do nothing, so each way of ending a run can call it without checking the state.
// What drop() leaves unsettled is waited for, and onSettled() then ends the run.
void DownloadRun::finishPages()
{
    if (m_state == State::Idle || m_state == State::Finishing)
        return;
    // Before the state changes: the wallpapers dropped may settle at once,
    // and must not end the run from within.
    m_state = State::Finishing;
    m_dropping = true;
    m_pipeline->drop();
    m_dropping = false;
    PageLoading = false;
    if (m_pipeline->isSettled())
        return endRun();
    // No file is coming after these: theirs is the last batch.
    m_disk.hurry();
}
void DownloadRun::endRun()
{
    if (m_state == State::Idle)
        return;
    // Idle before the signal goes out, so a slot on finished already finds the run over.
    m_state = State::Idle;
    m_countdown.stop();
    // All the texts go into one arg() call, which fills the places in a single pass, so a percent
    // sign in the error message is left alone.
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
