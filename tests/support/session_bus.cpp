/*
 * Starts a dbus-daemon of its own and learns its address from the first line it prints; the
 * destructor ends it and waits for that.
 */
#include "support/session_bus.h"

#include <QFile>

bool SessionBus::start()
{
    QFile config(m_dir.filePath("session.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // The system's session bus rules; our own socket, given below.
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><include>/usr/share/dbus-1/session.conf</include></busconfig>\n");
    // Closing flushes the text to disk before the daemon opens it.
    config.close();
    m_daemon.setStandardErrorFile(m_dir.filePath("dbus-daemon.log"));
    m_daemon.start("dbus-daemon",
                   {"--config-file=" + config.fileName(), "--nofork", "--print-address=1",
                    "--address=unix:path=" + m_dir.filePath("bus")});
    if (!m_daemon.waitForStarted(5000))
        return false;
    // Output may arrive in parts, so this waits for a whole line; five silent seconds or the
    // daemon's exit end the loop.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
    m_address = QString::fromLatin1(m_daemon.readLine().trimmed());
    return !m_address.isEmpty();
}

SessionBus::~SessionBus()
{
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}
