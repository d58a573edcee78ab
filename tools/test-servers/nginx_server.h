#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// One server block of the nginx below: a static copy of the demo site
// (every /random/ address answers with listing.html), over TLS when a
// certificate is given.
struct NginxSite
{
    quint16 port = 0;
    QString root;
    QString certificate; // PEM files; empty: plain http
    QString key;
    bool http2 = false;
    QString directives; // more, inside the server block (locations, returns)
};

// A real web server: nginx with its own configuration, prefix and logs in
// a temporary folder, one process (no master, so it dies with us and is
// stopped by its PID), keep-alive, on 127.0.0.1.
class NginxServer
{
public:
    NginxServer() = default;
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Starts nginx and waits until every site accepts; false, with the
    // reason in error(), when it does not within a few seconds.
    bool start(const QList<NginxSite> &sites, bool accessLog = true);
    void stop();
    QString error() const { return m_error; }

    // One line per request answered, in order: "SCHEME PORT PROTOCOL
    // STATUS URI", e.g. "https 40123 HTTP/2.0 200 /wallpaper/1000".
    QStringList accessLog() const;
    // The same requests as "PORT CONNECTION URI", CONNECTION being
    // nginx's serial number of the connection that carried it.
    QStringList connectionLog() const;

private:
    QStringList logLines(const QString &name) const;

    QTemporaryDir m_prefix;
    QProcess m_process;
    QString m_error;
};
