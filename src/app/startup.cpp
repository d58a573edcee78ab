#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <QMessageBox>
#include <QScreen>

#include "application_title.h"
#include "drawn_icons.h"
#include "error.h"
#include "group_box_frame_style.h"
#include "main_window.h"
#include "qt_dialogs.h"
#include "startup.h"

int runDownloader(int argc, char *argv[], const std::function<void(QWidget &)> &beforeShow)
{
    QApplication::setApplicationName(QStringLiteral("murovia-downloader"));
    QApplication::setApplicationDisplayName(QStringLiteral("Murovia Downloader"));
    QApplication::setApplicationVersion(QStringLiteral(MUROVIA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("murovia-downloader"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Downloads random wallpapers from a wallpaper site into a folder."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption siteHost(QStringLiteral("site-host"),
                                      QStringLiteral("The wallpaper site, as HOST or HOST:PORT (default: %1).").arg(QStringLiteral(MUROVIA_SITE_HOST)),
                                      QStringLiteral("HOST[:PORT]"), QStringLiteral(MUROVIA_SITE_HOST));
    parser.addOption(siteHost);
    // Options are checked before the GUI starts, so --help, --version and a
    // mistyped option work without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "murovia-downloader: %s\nTry 'murovia-downloader --help'.\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // The usage line names the program from the application's arguments.
        QCoreApplication core(argc, argv);
        parser.showHelp(0);
    }
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    QApplication app(argc, argv);
    useDrawnGroupBoxFrames();
    // Wine ships a Tahoma look-alike outside fontconfig's folders.
    if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    QApplication::setWindowIcon(applicationIcon());

    try {
        QtDialogs dialogs;
        TForm1 form(parser.value(siteHost), dialogs);
        dialogs.setParentWidget(&form);
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            form.move(screen->availableGeometry().center() - form.rect().center());
        if (beforeShow)
            beforeShow(form);
        form.show();
        return app.exec();
    } catch (const std::exception &e) {
        const QString message = dynamic_cast<const Error *>(&e) ? static_cast<const Error &>(e).message()
                                                                : QString::fromLocal8Bit(e.what());
        QMessageBox::critical(nullptr, applicationTitle(QCoreApplication::applicationFilePath()), errorReportText(message));
        return 1;
    }
}
