/*
 * Swaps in a message handler for just as long as the QApplication constructor runs. Ordinary
 * messages are held back and printed once construction has succeeded. A fatal one ends the process
 * inside the handler, so openGuiApplication() never returns in that case and the held lines are
 * not shown.
 */
#include "gui/gui_application.h"

#include <cstdio>
#include <cstdlib>

#include <QStringList>

namespace {

// What Qt said while the platform was being opened, shown only when it
// opened after all.
QStringList g_held;

void whileOpening(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        g_held.append(qFormatLogMessage(type, context, message));
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    QByteArray which;
    // DISPLAY is named first when both variables are set; WAYLAND_DISPLAY counts only when DISPLAY
    // is empty.
    if (!display.isEmpty())
        which = " \"" + display + '"';
    else if (!wayland.isEmpty())
        which = " \"" + wayland + '"';
    else
        which = " (DISPLAY is not set)";
    std::fprintf(stderr, "murovia-downloader: cannot open the display%s; use --number to run without a window.\n",
                 which.constData());
    std::_Exit(1); // Qt would abort next
}

} // namespace

std::unique_ptr<QApplication> openGuiApplication(int &argc, char **argv)
{
    const QtMessageHandler previous = qInstallMessageHandler(whileOpening);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    for (const QString &line : std::exchange(g_held, {}))
        std::fprintf(stderr, "%s\n", qPrintable(line));
    return app;
}
