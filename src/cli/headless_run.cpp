/*
 * Carries out a download without a window, from the request to the exit code. runHeadless() runs a
 * HeadlessRun in the event loop, and its state goes from Idle over finding monitors, downloading,
 * setting the wallpaper and tidying to Done, leaving out what was not asked for. Signals from the
 * downloader, the outputs and the process drive it; m_stoppedBy and m_outputEnded record an early
 * end and outrank the download's own result. All ways out meet in finish(), which queues done(),
 * and finishOutput() then deals with the unwritten output.
 */
#include "cli/headless_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "common/application_title.h"
#include "common/error.h"
#include "common/shown_text.h"
#include "download/download_archive.h"
#include "download/keep_newest.h"
#include "summary/run_end_message.h"
#include "cli/termination_signals.h"

namespace {

// What the layers log goes above the status line, so the two never
// garble each other; any thread may log.
std::mutex logMutex;
// Guarded by logMutex; null while no LogAboveTheStatus lives, and the log then goes straight to
// stderr.
StatusLine *logLine = nullptr;

void logAboveTheStatus(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Held through the write, so the status line cannot be taken away while another thread is
    // using it.
    std::lock_guard lock(logMutex);
    // Messages of the default category get no prefix; others start with their category's name and
    // a colon.
    const QString text = context.category && std::strcmp(context.category, "default") != 0
        ? QString::fromLatin1(context.category) + QStringLiteral(": ") + message
        : message;
    if (logLine)
        logLine->message(text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(shownText(text)));
}

// Exit codes of a run that standard output ended.
constexpr int ClosedPipe = 128 + SIGPIPE;
constexpr int OutputFailed = 1;

// The timeouts, with the silence the user chose for every request.
NetworkTimeouts silenceOf(const HeadlessRequest &request, NetworkTimeouts timeouts)
{
    // Zero or less keeps the timeouts as they were passed in.
    if (request.silence.count() > 0)
        timeouts.listing = timeouts.page = timeouts.file = request.silence;
    return timeouts;
}

} // namespace

// Routes the log through status while it lives.
struct LogAboveTheStatus
{
    explicit LogAboveTheStatus(StatusLine *status)
    {
        // The pointer is set before the handler is installed, so the first message already finds
        // the status line.
        std::lock_guard lock(logMutex);
        logLine = status;
        previous = qInstallMessageHandler(&logAboveTheStatus);
    }
    ~LogAboveTheStatus()
    {
        // The old handler returns first. A message already on its way then gets the lock before
        // the pointer is cleared, or finds null and uses stderr.
        qInstallMessageHandler(previous);
        std::lock_guard lock(logMutex);
        logLine = nullptr;
    }
    Q_DISABLE_COPY_MOVE(LogAboveTheStatus)
    QtMessageHandler previous = nullptr;
};

// Only wires the parts together and makes no request, so a caller can connect to done() before
// calling start().
HeadlessRun::HeadlessRun(const HeadlessRequest &request, const SiteAddress &site, DownloadArchive *archive,
                         NetworkTimeouts timeouts, int outFd, int errFd)
    : m_request(request)
    , m_site(site)
    , m_archive(archive)
    , m_program(QCoreApplication::applicationName() + QStringLiteral(": "))
    , m_out(outFd)
    , m_err(errFd)
    , m_run(&m_http, site, silenceOf(request, timeouts))
    , m_status(m_err)
    , m_log(std::make_unique<LogAboveTheStatus>(&m_status))
    , m_termination(std::make_unique<TerminationSignals>())
    , m_backend(sessionWallpaperBackend())
{
    m_status.setQuiet(request.quiet);
    m_http.setProxy(request.proxy);
    // Zero is a real choice, no retries; a negative number leaves the limits as they are.
    if (request.retries >= 0)
        m_http.setRetryLimits({request.retries, request.retries});
    // Holds the network back while a reader is slow, so unwritten output does not pile up. It
    // looks at both channels whichever one changed: one with room must not release the downloads
    // while the other is still full.
    auto holdWhileFull = [this] {
        if (m_out.isFull() || m_err.isFull())
            m_http.hold();
        else
            m_http.release();
    };
    connect(&m_out, &OutputChannel::fullChanged, this, holdWhileFull);
    connect(&m_err, &OutputChannel::fullChanged, this, holdWhileFull);
    connect(&m_out, &OutputChannel::failed, this, &HeadlessRun::outputFailed);
    connect(m_termination.get(), &TerminationSignals::received, this, &HeadlessRun::terminated);

    connect(&m_run, &DownloadRun::statusChanged, this, [this](const QString &text) { m_status.setStatus(text); });
    connect(&m_run, &DownloadRun::transferProgress, this,
            [this](qint64 received, qint64 total) { m_status.setProgress(received, total); });
    // Flushed at once: a reader of the pipe gets each file as it is saved.
    connect(&m_run, &DownloadRun::fileSaved, this, [this](const QString &path, qint64) {
        // Each saved file replaces the one before, so setLastSaved() gets the last.
        m_lastSaved = path;
        // Keeps the first file of each monitor's run. Monitors are handled in order, so comparing
        // with the last entry is enough to spot a second file for the same one.
        if (m_request.eachMonitor && m_monitor < m_monitors.size()
            && (m_pictures.isEmpty() || m_pictures.last().monitor != m_monitors.at(m_monitor).name))
            m_pictures.append({m_monitors.at(m_monitor).name, path});
        // Files may still be saved between the failure of the output and the stop of the run; they
        // are no longer printed.
        if (!m_outputEnded)
            m_status.printAbove(m_out, QFile::encodeName(path));
    });
    connect(&m_run, &DownloadRun::wouldSave, this, [this](const QString &address, const QString &path) {
        // tidy() takes this count off the number of pictures to keep.
        ++m_wouldSave;
        if (!m_outputEnded)
            m_status.printAbove(m_out, shownText(address).toUtf8() + '\t' + QFile::encodeName(path));
    });
    connect(&m_run, &DownloadRun::pictureFailed, this, [this](const QString &address, const QString &reason) {
        m_status.error(m_program + errorReportText(address + QStringLiteral(": ") + reason));
    });
    connect(&m_run, &DownloadRun::finished, this, &HeadlessRun::downloadFinished);
    connect(&m_discovery, &MonitorDiscovery::finished, this, &HeadlessRun::monitorsFound);
}

// Defined here, where LogAboveTheStatus is a complete type, as its unique_ptr needs for deleting
// it.
HeadlessRun::~HeadlessRun() = default;

void HeadlessRun::start()
{
    // A run can be started once; later calls do nothing.
    if (m_state != State::Idle)
        return;
    if (m_request.eachMonitor) {
        // The desktop is asked from the event loop: its answer comes later.
        setState(State::FindingMonitors);
        m_discovery.start(m_backend);
        return;
    }
    startDownload(m_request.settings, m_request.numberText);
}

// Used for the single run and for each monitor's run: only the settings and the number differ, the
// rest comes from the request.
void HeadlessRun::startDownload(const TSearchSettings &settings, const QString &numberText)
{
    RunRequest job;
    job.settings = settings;
    job.numberText = numberText;
    // The function holds its own copy of the folder, so it does not depend on this object.
    job.destinationFolder = [folder = m_request.folder] { return folder; };
    job.skipExisting = m_request.skipExisting;
    job.archive = m_archive;
    job.requestGap = m_request.wait;
    job.maxReceiveRate = m_request.limitRate;
    job.parallel = m_request.parallel;
    job.dryRun = m_request.dryRun;
    // Set before the start, so whatever start() sets off already finds the new state.
    setState(State::Downloading);
    try {
        m_run.start(job);
    } catch (const Error &e) {
        // A run that cannot start ends everything with 1: no further monitor is tried, no
        // wallpaper set and nothing tidied.
        m_status.error(m_program + errorReportText(e.message()));
        finish(1);
    }
}

void HeadlessRun::monitorsFound(const QList<Monitor> &found, const QString &error)
{
    // A signal may have ended the run while the desktop was being asked; the late answer is then
    // ignored.
    if (m_state != State::FindingMonitors)
        return;
    if (!error.isEmpty()) {
        m_status.error(m_program + QStringLiteral("Cannot tell the monitors: ") + error);
        return finish(1);
    }
    // startMonitorRun() reads the first entry at once, so an answer without an error has to name
    // at least one monitor.
    m_monitors = found;
    m_monitor = 0;
    startMonitorRun();
}

// With --each-monitor, one run for each monitor, one after the other,
// each fitted to its monitor.
void HeadlessRun::startMonitorRun()
{
    // A copy, so that fitting to one monitor does not carry over to the next.
    TSearchSettings settings = m_request.settings;
    fitToMonitor(settings, m_monitors.at(m_monitor));
    if (!m_request.quiet)
        m_status.message(QStringLiteral("For %1:").arg(m_monitors.at(m_monitor).description()));
    // One picture for each monitor, in place of the number in the request.
    startDownload(settings, QStringLiteral("1"));
}

// Reports a finished run and chooses what comes next: another monitor's run, or the wallpaper.
void HeadlessRun::downloadFinished(const RunSummary &summary)
{
    m_status.end();
    // Quiet, a run that did all it was asked says nothing.
    if (!m_request.quiet || !summary.complete()) {
        // Quiet is lifted for a run that fell short, so its reasons are seen, and put back below
        // for the steps that follow.
        m_status.setQuiet(false);
        if (const QString report = summary.shortfallReport(); !report.isEmpty())
            m_status.error(m_program + report);
        if (!summary.error.isEmpty())
            m_status.error(m_program + errorReportText(summary.error));
        if (const QString line = runLastLine(summary, m_request.folder); !line.isEmpty())
            m_status.message(line);
        m_status.setQuiet(m_request.quiet);
    }
    // A signal outranks failed output, which outranks the run's own result: SIGTERM, number 15,
    // gives 143 even if the files were complete.
    int code = summary.complete() ? 0 : 1;
    if (m_stoppedBy)
        code = 128 + m_stoppedBy;
    else if (m_outputEnded)
        code = m_outputEnded;
    if (!m_request.eachMonitor)
        return setLastSaved(code);
    // The worst code of all runs is kept: 0, 1, 0 ends as 1.
    m_runsCode = std::max(m_runsCode, code);
    // The index moves on only when nothing ended the run. With two monitors it goes to 1 and
    // starts the second run, then to 2, which leads on to the pictures.
    if (!m_stoppedBy && !m_outputEnded && ++m_monitor < m_monitors.size())
        return startMonitorRun();
    setEachPicture(m_runsCode);
}

// Sets the last saved file as the wallpaper if that was asked for; with no file, or after a
// signal, it goes straight to end().
void HeadlessRun::setLastSaved(int code)
{
    if (!m_request.setWallpaper || m_lastSaved.isEmpty() || m_stoppedBy)
        return end(code);
    setState(State::Setting);
    connect(&m_wallpaper, &DesktopWallpaper::finished, this, [this, code](const QString &path, const QString &error) {
        const bool set = error.isEmpty();
        if (!set)
            m_status.error(QStringLiteral("Could not set the wallpaper: ") + error);
        else if (!m_request.quiet)
            m_status.message(QStringLiteral("Wallpaper set: ") + path);
        // A failure to set turns success into 1 but does not hide a code that was already
        // non-zero.
        end(set || code != 0 ? code : 1);
    });
    m_wallpaper.set(m_lastSaved);
}

// The plan over every monitor: those with a picture get theirs where the
// desktop sets monitors one by one, and the others keep what they show;
// where it takes one picture for all, nothing changes unless every
// monitor has its picture. The last lines say each monitor's.
void HeadlessRun::setEachPicture(int code)
{
    if (m_request.dryRun || m_stoppedBy)
        return end(code);
    // Not one run saved a picture, so there is nothing to set, and that counts as a failure.
    if (m_pictures.isEmpty()) {
        tellTheKept();
        return end(1);
    }
    if (m_pictures.size() < m_monitors.size() && !setsMonitorsOneByOne(m_backend)) {
        for (const MonitorPicture &picture : std::as_const(m_pictures))
            m_status.message(QStringLiteral("Wallpaper not set on %1: this desktop shows one picture over all "
                                            "monitors, and not every monitor has its own")
                                 .arg(describe(picture.monitor)));
        tellTheKept();
        return end(1);
    }
    setState(State::Setting);
    connect(&m_wallpaper, &DesktopWallpaper::finished, this,
            [this, code](const QString &, const QString &error) { eachPictureSet(code, error); });
    QList<QRect> rects;
    for (const MonitorPicture &picture : std::as_const(m_pictures)) {
        const auto shown = std::find_if(m_monitors.cbegin(), m_monitors.cend(),
                                        [&](const Monitor &m) { return m.name == picture.monitor; });
        // The two lists must match by position, so a monitor that is not found still adds an empty
        // rectangle.
        rects.append(shown == m_monitors.cend() ? QRect() : shown->rect);
    }
    m_wallpaper.setEach(m_pictures, rects);
}

// The code handed in is the worst of the runs, so it can be non-zero even though the pictures were
// set.
void HeadlessRun::eachPictureSet(int code, const QString &error)
{
    if (!error.isEmpty()) {
        m_status.error(QStringLiteral("Could not set the wallpaper: ") + error);
        return end(1);
    }
    if (!m_request.quiet) {
        for (const MonitorPicture &picture : std::as_const(m_pictures))
            m_status.message(QStringLiteral("Wallpaper set on %1: %2").arg(describe(picture.monitor), picture.path));
    }
    tellTheKept();
    end(code);
}

void HeadlessRun::tellTheKept()
{
    for (const Monitor &m : std::as_const(m_monitors)) {
        const bool hasPicture = std::any_of(m_pictures.cbegin(), m_pictures.cend(),
                                            [&](const MonitorPicture &picture) { return picture.monitor == m.name; });
        if (!hasPicture)
            m_status.message(QStringLiteral("Wallpaper kept on %1: its run saved no picture").arg(m.description()));
    }
}

// Falls back to the bare name when no monitor in the list has it.
QString HeadlessRun::describe(const QString &monitorName) const
{
    for (const Monitor &m : m_monitors) {
        if (m.name == monitorName)
            return m.description();
    }
    return monitorName;
}

void HeadlessRun::terminated(int signalNumber)
{
    // The first signal decides the exit code; a later one does not change it.
    if (!m_stoppedBy)
        m_stoppedBy = signalNumber;
    // A running download is only asked to stop. It still reports through downloadFinished(), which
    // turns m_stoppedBy into the exit code.
    if (m_state == State::Downloading && m_run.isRunning())
        return m_run.stop();
    // Nothing to stop where it is (the monitors asked, the wallpaper being
    // set): end at once.
    finish(128 + signalNumber);
}

void HeadlessRun::outputFailed(int error)
{
    // The first failure is kept and told once.
    if (m_outputEnded)
        return;
    // A reader that closed the pipe, as head does, has simply had enough, so there is no message,
    // only the code 141: 128 plus SIGPIPE's 13. Other errors are reported and give 1.
    if (error == EPIPE) {
        m_outputEnded = ClosedPipe;
    } else {
        m_outputEnded = OutputFailed;
        m_status.error(m_program + QStringLiteral("Cannot write to standard output: ")
                       + QString::fromLocal8Bit(std::strerror(error)));
    }
    // Not from within the run's own signal.
    QTimer::singleShot(0, &m_run, &DownloadRun::stop);
}

// The last step before finish(). Old pictures are removed only when a number to keep was given and
// neither a signal nor failed output cut the run short.
void HeadlessRun::end(int code)
{
    if (m_request.keep <= 0 || m_stoppedBy || m_outputEnded)
        return finish(code);
    // Never the picture the desktop shows: it is asked first.
    setState(State::Tidying);
    connect(&m_shown, &ShownPictures::finished, this,
            [this, code](const QStringList &shown, const QString &error) { tidy(code, shown, error); });
    m_shown.start(m_backend);
}

void HeadlessRun::tidy(int code, const QStringList &shown, const QString &error)
{
    // A signal may have finished the run while the desktop was being asked; nothing may be removed
    // after that.
    if (m_state != State::Tidying)
        return;
    const QString folder = m_request.folder;
    if (!error.isEmpty()) {
        m_status.message(QStringLiteral("Kept every picture in %1: the desktop did not tell which it shows (%2)")
                             .arg(folder, error));
        return finish(code);
    }
    // A dry run counts what it would have saved among the newest.
    const int keep = m_request.dryRun ? std::max(0, m_request.keep - m_wouldSave) : m_request.keep;
    // In a dry run with 10 to keep and 3 it would have saved, the limit passed here is 7; with 12
    // it would have saved, it stops at 0.
    const QStringList past = KeepNewest::pastTheNewest(folder, keep, shown);
    if (m_request.dryRun) {
        for (const QString &path : past)
            m_status.message(QStringLiteral("Would remove %1").arg(path));
        return finish(code);
    }
    const KeepNewest::Removal removal = KeepNewest::remove(past, shown);
    if (!m_request.quiet) {
        for (const QString &path : removal.removed)
            m_status.message(QStringLiteral("Removed %1").arg(path));
    }
    for (const QString &failure : removal.errors)
        m_status.error(m_program + failure);
    // A file that could not be removed raises 0 to 1 and leaves a higher code alone.
    finish(removal.errors.isEmpty() ? code : std::max(code, 1));
}

// Closes the archive, settles the exit code and queues done(). The archive belongs to the caller
// and is closed here, not deleted.
void HeadlessRun::finish(int code)
{
    // The first call wins, so a late answer or a second signal can neither change the code nor
    // emit done() again.
    if (m_state == State::Done)
        return;
    setState(State::Done);
    if (m_archive) {
        m_archive->close();
        // Read after close(), so a failure while closing counts too.
        if (const QString error = m_archive->error(); !error.isEmpty()) {
            m_status.error(m_program + errorReportText(error));
            if (code == 0)
                code = 1;
        }
    }
    // A run can fail inside start(), before exec() is running, and exit() has no effect then. The
    // queued call waits until the loop runs.
    m_exitCode = code;
    // From the event loop, whichever state ended the run.
    QMetaObject::invokeMethod(
        this, [this] { emit done(m_exitCode); }, Qt::QueuedConnection);
}

void HeadlessRun::setState(State state)
{
    // Stored before the signal, so a listener that asks for the state gets the new one.
    m_state = state;
    emit stateChanged(state);
}

// To be called once the event loop has ended, since the writing here blocks.
void HeadlessRun::finishOutput()
{
    // A signal drops what is still unwritten. Otherwise the last lines are
    // written as any program writes them, with the signals' own actions
    // back, so a reader that never reads cannot keep us either.
    m_termination.reset();
    if (m_stoppedBy) {
        m_out.drop();
        m_err.drop();
    } else {
        // The status line writes to m_err, so it is ended before the channels are emptied.
        m_status.end();
        m_out.finishBlocking();
        m_err.finishBlocking();
    }
}

// Needs a QCoreApplication and blocks until the run is over. The archive may be null; otherwise it
// must stay alive until this returns.
int runHeadless(const HeadlessRequest &request, const SiteAddress &site, DownloadArchive *archive,
                NetworkTimeouts timeouts)
{
    // A reader that went away is told by EPIPE, and the run ends cleanly.
    std::signal(SIGPIPE, SIG_IGN);
    HeadlessRun run(request, site, archive, timeouts);
    // Connected before start(), so that no way of ending can be missed.
    QObject::connect(&run, &HeadlessRun::done, [](int code) { QCoreApplication::exit(code); });
    run.start();
    QCoreApplication::exec();
    run.finishOutput();
    return run.exitCode();
}
