/*
 * Sets a wallpaper by chaining asynchronous steps in the event loop. A single picture goes
 * straight to DesktopWallpaper; for a folder, ShownPictures first reports what is showing, then
 * either one other picture is set or MonitorDiscovery finds the monitors and pictures are fitted
 * to them. The chain finishes in end(), which stores the exit code and quits the loop. The
 * handlers capture locals by reference, which holds because the function stays in exec() until
 * then.
 */
#include "cli/wallpaper_only.h"

#include <cstdio>

#include <QCoreApplication>
#include <QFileInfo>

#include "desktop/desktop_wallpaper.h"
#include "desktop/folder_pictures.h"
#include "desktop/monitors.h"
#include "desktop/shown_pictures.h"

namespace {

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

} // namespace

int setWallpaperOnly(const QString &path, bool quiet, bool eachMonitor)
{
    const WallpaperBackend backend = sessionWallpaperBackend();
    DesktopWallpaper wallpaper;
    ShownPictures shown;
    MonitorDiscovery discovery;
    QList<MonitorPicture> fitted;
    QList<Monitor> monitors;
    // Stays 1 if the loop is quit by anything but end().
    int code = 1;
    // quit() has no effect before exec() runs, so the steps have to report from the event loop.
    auto end = [&code](int exitCode) {
        code = exitCode;
        QCoreApplication::quit();
    };
    QObject::connect(&wallpaper, &DesktopWallpaper::finished, [&](const QString &set, const QString &error) {
        if (!error.isEmpty()) {
            say(QStringLiteral("Could not set the wallpaper: ") + error);
            return end(1);
        }
        // fitted is filled on the way to setEach() alone, so empty means one picture was set by
        // set().
        if (!quiet && fitted.isEmpty())
            say(QStringLiteral("Wallpaper set: ") + set);
        for (const MonitorPicture &picture : std::as_const(fitted)) {
            const auto monitor = std::find_if(monitors.cbegin(), monitors.cend(),
                                              [&](const Monitor &m) { return m.name == picture.monitor; });
            if (!quiet)
                say(QStringLiteral("Wallpaper set on %1: %2")
                        .arg(monitor == monitors.cend() ? picture.monitor : monitor->description(), picture.path));
        }
        end(0);
    });

    const QFileInfo info(path);
    // A path that does not exist is no folder either, so it too goes to DesktopWallpaper to judge.
    if (!info.isDir()) {
        wallpaper.set(info.absoluteFilePath());
        QCoreApplication::exec();
        return code;
    }
    // A folder: nothing of the network, what it holds.
    const QStringList pictures = FolderPictures::in(path);
    if (pictures.isEmpty()) {
        say(QStringLiteral("Could not set the wallpaper: %1 holds no picture").arg(path));
        return 1;
    }
    QObject::connect(&discovery, &MonitorDiscovery::finished, [&](const QList<Monitor> &found, const QString &error) {
        if (!error.isEmpty()) {
            say(QStringLiteral("Cannot tell the monitors: ") + error);
            return end(1);
        }
        monitors = found;
        // Both lists are filled before setEach(), since the finished handler above reads them. The
        // "paths" property carries what is showing over from the ShownPictures handler.
        fitted = FolderPictures::fitted(monitors, pictures, shown.property("paths").toStringList());
        QList<QRect> rects;
        for (const MonitorPicture &picture : std::as_const(fitted)) {
            const auto monitor = std::find_if(monitors.cbegin(), monitors.cend(),
                                              [&](const Monitor &m) { return m.name == picture.monitor; });
            // One rect for each picture, in the same order; a null one where the monitor's name is
            // not found.
            rects.append(monitor == monitors.cend() ? QRect() : monitor->rect);
        }
        wallpaper.setEach(fitted, rects);
    });
    // What the desktop shows now is never chosen again while another is
    // left; a desktop that does not say cannot keep its wallpaper so.
    QObject::connect(&shown, &ShownPictures::finished, [&](const QStringList &showing, const QString &) {
        // The error is not looked at: a failed query goes on with the list it brought.
        if (eachMonitor) {
            shown.setProperty("paths", showing);
            return discovery.start(backend);
        }
        const QString picture = FolderPictures::anyBut(pictures, showing);
        if (picture.isEmpty()) {
            say(QStringLiteral("Could not set a new wallpaper: %1 holds no picture but the one shown").arg(path));
            return end(1);
        }
        wallpaper.set(picture);
    });
    shown.start(backend);
    QCoreApplication::exec();
    return code;
}
