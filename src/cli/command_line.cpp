#include "cli/command_line.h"

#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "desktop/default_folder.h"
#include "cli/headless_run.h"
#include "cli/wallpaper_only.h"
#include "options/program_options.h"
#include "options/program_start.h"
#include "common/error.h"
#include "download/download_archive.h"
#include "net/curl_library.h"

namespace {

QString xdgFolder(const char *variable, const QString &fallback)
{
    const QString set = qEnvironmentVariable(variable);
    return !set.isEmpty() && QDir::isAbsolutePath(set) ? set : QDir::homePath() + fallback;
}

// The archive lived in the data folder before the timer kept it in the
// state folder: a run that names one of the two, when only the other
// exists, starts from the other's, so no picture deleted comes back.
void carryOverArchive(const QString &path)
{
    const QString state = xdgFolder("XDG_STATE_HOME", QStringLiteral("/.local/state"));
    const QString data = xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
    const QString inState = QDir::cleanPath(state + QStringLiteral("/murovia-downloader/archive"));
    const QString inData = QDir::cleanPath(data + QStringLiteral("/murovia-downloader/archive"));
    const QString named = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString other = named == inState ? inData : named == inData ? inState : QString();
    if (other.isEmpty() || QFileInfo::exists(named) || !QFileInfo(other).isFile())
        return;
    QDir().mkpath(QFileInfo(named).path());
    QFile::copy(other, named);
}

// A home folder is where the settings, the state and the default folder
// live: without one Qt takes "/", and a run would write there.
bool hasHome()
{
    const QString home = qEnvironmentVariable("HOME");
    return !home.isEmpty() && QDir::isAbsolutePath(home);
}

} // namespace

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
    if (!hasHome()) {
        std::fprintf(stderr,
                     "murovia-downloader: HOME is not set to a folder: the program keeps its settings, its "
                     "state and its pictures there; run it with HOME set.\n");
        return 1;
    }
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
    // load off the way to that request. (Starting a thread waits while a
    // library is being loaded: the disk's threads start with the first
    // picture, long after.)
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
            if (!request.dryRun)
                carryOverArchive(request.archivePath);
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
