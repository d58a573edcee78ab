#pragma once

#include <sys/types.h>

#include <QString>
#include <QTemporaryDir>

// An Xvfb of our own on a free display, picked by Xvfb itself
// (-displayfd); its log lives in a temporary folder. Stopped by its PID.
class XServer
{
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Starts the server and waits until it takes clients; false (with the
    // reason in error()) when it does not within a few seconds.
    bool start();
    QString display() const { return m_display; } // ":N"
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    QString m_display;
    QString m_error;
};
