/*
 * Takes the program from its arguments to its exit code. Options are parsed first, then one of
 * three ways is taken: setting a wallpaper, a run without a window, or the window itself. The
 * first two create a QCoreApplication in their own block and return, so the QApplication is made
 * only when neither was asked for. Usage errors return 2, and an exception that ends the window
 * returns 1.
 */
#include <cstdio>

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QScreen>

#include "common/application_title.h"
#include "app/default_folder.h"
#include "app/drawn_icons.h"
#include "common/error.h"
#include "download/download_archive.h"
#include "app/program_style.h"
#include "app/gui_application.h"
#include "app/headless_run.h"
#include "app/main_window.h"
#include "app/program_options.h"
#include "app/qt_dialogs.h"
#include "app/startup.h"

int runDownloader(int argc, char *argv[], const std::function<void(QWidget &)> &beforeShow)
{
    // These setters are static, so they work before any application object exists.
    QApplication::setApplicationName(QStringLiteral("murovia-downloader"));
    QApplication::setApplicationVersion(QStringLiteral(MUROVIA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.murovia.downloader"));

    // Options are checked before any application object exists, so --help,
    // --version, a mistyped option and a run without a window all work
    // without a display.
    ProgramOptions options;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Returns the exit code along with printing, so a caller can report and leave in one
    // statement.
    auto usageError = [](const QString &text) {
        std::fprintf(stderr, "murovia-downloader: %s\nTry 'murovia-downloader --help'.\n", qPrintable(text));
        return 2;
    };
    if (!options.parse(arguments))
        return usageError(options.errorText());
    if (options.helpAsked()) {
        // The usage line names the program from the application's arguments.
        QCoreApplication core(argc, argv);
        options.showHelp();
    }
    if (options.versionAsked())
        options.showVersion();
    // curl's own account stays off unless asked for by name; the
    // environment's QT_LOGGING_RULES come after these and win.
    if (options.verboseAsked())
        QLoggingCategory::setFilterRules(QStringLiteral("murovia.*.debug=true\nmurovia.net.curl.debug=false"));
    if (const QString picture = options.wallpaperOnly(); !picture.isEmpty()) {
        // Qt allows one application object at a time; this one lives in its block and is gone
        // before another could be made.
        QCoreApplication core(argc, argv);
        return setWallpaperOnly(picture);
    }
    if (options.wantsHeadlessRun()) {
        QCoreApplication core(argc, argv);
        HeadlessRequest request;
        // Declared outside the try block so that it outlives runHeadless(), which gets a bare
        // pointer: null when no archive was named.
        std::unique_ptr<DownloadArchive> archive;
        try {
            request = options.headlessRequest(defaultDestinationFolder());
        } catch (const Error &e) {
            return usageError(e.message());
        }
        // An archive that cannot be used is known before any request.
        if (!request.archivePath.isEmpty()) {
            try {
                archive = std::make_unique<DownloadArchive>(request.archivePath);
            } catch (const Error &e) {
                return usageError(QStringLiteral("--archive: ") + e.message());
            }
        }
        return runHeadless(request, options.site(), archive.get());
    }

    const std::unique_ptr<QApplication> app = openGuiApplication(argc, argv);
    useProgramStyle();
    QApplication::setWindowIcon(applicationIcon());

    try {
        // Declared before the form, which is given a reference to it, so it is destroyed after the
        // form. Its parent can be set only once the form exists.
        QtDialogs dialogs;
        TForm1 form(options.site(), dialogs);
        dialogs.setParentWidget(&form);
        // Centres the form in the area panels leave free: with a centre of (959, 519) there and
        // (399, 299) in the form, it moves to (560, 220).
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            form.move(screen->availableGeometry().center() - form.rect().center());
        if (beforeShow)
            beforeShow(form);
        form.show();
        return app->exec();
    } catch (const std::exception &e) {
        // An Error carries its text as a QString; other exceptions give bytes in the local
        // encoding, which need decoding.
        const QString message = dynamic_cast<const Error *>(&e) ? static_cast<const Error &>(e).message()
                                                                : QString::fromLocal8Bit(e.what());
        // The form is already destroyed here, so the box has no parent; app was created outside
        // the try block and is still alive.
        QMessageBox::critical(nullptr, applicationTitle(QCoreApplication::applicationFilePath()),
                              errorReportText(message));
        return 1;
    }
}
