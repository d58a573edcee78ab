#include <dlfcn.h>

#include "cli/command_line.h"
#include "cli/desktop_wallpaper.h"
#include "app/window_module.h"

int main(int argc, char *argv[])
{
    // GNOME's picture of all monitors is drawn with Qt Gui, which only the
    // window's module loads.
    DesktopWallpaper::setSpannedComposer([](const QList<SpannedPart> &parts, const QString &target) {
        using Compose = void (*)(const QList<SpannedPart> *, const QString *, QString *);
        const auto compose = reinterpret_cast<Compose>(windowModuleFunction(MUROVIA_SPANNED_ENTRY));
        if (!compose)
            return QStringLiteral("the window's module cannot be loaded: ") + QString::fromLocal8Bit(::dlerror());
        QString error;
        compose(&parts, &target, &error);
        return error;
    });
    // A settings file the window cannot use is the window's to say: its
    // user, started from the menu, reads no terminal.
    SiteAddress site;
    QString windowError;
    if (const std::optional<int> exitCode = runCommandLine(argc, argv, &site, &windowError))
        return *exitCode;
    return runWindowModule(argc, argv);
}
