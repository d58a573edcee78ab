/*
 * Runs one download inside the Qt event loop and turns its outcome into an exit code. Signals of
 * the run feed the status line while it works, and the handler of finished() picks the code and
 * leaves the loop. After that the archive is closed, and an error there can still change the
 * result. The handlers capture this function's locals by reference, so they rely on exec()
 * returning before those locals go away.
 */
#include "app/headless_run.h"

#include <QCoreApplication>
#include <QFile>

#include "common/application_title.h"
#include "common/error.h"
#include "net/http_session.h"
#include "download/download_archive.h"
#include "app/status_line.h"
#include "app/termination_signals.h"

int runHeadless(const HeadlessRequest &request, const SiteAddress &site, DownloadArchive *archive,
                NetworkTimeouts timeouts)
{
    const QString program = QCoreApplication::applicationName() + QStringLiteral(": ");
    HttpSession http;
    DownloadRun run(&http, site, timeouts);
    run.setSkipExisting(request.skipExisting);
    run.setArchive(archive);
    StatusLine status;
    TerminationSignals termination;
    // Zero means no signal has come. Otherwise the exit code is 128 plus the signal: 130 for
    // SIGINT (2), 143 for SIGTERM (15).
    int stoppedBy = 0;

    QObject::connect(&run, &DownloadRun::statusChanged, [&](const QString &text) { status.setStatus(text); });
    QObject::connect(&run, &DownloadRun::transferProgress,
                     [&](qint64 received, qint64 total) { status.setProgress(received, total); });
    // Flushed at once: a reader of the pipe gets each file as it is saved.
    QObject::connect(&run, &DownloadRun::fileSaved,
                     [&](const QString &path, qint64) { status.printAbove(stdout, QFile::encodeName(path)); });
    QObject::connect(&run, &DownloadRun::pictureFailed, [&](const QString &address, const QString &reason) {
        status.message(program + errorReportText(address + QStringLiteral(": ") + reason));
    });
    QObject::connect(&termination, &TerminationSignals::received, [&](int signalNumber) {
        // The first signal decides the exit code; a later one asks for the stop again but leaves
        // the code alone.
        if (!stoppedBy)
            stoppedBy = signalNumber;
        run.stop();
    });
    QObject::connect(&run, &DownloadRun::finished, [&](const RunSummary &summary) {
        // Runs that leave out what the folder or the archive has say what they did.
        if ((request.skipExisting || archive) && summary.error.isEmpty() && !summary.stopped)
            status.message(summary.countsReport());
        if (const QString report = summary.shortfallReport(); !report.isEmpty())
            status.message(program + report);
        if (const QString report = summary.notSavedReport(); !report.isEmpty())
            status.message(program + errorReportText(report));
        if (!summary.error.isEmpty())
            status.message(program + errorReportText(summary.error));
        // A received signal outranks the summary, so even a complete run then ends with 128 or
        // more.
        QCoreApplication::exit(stoppedBy ? 128 + stoppedBy : summary.complete() ? 0 : 1);
    });

    try {
        run.start(request.settings, request.numberText, [folder = request.folder] { return folder; });
    } catch (const Error &e) {
        status.message(program + errorReportText(e.message()));
        return 1;
    }
    int exitCode = QCoreApplication::exec();
    if (archive) {
        archive->close();
        // Asked after close(), so that an error from closing counts too. It replaces a 0 and
        // leaves a 1 or a 130 as it is.
        if (const QString error = archive->error(); !error.isEmpty()) {
            status.message(program + errorReportText(error));
            if (exitCode == 0)
                exitCode = 1;
        }
    }
    return exitCode;
}
