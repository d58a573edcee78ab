#include "cli/headless_run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include "common/application_title.h"
#include "common/error.h"
#include "common/shown_text.h"
#include "net/http_session.h"
#include "download/download_archive.h"
#include "desktop/desktop_wallpaper.h"
#include "desktop/monitors.h"
#include "summary/run_end_message.h"
#include "cli/output_channel.h"
#include "cli/status_line.h"
#include "cli/termination_signals.h"

namespace {

// What the layers log goes above the status line, so the two never
// garble each other; any thread may log.
std::mutex logMutex;
StatusLine *logLine = nullptr;

void logAboveTheStatus(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    std::lock_guard lock(logMutex);
    const QString text = context.category && std::strcmp(context.category, "default") != 0
        ? QString::fromLatin1(context.category) + QStringLiteral(": ") + message
        : message;
    if (logLine)
        logLine->message(text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(shownText(text)));
}

// Routes the log through status while it lives.
struct LogAboveTheStatus
{
    explicit LogAboveTheStatus(StatusLine *status)
    {
        std::lock_guard lock(logMutex);
        logLine = status;
        previous = qInstallMessageHandler(&logAboveTheStatus);
    }
    ~LogAboveTheStatus()
    {
        qInstallMessageHandler(previous);
        std::lock_guard lock(logMutex);
        logLine = nullptr;
    }
    QtMessageHandler previous = nullptr;
};

// Exit codes of a run that standard output ended.
constexpr int ClosedPipe = 128 + SIGPIPE;
constexpr int OutputFailed = 1;

} // namespace

int runHeadless(const HeadlessRequest &request, const SiteAddress &site, DownloadArchive *archive,
                NetworkTimeouts timeouts)
{
    // A reader that went away is told by EPIPE, and the run ends cleanly.
    std::signal(SIGPIPE, SIG_IGN);
    const QString program = QCoreApplication::applicationName() + QStringLiteral(": ");
    // Output never blocks the run: a reader that stops reading holds the
    // transfers until it reads again, and signals still act.
    OutputChannel out(STDOUT_FILENO);
    OutputChannel err(STDERR_FILENO);
    HttpSession http;
    auto holdWhileFull = [&] {
        if (out.isFull() || err.isFull())
            http.hold();
        else
            http.release();
    };
    QObject::connect(&out, &OutputChannel::fullChanged, holdWhileFull);
    QObject::connect(&err, &OutputChannel::fullChanged, holdWhileFull);
    DownloadRun run(&http, site, timeouts);
    StatusLine status(err);
    status.setQuiet(request.quiet);
    const LogAboveTheStatus log(&status);
    auto termination = std::make_unique<TerminationSignals>();
    DesktopWallpaper wallpaper;
    int stoppedBy = 0;
    int outputEnded = 0; // the exit code standard output asked for

    QObject::connect(&run, &DownloadRun::statusChanged, [&](const QString &text) { status.setStatus(text); });
    QObject::connect(&run, &DownloadRun::transferProgress,
                     [&](qint64 received, qint64 total) { status.setProgress(received, total); });
    // Flushed at once: a reader of the pipe gets each file as it is saved.
    QString lastSaved; // on disk for good, as every saved file is
    QObject::connect(&run, &DownloadRun::fileSaved, [&](const QString &path, qint64) {
        lastSaved = path;
        if (!outputEnded)
            status.printAbove(out, QFile::encodeName(path));
    });
    QObject::connect(&run, &DownloadRun::wouldSave, [&](const QString &address, const QString &path) {
        if (!outputEnded)
            status.printAbove(out, shownText(address).toUtf8() + '\t' + QFile::encodeName(path));
    });
    QObject::connect(&out, &OutputChannel::failed, [&](int error) {
        if (outputEnded)
            return;
        if (error == EPIPE) {
            outputEnded = ClosedPipe;
        } else {
            outputEnded = OutputFailed;
            status.error(program + QStringLiteral("Cannot write to standard output: ")
                         + QString::fromLocal8Bit(std::strerror(error)));
        }
        // Not from within the run's own signal.
        QTimer::singleShot(0, &run, &DownloadRun::stop);
    });
    QObject::connect(&run, &DownloadRun::pictureFailed, [&](const QString &address, const QString &reason) {
        status.error(program + errorReportText(address + QStringLiteral(": ") + reason));
    });
    QObject::connect(termination.get(), &TerminationSignals::received, [&](int signalNumber) {
        if (!stoppedBy)
            stoppedBy = signalNumber;
        if (run.isRunning())
            return run.stop();
        // The run is over (the wallpaper is being set): end at once.
        QCoreApplication::exit(128 + signalNumber);
    });
    // With --each-monitor, one run for each monitor, one after the other,
    // each fitted to its monitor; then each picture on its own monitor.
    MonitorDiscovery discovery;
    QList<Monitor> monitors;
    QList<MonitorPicture> pictures; // the first picture saved for each monitor
    qsizetype monitor = 0;          // whose run is going
    int runsCode = 0;               // the worst of the runs' codes so far
    auto startRun = [&](const TSearchSettings &settings, const QString &numberText) {
        RunRequest job;
        job.settings = settings;
        job.numberText = numberText;
        job.destinationFolder = [folder = request.folder] { return folder; };
        job.skipExisting = request.skipExisting;
        job.archive = archive;
        job.requestGap = request.wait;
        job.maxReceiveRate = request.limitRate;
        job.parallel = request.parallel;
        job.dryRun = request.dryRun;
        run.start(job);
    };
    auto startMonitorRun = [&] {
        TSearchSettings settings = request.settings;
        fitToMonitor(settings, monitors.at(monitor));
        if (!request.quiet)
            status.message(QStringLiteral("For %1:").arg(monitors.at(monitor).description()));
        try {
            startRun(settings, QStringLiteral("1"));
        } catch (const Error &e) {
            status.error(program + errorReportText(e.message()));
            QCoreApplication::exit(1);
        }
    };
    QObject::connect(&discovery, &MonitorDiscovery::finished, [&](const QList<Monitor> &found, const QString &error) {
        if (!error.isEmpty()) {
            status.error(program + QStringLiteral("Cannot tell the monitors: ") + error);
            return QCoreApplication::exit(1);
        }
        monitors = found;
        startMonitorRun();
    });
    // The plan over every monitor: those with a picture get theirs where
    // the desktop sets monitors one by one, and the others keep what they
    // show; where it takes one picture for all, nothing changes unless
    // every monitor has its picture. The last lines say each monitor's.
    auto monitorOf = [&](const QString &name) {
        return std::find_if(monitors.cbegin(), monitors.cend(), [&](const Monitor &m) { return m.name == name; });
    };
    auto hasPicture = [&](const Monitor &m) {
        return std::any_of(pictures.cbegin(), pictures.cend(),
                           [&](const MonitorPicture &picture) { return picture.monitor == m.name; });
    };
    auto tellTheKept = [&] {
        for (const Monitor &m : std::as_const(monitors)) {
            if (!hasPicture(m))
                status.message(QStringLiteral("Wallpaper kept on %1: its run saved no picture").arg(m.description()));
        }
    };
    auto setEachPicture = [&](int code) {
        if (request.dryRun || stoppedBy)
            return QCoreApplication::exit(code);
        if (pictures.isEmpty()) {
            tellTheKept();
            return QCoreApplication::exit(1);
        }
        if (pictures.size() < monitors.size() && !setsMonitorsOneByOne(sessionWallpaperBackend())) {
            for (const MonitorPicture &picture : std::as_const(pictures))
                status.message(QStringLiteral("Wallpaper not set on %1: this desktop shows one picture over all "
                                              "monitors, and not every monitor has its own")
                                   .arg(monitorOf(picture.monitor)->description()));
            tellTheKept();
            return QCoreApplication::exit(1);
        }
        QObject::connect(&wallpaper, &DesktopWallpaper::finished, [&, code](const QString &, const QString &error) {
            if (!error.isEmpty()) {
                status.error(QStringLiteral("Could not set the wallpaper: ") + error);
                return QCoreApplication::exit(1);
            }
            if (!request.quiet) {
                for (const MonitorPicture &picture : std::as_const(pictures)) {
                    const auto shown = monitorOf(picture.monitor);
                    status.message(
                        QStringLiteral("Wallpaper set on %1: %2")
                            .arg(shown == monitors.cend() ? picture.monitor : shown->description(), picture.path));
                }
            }
            tellTheKept();
            QCoreApplication::exit(code);
        });
        QList<QRect> rects;
        for (const MonitorPicture &picture : std::as_const(pictures)) {
            const auto shown = monitorOf(picture.monitor);
            rects.append(shown == monitors.cend() ? QRect() : shown->rect);
        }
        wallpaper.setEach(pictures, rects);
    };

    QObject::connect(&run, &DownloadRun::fileSaved, [&](const QString &path, qint64) {
        if (request.eachMonitor && monitor < monitors.size()
            && (pictures.isEmpty() || pictures.last().monitor != monitors.at(monitor).name))
            pictures.append({monitors.at(monitor).name, path});
    });
    QObject::connect(&run, &DownloadRun::finished, [&](const RunSummary &summary) {
        status.end();
        // Quiet, a run that did all it was asked says nothing.
        if (!request.quiet || !summary.complete()) {
            status.setQuiet(false);
            if (const QString report = summary.shortfallReport(); !report.isEmpty())
                status.error(program + report);
            if (!summary.error.isEmpty())
                status.error(program + errorReportText(summary.error));
            if (const QString line = runLastLine(summary, request.folder); !line.isEmpty())
                status.message(line);
            status.setQuiet(request.quiet);
        }
        int code = summary.complete() ? 0 : 1;
        if (stoppedBy)
            code = 128 + stoppedBy;
        else if (outputEnded)
            code = outputEnded;
        if (request.eachMonitor) {
            runsCode = std::max(runsCode, code);
            if (!stoppedBy && !outputEnded && ++monitor < monitors.size())
                return startMonitorRun();
            return setEachPicture(runsCode);
        }
        if (!request.setWallpaper || lastSaved.isEmpty() || stoppedBy)
            return QCoreApplication::exit(code);
        QObject::connect(&wallpaper, &DesktopWallpaper::finished, [&, code](const QString &path, const QString &error) {
            const bool set = error.isEmpty();
            if (!set)
                status.error(QStringLiteral("Could not set the wallpaper: ") + error);
            else if (!request.quiet)
                status.message(QStringLiteral("Wallpaper set: ") + path);
            QCoreApplication::exit(set || code != 0 ? code : 1);
        });
        wallpaper.set(lastSaved);
    });

    int exitCode = 1;
    try {
        if (request.eachMonitor) {
            // The desktop is asked from the event loop: its answer comes later.
            discovery.start(sessionWallpaperBackend());
        } else {
            startRun(request.settings, request.numberText);
        }
        exitCode = QCoreApplication::exec();
    } catch (const Error &e) {
        status.error(program + errorReportText(e.message()));
    }
    if (archive) {
        archive->close();
        if (const QString error = archive->error(); !error.isEmpty()) {
            status.error(program + errorReportText(error));
            if (exitCode == 0)
                exitCode = 1;
        }
    }
    // A signal drops what is still unwritten. Otherwise the last lines are
    // written as any program writes them, with the signals' own actions
    // back, so a reader that never reads cannot keep us either.
    termination.reset();
    if (stoppedBy) {
        out.drop();
        err.drop();
    } else {
        status.end();
        out.finishBlocking();
        err.finishBlocking();
    }
    return exitCode;
}

int setWallpaperOnly(const QString &path, bool quiet)
{
    DesktopWallpaper wallpaper;
    int code = 1;
    QObject::connect(&wallpaper, &DesktopWallpaper::finished, [&code, quiet](const QString &set, const QString &error) {
        if (!quiet || !error.isEmpty())
            std::fprintf(stderr, "%s\n",
                         qPrintable(error.isEmpty() ? QStringLiteral("Wallpaper set: ") + set
                                                    : QStringLiteral("Could not set the wallpaper: ") + error));
        code = error.isEmpty() ? 0 : 1;
        QCoreApplication::quit();
    });
    wallpaper.set(QFileInfo(path).absoluteFilePath());
    QCoreApplication::exec();
    return code;
}
