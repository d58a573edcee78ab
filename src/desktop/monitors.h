#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include "desktop/desktop_wallpaper.h"
#include "search/search_settings.h"

// One monitor of the session as its desktop lays it out: its name there,
// and where it stands, in pixels, turned as it is shown.
struct Monitor
{
    QString name;
    QRect rect;

    bool isPortrait() const { return rect.height() > rect.width(); }
    // "DP-1 (1920x1080)"
    QString description() const;
};

// What each desktop says of its monitors, read.
// xrandr --listmonitors; throws Error for a listing that is not one.
QList<Monitor> monitorsFromXrandr(const QString &listing);
QList<Monitor> monitorsFromSway(const QByteArray &json);   // swaymsg -t get_outputs -r
QList<Monitor> monitorsFromPlasma(const QString &printed); // plasmaScreensScript()'s lines
QString plasmaScreensScript();

// The filters of a picture made for monitor: at least its size, and its
// ratio: "Portrait" when it stands upright, else the ratio item it is, or
// a custom ratio of its own.
void fitToMonitor(TSearchSettings &settings, const Monitor &monitor);

// Learns the session's monitors from the desktop itself: sway's outputs,
// Plasma's screens, else the X server's RandR monitors (X11 sessions, and
// XWayland under GNOME). finished comes once, from the event loop.
class MonitorDiscovery final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MonitorDiscovery)

public:
    explicit MonitorDiscovery(QObject *parent = nullptr);
    void start(WallpaperBackend backend);

signals:
    // The monitors, or why there are none.
    void finished(const QList<Monitor> &monitors, const QString &error);

private:
    void runTool(const QString &program, const QStringList &arguments,
                 const std::function<QList<Monitor>(const QByteArray &output)> &read);
    void done(const QList<Monitor> &monitors, const QString &error);
};
