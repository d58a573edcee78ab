#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "download/file_download.h"
#include "download/page_browser.h"
#include "search/listing_client.h"
#include "search/search_settings.h"
#include "net/retry_policy.h"

class DiskWriter;
class DownloadArchive;
class HttpSession;
class WallpaperListCollector;
class WallpaperPipeline;
struct CollectionResult;
struct WallpaperOutcome;

// How long the network may stay silent before a step gives up.
struct NetworkTimeouts
{
    std::chrono::milliseconds listing = ListingClient::DefaultTimeout;
    std::chrono::milliseconds page = PageBrowser::DefaultTimeout;
    std::chrono::milliseconds file = FileDownload::DefaultTimeout;
    // The length of the waits before asking a busy site again.
    RetryTiming retry;
};

// How a run ended.
struct RunSummary
{
    int asked = 0;         // the number asked, once the list was made
    int pages = 0;         // wallpaper pages that ran to their end
    int pagesNotSaved = 0; // of those, the pages that gave no saved wallpaper
    QString firstFailure;  // "address: reason" of the first of them
    int filesSaved = 0;
    int skipped = 0;     // pictures the folder had already: not fetched, not counted
    int inArchive = 0;   // wallpapers the listings named that the archive has: never opened
    bool ranDry = false; // the site had no more new wallpapers
    bool stopped = false;
    bool dryRun = false; // nothing was fetched: filesSaved counts what would be
    QString error;       // what ended the run early; empty when nothing did
    QStringList folders; // where the files went, in the order first used

    // The site ran dry before the number asked was reached. Not when the
    // folder had some of them: then it holds all the site has, which is
    // what a daily run skipping what it has asks for.
    bool shortOfWallpapers() const
    {
        return ranDry && !stopped && error.isEmpty() && pages < asked && skipped == 0 && inArchive == 0;
    }
    // The site ran dry and the folder or the archive had the rest: all it
    // has is there, or was and was deleted on purpose.
    bool holdsAllTheSiteHas() const
    {
        return ranDry && !stopped && error.isEmpty() && pages < asked && (skipped > 0 || inArchive > 0);
    }
    // Every page asked for ran to its end and gave a wallpaper.
    bool complete() const { return error.isEmpty() && !stopped && pagesNotSaved == 0 && !shortOfWallpapers(); }
    // "Only K wallpapers found for these filters."; empty unless short.
    QString shortfallReport() const;
    // "N of M wallpapers could not be saved; the first: ..."; empty when
    // every page that ran gave a wallpaper.
    QString notSavedReport() const;
};

// Everything one run is asked to do.
struct RunRequest
{
    // Asked for each picture at its wallpaper's turn, so a folder changed
    // mid-run counts from the next picture on, as if the wallpapers came
    // one after the other.
    using FolderProvider = std::function<QString()>;

    TSearchSettings settings;
    QString numberText; // converted after the first listing, as typed
    FolderProvider destinationFolder;
    // A picture whose file the folder already holds is not fetched and
    // does not count; more are collected in its place.
    bool skipExisting = false;
    // Wallpapers in it are never opened; those saved are added.
    DownloadArchive *archive = nullptr;
    // At least this long between the starts of two requests.
    std::chrono::milliseconds requestGap {0};
    // Bytes a second each request may receive; 0: no cap.
    qint64 maxReceiveRate = 0;
    // The listing and the pages are read, no image is fetched, nothing is
    // written: no folder, no file, no archive line.
    bool dryRun = false;
    // Wallpapers fetched at once, pages and images; one at a time while
    // requests are paced.
    int parallel = DefaultParallel;
    static constexpr int DefaultParallel = 4;
    static constexpr int MaxParallel = 8;
};

// What a run holds, for its views and tests to read.
struct RunState
{
    // Starts every run as given and follows the site when it moves to https.
    SiteAddress SiteHost;
    QString SearchUrl;
    std::optional<QStringList> WallpaperIds; // none before the first run
    bool StopRequested = false;
    bool PageLoading = false; // a wallpaper has its turn and its images are not all in
};

// One download run: the list collection, then the wallpapers in the list's
// order, several fetched at once by its pipeline, which tells everything in
// the list's order. It knows nothing of windows: the window and the
// command line are views of it.
//
// Stop, by state:
// - idle or finishing: nothing more is asked for; a finishing run still
//   ends once its files are in.
// - collecting: the listing under way is cut; finished follows, nothing
//   was downloaded.
// - downloading: every wallpaper on its way is dropped, the one whose turn
//   it is too: what is on the network is cut and what was fetched but not
//   yet handed to the disk is removed. Files already handed to the disk
//   still go in place and are told; finished follows once they are, from
//   within stop() when there are none.
// abort() does the same without a word, in every state: no signal comes
// after it, not even for the files that still go in place.
class DownloadRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadRun)

public:
    using FolderProvider = RunRequest::FolderProvider;

    // Saves through disk, the process's one writer unless given.
    DownloadRun(HttpSession *session, const SiteAddress &site, NetworkTimeouts timeouts = {}, QObject *parent = nullptr,
                DiskWriter *disk = nullptr);
    ~DownloadRun() override;

    // Makes the folder, builds the search address and starts collecting;
    // finished follows later. Throws Error, with nothing fetched, when the
    // folder cannot be made. Does nothing while a run is going.
    void start(const RunRequest &request);
    void stop();
    void abort();
    bool isRunning() const { return m_state != State::Idle; }
    // Start Download clears the stop first thing, even when it then finds
    // nothing to start (no category ticked).
    void clearStopRequest()
    {
        if (!isRunning())
            StopRequested = false;
    }
    const RunState &state() const { return m_runState; }
    // The site of the runs from now on; not while one is going.
    void setSite(const SiteAddress &site)
    {
        if (!isRunning())
            SiteHost = m_site = site;
    }

    // The page whose turn it is, for tests that watch its parse.
    const PageBrowser &WebBrowser1() const;

signals:
    void statusChanged(const QString &text);
    void fileSaved(const QString &path, qint64 bytes);
    // In a dry run, in place of fileSaved: the image and where it would go.
    void wouldSave(const QString &address, const QString &path);
    // A picture that could not be saved: an image, or a page without one.
    void pictureFailed(const QString &address, const QString &reason);
    // Of the image being fetched; total is -1 when the site did not say.
    void transferProgress(qint64 received, qint64 total);
    void finished(const RunSummary &summary);

private:
    // Finishing: nothing is on the network, files are still on their way
    // to the disk.
    enum class State { Idle, Collecting, Downloading, Finishing };

    void setStatus(const QString &text);
    void onBusySite(int seconds);
    void countDown();
    void onListCollected(const CollectionResult &result);
    void goToNextPage();
    void fillPipeline();
    void onTurnBegins();
    void onTurnEnds(bool counts);
    void onSettled(const WallpaperOutcome &outcome);
    void failRun(const QString &message);
    void finishPages();
    void endRun();

    RunState m_runState;
    // The state under the names the run has always used for it.
    SiteAddress &SiteHost = m_runState.SiteHost;
    QString &SearchUrl = m_runState.SearchUrl;
    std::optional<QStringList> &WallpaperIds = m_runState.WallpaperIds;
    bool &StopRequested = m_runState.StopRequested;
    bool &PageLoading = m_runState.PageLoading;

    HttpSession *m_http;
    DiskWriter &m_disk;
    SiteAddress m_site;
    NetworkTimeouts m_timeouts;
    ListingClient *m_listingClient;
    WallpaperListCollector *m_collector;
    WallpaperPipeline *m_pipeline;
    bool m_dryRun = false;
    DownloadArchive *m_archive = nullptr;

    State m_state = State::Idle;
    qsizetype m_position = 0; // of the next page to open in WallpaperIds
    qsizetype m_counted = 0;  // pictures that count towards the number asked
    bool m_refilling = false; // collecting more in place of skipped ones
    bool m_dropping = false;  // finishPages() ends the run itself
    RunSummary m_summary;
    QString m_status;   // the run's own status, shown again after a wait
    QTimer m_countdown; // one tick a second while the site is busy
    int m_waitLeft = 0;
};
