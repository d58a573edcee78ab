#pragma once

class QDBusError;

#include <functional>
#include <optional>

#include <QDBusPendingCall>
#include <QObject>
#include <QRect>
#include <QProcess>
#include <QString>
#include <QStringList>

// The ways the desktops people use take a wallpaper, each its own
// documented interface.
enum class WallpaperBackend {
    None,
    Gnome,      // GSettings org.gnome.desktop.background (GNOME, Ubuntu, Budgie, Pantheon, Unity)
    Cinnamon,   // GSettings org.cinnamon.desktop.background
    Mate,       // GSettings org.mate.background
    Plasma,     // org.kde.PlasmaShell evaluateScript over D-Bus
    Xfce,       // xfconf's xfce4-desktop, every monitor and workspace
    Lxqt,       // pcmanfm-qt --set-wallpaper
    Lxde,       // pcmanfm --set-wallpaper
    Sway,       // swaymsg output * bg
    Feh,        // any other X11 session: feh --bg-fill
    Xwallpaper, // or xwallpaper --zoom
};

// The backend for XDG_CURRENT_DESKTOP (a colon-separated list) and
// XDG_SESSION_TYPE; onPath tells whether a program is on PATH.
WallpaperBackend wallpaperBackendFor(const QString &currentDesktop, const QString &sessionType,
                                     const std::function<bool(const QString &program)> &onPath);

// The backend of this session, by its environment and what is on PATH.
WallpaperBackend sessionWallpaperBackend();
// The desktop sets each monitor's picture on its own (sway, Plasma, Xfce,
// xwallpaper's outputs); else it takes one picture for all (GNOME, feh).
bool setsMonitorsOneByOne(WallpaperBackend backend);

// Plasma's shell runs script (org.kde.PlasmaShell.evaluateScript on the
// session bus); the reply is a string, what the script printed.
QDBusPendingCall evaluatePlasmaScript(const QString &script);
// What a failed call to Plasma's shell says: that it did not answer in
// time, or what it answered.
QString plasmaFailure(const QDBusError &error);

// Why path must not be handed to a desktop: not a regular file (a link, a
// folder), hidden, a program or text; empty when it is a picture of ours.
QString wallpaperRefusal(const QString &path);

// The pieces the backends are given, each quoted for the one that reads it.
QString gvariantString(const QString &text); // 'text' as GVariant text
// The string a GVariant's text holds, as gsettings prints one ('text' or
// "text", escaped); none when printed is no string.
std::optional<QString> gvariantStringValue(const QString &printed);
// The file's address, its %, ? and # escaped as an address needs them.
QString fileUri(const QString &absolutePath);
// Sets every desktop's picture to the file's address, then prints what
// each desktop holds, a line each, so the answer says what took.
QString plasmaScript(const QString &path);
QString swayCommandArgument(const QString &path); // "path" as sway reads it
// xfconf-query arguments that set every last-image property that the
// listing names, of every monitor or of the monitor named, or when it
// names none, the first workspace's of the first monitor or of that one.
QList<QStringList> xfceSetArguments(const QString &listing, const QString &path, const QString &monitor = {});

// A picture for one monitor: the monitor's name as its desktop calls it
// (an output, a RandR monitor, a Plasma screen's number).
struct MonitorPicture
{
    QString monitor;
    QString path;
};

// The script that gives each Plasma screen its own picture and prints
// what each desktop then holds, "SCREEN ADDRESS" a line.
QString plasmaScreensPicturesScript(const QList<MonitorPicture> &pictures);

// Sets a picture as the wallpaper of the session's desktop, on every
// monitor and workspace, without a shell, and reads back what the desktop
// then holds where it can be read: a desktop that did not take it is a
// failure, never "set". finished comes once, from the event loop, with the
// error empty on success.
class DesktopWallpaper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopWallpaper)

public:
    explicit DesktopWallpaper(QObject *parent = nullptr);
    void set(const QString &path);
    // Each monitor its own picture. GNOME, which shows one picture on all
    // monitors, gets one drawn of them as the monitors stand (rects, in the
    // pictures' order), spanned; the other such desktops refuse.
    void setEach(const QList<MonitorPicture> &pictures, const QList<QRect> &rects = {});

signals:
    void finished(const QString &path, const QString &error);

private:
    void run(const QString &program, const QStringList &arguments, std::function<void(const QString &output)> then);
    void done(const QString &error);
    // gsettings set, then get: the value must be what was set.
    void setGSetting(const QString &schema, const QString &key, const QString &value, std::function<void()> then);
    void setOnPlasma(const QString &absolute);
    void setOnXfce(const QString &absolute);
    // Each xfconf-query call, then its property read back: it must hold
    // the value paired with the call.
    void setXfconfProperties(QList<std::pair<QStringList, QString>> calls);
    void setOnLxqt(const QString &absolute);
    // feh and xwallpaper paint the root window: not where a desktop that
    // draws its own window would show it.
    void setOnTheRootWindow(const QString &program, const QStringList &arguments);

    QString m_path;
    QStringList m_setPaths;                           // each monitor's, when set one by one
    QList<std::pair<QStringList, QString>> m_pending; // xfconf-query calls still to make, with what they set
};
