#pragma once

#include <memory>

#include <QList>
#include <QObject>
#include <QString>

#include <unistd.h>

#include "desktop/desktop_wallpaper.h"
#include "desktop/monitors.h"
#include "desktop/shown_pictures.h"
#include "download/download_run.h"
#include "net/http_session.h"
#include "options/program_options.h"
#include "cli/output_channel.h"
#include "cli/status_line.h"

class DownloadArchive;
class TerminationSignals;
struct LogAboveTheStatus;

// A run without a window, from its first request to its exit code: saved
// paths on out, statuses and errors on err. One download run, or with
// --each-monitor the monitors found first and one run for each in turn;
// then, when asked, the wallpaper set. Each state says what it waits for:
//   Downloading      the download run (the only one, or monitor i's)
//   FindingMonitors  the desktop's answer about its monitors
//   Setting          the desktop taking the picture or pictures
//   Tidying          with --keep, the desktop telling what it shows, then
//                    the folder's older pictures of ours removed
//   Done             nothing: exitCode() holds the outcome
// SIGINT and SIGTERM stop the download where it is; in any other state
// they end the run at once. done comes once, from the event loop.
class HeadlessRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeadlessRun)

public:
    enum class State { Idle, Downloading, FindingMonitors, Setting, Tidying, Done };

    // The wallpapers in archive, when given, are not fetched, and those
    // saved are added; an entry that cannot be written fails the run.
    HeadlessRun(const HeadlessRequest &request, const SiteAddress &site, DownloadArchive *archive = nullptr,
                NetworkTimeouts timeouts = {}, int outFd = STDOUT_FILENO, int errFd = STDERR_FILENO);
    ~HeadlessRun() override;

    void start();
    State state() const { return m_state; }
    // With --each-monitor: the monitors found, and whose run is going
    // (their number once all have run).
    const QList<Monitor> &monitors() const { return m_monitors; }
    qsizetype monitorIndex() const { return m_monitor; }
    // 0 when every picture asked for was saved (and set, when asked), 1
    // after an error or a picture that could not be saved, 128 + the
    // signal's number when SIGINT or SIGTERM stopped it.
    int exitCode() const { return m_exitCode; }
    // The last lines as the process ends: what a signal interrupted is
    // dropped, anything else written out even to a slow reader.
    void finishOutput();

signals:
    void stateChanged(HeadlessRun::State state);
    void done(int exitCode);

private:
    void startDownload(const TSearchSettings &settings, const QString &numberText);
    void startMonitorRun();
    void monitorsFound(const QList<Monitor> &found, const QString &error);
    void downloadFinished(const RunSummary &summary);
    void setLastSaved(int code);
    void setEachPicture(int code);
    void eachPictureSet(int code, const QString &error);
    void tellTheKept();
    QString describe(const QString &monitorName) const;
    void terminated(int signalNumber);
    void outputFailed(int error);
    // The run's end: tidying first when asked, then finish().
    void end(int code);
    void tidy(int code, const QStringList &shown, const QString &error);
    void finish(int code);
    void setState(State state);

    HeadlessRequest m_request;
    SiteAddress m_site;
    DownloadArchive *m_archive;
    QString m_program; // "murovia-downloader: " before errors
    // Output never blocks the run: a reader that stops reading holds the
    // transfers until it reads again, and signals still act.
    OutputChannel m_out;
    OutputChannel m_err;
    HttpSession m_http;
    DownloadRun m_run;
    StatusLine m_status;
    std::unique_ptr<LogAboveTheStatus> m_log;
    std::unique_ptr<TerminationSignals> m_termination;
    DesktopWallpaper m_wallpaper;
    MonitorDiscovery m_discovery;
    ShownPictures m_shown;
    WallpaperBackend m_backend;

    State m_state = State::Idle;
    int m_exitCode = 1;
    int m_stoppedBy = 0;   // the signal that stopped the run
    int m_outputEnded = 0; // the exit code standard output asked for
    QString m_lastSaved;   // on disk for good, as every saved file is
    QList<Monitor> m_monitors;
    QList<MonitorPicture> m_pictures; // the first picture saved for each monitor
    qsizetype m_monitor = 0;          // whose run is going
    int m_runsCode = 0;               // the worst of the monitors' runs' codes so far
    int m_wouldSave = 0;              // pictures a dry run would have saved
};

// Runs the download without a window on the running QCoreApplication, as
// a HeadlessRun, and returns its exit code.
int runHeadless(const HeadlessRequest &request, const SiteAddress &site, DownloadArchive *archive = nullptr,
                NetworkTimeouts timeouts = {});
