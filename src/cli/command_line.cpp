#include "cli/command_line.h"

#include <cstdio>
#include <memory>

#include <QCoreApplication>

#include "desktop/default_folder.h"
#include "cli/headless_run.h"
#include "cli/wallpaper_only.h"
#include "options/program_options.h"
#include "options/program_start.h"
#include "common/error.h"
#include "download/disk_writer.h"
#include "download/download_archive.h"
#include "net/curl_library.h"

std::optional<int> runCommandLine(int argc, char *argv[], SiteAddress *windowSite, QString *windowError,
                                  WindowChoices *windowChoices)
{
    nameTheProgram();

    // Options are checked before any application object exists, so --help,
    // --version, a mistyped option and a run without a window all work
    // without a display.
    ProgramOptions options;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    auto usageError = [](const QString &text) {
        std::fprintf(stderr, "murovia-downloader: %s\nTry 'murovia-downloader --help'.\n", qPrintable(text));
        return 2;
    };
    if (!options.parse(arguments)) {
        // The window's user reads no terminal: the window says it.
        if (options.settingsFailed() && !options.wantsHeadlessRun() && windowError) {
            *windowError = options.errorText();
            return std::nullopt;
        }
        return usageError(options.errorText());
    }
    if (options.helpAsked()) {
        // The usage line names the program from the application's arguments.
        QCoreApplication core(argc, argv);
        options.showHelp();
    }
    if (options.versionAsked())
        options.showVersion();
    logWhatIsAsked(options);
    if (const QString picture = options.wallpaperOnly(); !picture.isEmpty()) {
        QCoreApplication core(argc, argv);
        return setWallpaperOnly(picture, options.quietAsked(), options.eachMonitorAsked());
    }
    if (!options.wantsHeadlessRun()) {
        if (windowSite)
            *windowSite = options.site();
        if (windowChoices)
            *windowChoices = options.windowChoices();
        return std::nullopt;
    }

    // The first request needs libcurl; loading it meanwhile takes its
    // load off the way to that request. The disk's threads start first:
    // starting a thread waits while a library is being loaded.
    DiskWriter::instance();
    const std::jthread curlLoad = CurlLibrary::loadAhead();
    // Qt's own event loop, unless the user chose: a run needs nothing of
    // GLib's, whose loop writes a wake-up for every event posted and
    // every descriptor watched. Programs we start keep the environment.
    const bool dispatcherChosen = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!dispatcherChosen)
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication core(argc, argv);
    if (!dispatcherChosen)
        qunsetenv("QT_NO_GLIB");
    HeadlessRequest request;
    std::unique_ptr<DownloadArchive> archive;
    try {
        request = options.headlessRequest(defaultDestinationFolder());
    } catch (const Error &e) {
        return usageError(e.message());
    }
    // No request to a site nobody named; a typo in the values is told first.
    if (isPlaceholderSite(options.site()))
        return usageError(ProgramOptions::noSiteText());
    // An archive that cannot be used is known before any request.
    if (!request.archivePath.isEmpty()) {
        try {
            // A dry run reads it and leaves it as it is, even a missing one.
            archive = std::make_unique<DownloadArchive>(request.archivePath,
                                                        request.dryRun ? DownloadArchive::Access::ReadOnly
                                                                       : DownloadArchive::Access::ReadWrite);
        } catch (const Error &e) {
            return usageError(QStringLiteral("--archive: ") + e.message());
        }
    }
    return runHeadless(request, options.site(), archive.get());
}
