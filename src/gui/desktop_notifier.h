#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class DesktopWallpaper;

// Desktop notifications through the freedesktop notification service on
// the session bus, with an "Open folder" action that opens the folder in
// the desktop's file manager (a click on the notification does too) and,
// when there is a picture, "Set as wallpaper", and when there is more than
// one monitor, "A wallpaper for each monitor", which runs the program for
// that and tells its outcome in another notification. Without a bus or a
// service nothing happens.
class DesktopNotifier final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopNotifier)

public:
    static const QString Service;
    static const QString Path;
    static const QString Interface;

    explicit DesktopNotifier(QObject *parent = nullptr);

    // Returns at once; the service answers later, if at all.
    // eachMonitor: the program and its arguments for a wallpaper on each
    // monitor; empty for no such action.
    void notify(const QString &summary, const QString &body, const QString &folder, const QString &picture = {},
                const QStringList &eachMonitor = {});

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    struct Shown
    {
        QString folder;
        QString picture;
        QStringList eachMonitor;
    };
    void runEachMonitor(const QStringList &command, const QString &folder);
    bool m_connected = false;
    bool m_markup = true;       // the server reads markup in the body
    QHash<uint, Shown> m_shown; // notifications on screen, with what their actions open
    DesktopWallpaper *m_wallpaper;
};
