/*
 * Shows desktop notifications over D-Bus and opens a folder when the user clicks one. notify sends
 * the message without waiting; the reply brings the notification's id, under which the folder is
 * kept in m_folders. The two signal handlers look up that id, one to open the folder, the other to
 * forget it. Without a session bus, notify does nothing.
 */
#include "app/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

const QString DesktopNotifier::Service = QStringLiteral("org.freedesktop.Notifications");
const QString DesktopNotifier::Path = QStringLiteral("/org/freedesktop/Notifications");
const QString DesktopNotifier::Interface = QStringLiteral("org.freedesktop.Notifications");

namespace {

const QString OpenFolder = QStringLiteral("open-folder");
// What a click on the notification itself invokes.
const QString DefaultAction = QStringLiteral("default");

// Without an address libdbus would try to start a bus of its own
// (autolaunch); a desktop session always names one or has the socket.
bool sessionBusNamed()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent)
{
    if (!sessionBusNamed())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_connected = bus.isConnected();
    if (!m_connected)
        return;
    // The empty service name accepts these signals from any sender, so the handlers must check ids
    // themselves.
    bus.connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

void DesktopNotifier::notify(const QString &summary, const QString &body, const QString &folder)
{
    if (!m_connected)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    const QVariantMap hints {{QStringLiteral("desktop-entry"), QStringLiteral("org.murovia.downloader")}};
    // 0u asks for a new notification instead of replacing one, and has to be unsigned to match the
    // call's signature. The actions are pairs of key and label; -1 leaves the time on screen to
    // the desktop.
    call << QStringLiteral("Murovia Downloader") << 0u << QStringLiteral("murovia-downloader") << summary << body
         << QStringList {DefaultAction, QStringLiteral("Open folder"), OpenFolder, QStringLiteral("Open folder")}
         << hints << -1;
    // A blocking call would freeze the window while the service answers. The watcher is a child of
    // this object, so a late reply cannot reach a deleted notifier.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isValid()) // no service: nothing to say
            m_folders.insert(reply.value(), folder);
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    const auto folder = m_folders.constFind(id);
    if (folder == m_folders.cend() || (action != OpenFolder && action != DefaultAction))
        return; // another program's notification, or another action
    QDesktopServices::openUrl(QUrl::fromLocalFile(*folder));
}

void DesktopNotifier::onClosed(uint id, uint)
{
    // A closed notification can no longer be clicked; dropping its entry keeps m_folders from
    // growing.
    m_folders.remove(id);
}
