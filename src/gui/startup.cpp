/*
 * Takes the program from its command line to the event loop. Usage errors go to standard error
 * alone, before an application object exists; settings errors wait for it, because they also need
 * a message box. The window's own defaults are then overlaid with the start-up choices before it
 * is shown. Exit code 2 means a bad start and 1 an exception; otherwise the code is the event
 * loop's.
 */
#include <cstdio>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include "common/application_title.h"
#include "options/program_start.h"
#include "gui/drawn_icons.h"
#include "common/error.h"
#include "gui/program_style.h"
#include "gui/gui_application.h"
#include "gui/main_window.h"
#include "gui/qt_dialogs.h"
#include "gui/startup.h"

int runDownloader(int argc, char *argv[], const std::function<void(QWidget &)> &beforeShow)
{
    const WindowStart start = readWindowStart(argc, argv);
    if (!start.usageError.isEmpty()) {
        std::fprintf(stderr, "murovia-downloader: %s\nTry 'murovia-downloader --help'.\n",
                     qPrintable(start.usageError));
        return 2;
    }

    QApplication::setDesktopFileName(QStringLiteral("org.murovia.downloader"));
    // Lives outside the try block, so the handler's message box still has an application.
    const std::unique_ptr<QApplication> app = openGuiApplication(argc, argv);
    useProgramStyle();
    QApplication::setWindowIcon(applicationIcon());
    // Before any request: a settings file that cannot be used is said so,
    // in a box and on standard error, and the program ends once it is read.
    if (!start.settingsError.isEmpty()) {
        std::fprintf(stderr, "murovia-downloader: %s\n", qPrintable(start.settingsError));
        QMessageBox::critical(nullptr, applicationTitle(QCoreApplication::applicationFilePath()),
                              errorReportText(start.settingsError));
        return 2;
    }

    try {
        // Declared before the form that is given it, so it is destroyed after the form.
        QtDialogs dialogs;
        TForm1 form(start.site, dialogs);
        // Only possible now: the form needs the dialogs to be built, and the dialogs need the form
        // as parent.
        dialogs.setParentWidget(&form);
        // The settings file's folder and filters, over the window's defaults.
        TSearchSettings filters = form.ReadSearchSettings();
        QString folder = form.folderText();
        start.choices.applyTo(filters, folder);
        form.showChoices(filters, folder);
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            form.move(screen->availableGeometry().center() - form.rect().center());
        // Calling an empty std::function would throw.
        if (beforeShow)
            beforeShow(form);
        form.show();
        return app->exec();
    } catch (const std::exception &e) {
        // An Error carries its text as a QString; other exceptions have only what(), read in the
        // local 8-bit encoding.
        const QString message = dynamic_cast<const Error *>(&e) ? static_cast<const Error &>(e).message()
                                                                : QString::fromLocal8Bit(e.what());
        QMessageBox::critical(nullptr, applicationTitle(QCoreApplication::applicationFilePath()),
                              errorReportText(message));
        return 1;
    }
}
