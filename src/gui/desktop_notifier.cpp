/*
 * Sends notifications over the session bus and carries out the action the user picks. The
 * constructor subscribes to the service's signals and asks what it can do. notify() sends without
 * waiting, and the reply brings the id under which m_shown keeps the folder, picture and command.
 * onActionInvoked() looks that id up, and onClosed() forgets it. Outcomes of setting wallpapers
 * come back through notify() as new notifications.
 */
#include "gui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QVariantMap>

#include "common/shown_text.h"
#include "desktop/desktop_wallpaper.h"

const QString DesktopNotifier::Service = QStringLiteral("org.freedesktop.Notifications");
const QString DesktopNotifier::Path = QStringLiteral("/org/freedesktop/Notifications");
const QString DesktopNotifier::Interface = QStringLiteral("org.freedesktop.Notifications");

namespace {

const QString OpenFolder = QStringLiteral("open-folder");
// What a click on the notification itself invokes.
const QString DefaultAction = QStringLiteral("default");
// These keys go out in notify() and come back in onActionInvoked(), so both must use the same
// ones; the user sees the labels.
const QString SetWallpaper = QStringLiteral("set-wallpaper");
const QString EachMonitor = QStringLiteral("each-monitor");

// Without an address libdbus would try to start a bus of its own
// (autolaunch); a desktop session always names one or has the socket.
bool sessionBusNamed()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Without the empty test, an unset variable would make this look for /bus at the root.
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent)
    , m_wallpaper(new DesktopWallpaper(this))
{
    // What a desktop could not take is told the way the run was.
    connect(m_wallpaper, &DesktopWallpaper::finished, this, [this](const QString &, const QString &error) {
        // Success is not told here. The empty folder leaves the error notification without
        // actions.
        if (!error.isEmpty())
            notify(QStringLiteral("Murovia Downloader"), QStringLiteral("Could not set the wallpaper: ") + error,
                   QString());
    });
    // Must come before sessionBus(), which is what opens the connection. Returning here leaves
    // m_connected false, and notify() then does nothing.
    if (!sessionBusNamed())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_connected = bus.isConnected();
    if (!m_connected)
        return;
    // The empty service name takes signals from any sender, so the slots rely on the id. SLOT() is
    // matched at run time: a changed slot signature still compiles but no longer connects.
    bus.connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
    // Markup is assumed until the server says it reads none.
    const QDBusMessage capabilities =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(capabilities), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        // A failed reply leaves m_markup true, so bodies stay escaped: "a < b" is sent as "a &lt;
        // b".
        if (reply.isValid())
            m_markup = reply.value().contains(QStringLiteral("body-markup"));
    });
}

void DesktopNotifier::notify(const QString &summary, const QString &body, const QString &folder, const QString &picture,
                             const QStringList &eachMonitor)
{
    if (!m_connected)
        return;
    // A flat list of key and label pairs: a folder alone gives four strings, two for the click on
    // the notification and two for the button.
    QStringList actions;
    if (!folder.isEmpty())
        actions << DefaultAction << QStringLiteral("Open folder") << OpenFolder << QStringLiteral("Open folder");
    if (!picture.isEmpty())
        actions << SetWallpaper << QStringLiteral("Set as wallpaper");
    if (!eachMonitor.isEmpty())
        actions << EachMonitor << QStringLiteral("A wallpaper for each monitor");
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    const QVariantMap hints {{QStringLiteral("desktop-entry"), QStringLiteral("org.murovia.downloader")}};
    // The body may hold a site's words; a server that reads markup must
    // not find any of theirs.
    const QString shownBody = m_markup ? shownText(body).toHtmlEscaped() : shownText(body);
    // The order and types must match the Notify signature: 0u goes out as unsigned, a plain 0
    // would not. Zero asks for a new notification instead of replacing one, and -1 leaves the
    // display time to the server.
    call << QStringLiteral("Murovia Downloader") << 0u << QStringLiteral("murovia-downloader") << summary << shownBody
         << actions << hints << -1;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // The id is known only now, so the lambda carries copies of what the actions will need.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder, picture, eachMonitor] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isValid()) // no service: nothing to say
            m_shown.insert(reply.value(), {folder, picture, eachMonitor});
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    const auto shown = m_shown.constFind(id);
    if (shown == m_shown.cend())
        return; // another program's notification
    // Each branch also checks that its data is there, so an action that was not offered for this
    // notification does nothing.
    if ((action == OpenFolder || action == DefaultAction) && !shown->folder.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(shown->folder));
    else if (action == SetWallpaper && !shown->picture.isEmpty())
        m_wallpaper->set(shown->picture);
    else if (action == EachMonitor && !shown->eachMonitor.isEmpty())
        runEachMonitor(shown->eachMonitor, shown->folder);
}

// The command must not be empty, since first() needs an element; onActionInvoked() checks that.
void DesktopNotifier::runEachMonitor(const QStringList &command, const QString &folder)
{
    // The run without a window does it all; its last lines say how it went.
    auto *process = new QProcess(this);
    // Merged channels would send the error lines to standard output and leave
    // readAllStandardError() empty.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    auto tell = [this, process, folder](const QString &fallback) {
        process->deleteLater();
        QStringList said;
        // Only lines with a known beginning are told, in their order; the fallback is used when
        // none match. The prefix is tested before trimming, so an indented line does not count.
        for (const QString &line : QString::fromLocal8Bit(process->readAllStandardError()).split(u'\n')) {
            if (line.startsWith(QLatin1String("Wallpaper set on ")) || line.startsWith(QLatin1String("Could not "))
                || line.startsWith(QLatin1String("murovia-downloader: ")))
                said.append(line.trimmed());
        }
        notify(QStringLiteral("Murovia Downloader"), said.isEmpty() ? fallback : said.join(u'\n'), folder);
    };
    connect(process, &QProcess::errorOccurred, this, [process, tell](QProcess::ProcessError error) {
        // A process that fails to start never emits finished, so it is told here. Other errors are
        // left out, as a crash also emits finished and would be told twice.
        if (error == QProcess::FailedToStart)
            tell(QStringLiteral("Could not start %1").arg(process->program()));
    });
    connect(process, &QProcess::finished, this, [tell](int code, QProcess::ExitStatus) {
        tell(code == 0 ? QStringLiteral("A wallpaper is set on each monitor")
                       : QStringLiteral("Could not set a wallpaper on each monitor"));
    });
    // Started after the connections, since a failure may be reported from within start(). The
    // arguments go as a list without a shell, so spaces in them need no quoting.
    process->start(command.first(), command.mid(1));
}

void DesktopNotifier::onClosed(uint id, uint)
{
    // Ids of other programs' notifications arrive here too; removing one that is not in the hash
    // changes nothing.
    m_shown.remove(id);
}
