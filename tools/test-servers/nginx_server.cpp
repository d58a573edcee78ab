/*
 * Writes an nginx configuration from a list of sites, runs nginx on it as a child process and
 * reads its logs back. start() joins one server block per site into nginx.conf under the temporary
 * prefix, launches the process, then polls the ports until they connect. The log readers open
 * files under that same prefix, so they depend on a start() with logging on. stop() ends the
 * process, and the destructor calls it.
 */
#include "nginx_server.h"

#include <csignal>

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {

// Readiness is a completed TCP connect. The kernel finishes it once a listening socket exists, and
// the probe closes without sending anything, so an ssl port needs no handshake here.
bool accepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool up = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return up;
}

QString serverBlock(const NginxSite &site)
{
    QString block = QStringLiteral("    server {\n        listen 127.0.0.1:%1%2%3;\n")
                        .arg(site.port)
                        .arg(site.certificate.isEmpty() ? QString() : QStringLiteral(" ssl"))
                        .arg(site.http2 ? QStringLiteral(" http2") : QString());
    if (!site.certificate.isEmpty())
        block += QStringLiteral("        ssl_certificate %1;\n        ssl_certificate_key %2;\n")
                     .arg(site.certificate, site.key);
    if (!site.root.isEmpty()) {
        // The empty types maps switch off the lookup by file extension, so default_type applies
        // and a path such as /wallpaper/1000 is served as HTML.
        block += QStringLiteral(R"(        root %1;
        location /random/ {
            types { }
            default_type "text/html; charset=utf-8";
            try_files /listing.html =404;
        }
        location /wallpaper/ {
            types { }
            default_type "text/html; charset=utf-8";
        }
        location /images/ {
            types { image/png png; }
        }
)")
                     .arg(site.root);
    }
    // Appended after the arg() calls, so a percent sign in the directives stays as written. The
    // text must be complete nginx syntax, semicolons included.
    block += site.directives;
    block += QStringLiteral("    }\n");
    return block;
}

} // namespace

NginxServer::~NginxServer()
{
    stop();
}

void NginxServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM first, then SIGKILL if five seconds were not enough. The last wait reaps a killed
    // process and returns at once when it has already finished.
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished();
}

bool NginxServer::start(const QList<NginxSite> &sites, bool accessLog)
{
    const QString prefix = m_prefix.path();
    QDir().mkpath(prefix + QStringLiteral("/temp"));
    // "daemon off" keeps nginx the direct child of m_process; a daemon would fork away and
    // terminate() would no longer reach it. The three-argument arg() fills all places in one pass,
    // so text in the prefix is never taken for a place marker.
    QString config =
        QStringLiteral(R"(daemon off;
master_process off;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 64; }
http {
    log_format murovia '$scheme $server_port $server_protocol $status $request_uri';
    log_format murovia_connections '$server_port $connection $request_uri';
    access_log %2;
    access_log %3;
    client_body_temp_path %1/temp/body;
    proxy_temp_path %1/temp/proxy;
    fastcgi_temp_path %1/temp/fastcgi;
    uwsgi_temp_path %1/temp/uwsgi;
    scgi_temp_path %1/temp/scgi;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 60s;
    keepalive_requests 100000;
)")
            .arg(prefix, accessLog ? prefix + QStringLiteral("/access.log murovia") : QStringLiteral("off"),
                 accessLog ? prefix + QStringLiteral("/connections.log murovia_connections") : QStringLiteral("off"));
    for (const NginxSite &site : sites)
        config += serverBlock(site);
    config += QStringLiteral("}\n");

    QFile file(prefix + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write the nginx configuration");
        return false;
    }
    file.close();

    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // However we end, nginx ends with us.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(QStringLiteral("/usr/sbin/nginx"),
                    {QStringLiteral("-p"), prefix, QStringLiteral("-c"), file.fileName(), QStringLiteral("-e"),
                     prefix + QStringLiteral("/error.log")});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("nginx did not start (scripts/install-deps installs nginx-light)");
        return false;
    }
    // nginx says nothing when it is ready: it is once every port accepts.
    const QDeadlineTimer deadline(10000);
    // The deadline is shared: if the first site takes 4 of the 10 seconds, the others have 6 left
    // between them.
    for (const NginxSite &site : sites) {
        while (!accepts(site.port)) {
            if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
                QFile log(prefix + QStringLiteral("/error.log"));
                m_error = QStringLiteral("nginx is not answering on 127.0.0.1:%1: ").arg(site.port)
                    + (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).trimmed() : QString());
                return false;
            }
            QThread::msleep(10);
        }
    }
    return true;
}

QStringList NginxServer::accessLog() const
{
    return logLines(QStringLiteral("access.log"));
}

QStringList NginxServer::connectionLog() const
{
    return logLines(QStringLiteral("connections.log"));
}

QStringList NginxServer::logLines(const QString &name) const
{
    QFile log(m_prefix.filePath(name));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Log lines end with a newline, so without SkipEmptyParts the list would gain an empty last
    // entry.
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}
