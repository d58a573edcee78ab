#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A private session bus: dbus-daemon with its config and socket in a
// temporary folder, stopped by its PID.
class SessionBus
{
public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    bool start();
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};
