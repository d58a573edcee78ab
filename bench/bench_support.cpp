#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <csignal>

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void printRow(const QString &benchmark, const QString &ours, const QString &reference,
              const QString &ratio, const QString &target, bool met)
{
    std::printf("| %s | %s | %s | %s | %s | %s |\n", qPrintable(benchmark), qPrintable(ours), qPrintable(reference),
                qPrintable(ratio), qPrintable(target), met ? "met" : "MISSED");
    std::fflush(stdout);
}

void printRow(const QString &benchmark, const QString &ours, const QString &reference, const QString &ratio)
{
    std::printf("| %s | %s | %s | %s | none | — |\n", qPrintable(benchmark), qPrintable(ours), qPrintable(reference),
                qPrintable(ratio));
    std::fflush(stdout);
}

DemoSiteProcess::~DemoSiteProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

void DemoSiteProcess::start(const QStringList &arguments)
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/demo-site/murovia-demo-site");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The site goes with us however we end, even through std::exit.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(path, arguments);
    // Blocking is fine here: nothing else runs until the site is up.
    if (m_process.waitForReadyRead(10000)) {
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Listening on ")))
            m_host = line.section(u' ', 2);
    }
    if (m_host.isEmpty()) {
        std::fprintf(stderr, "the demo site did not start: %s\n", qPrintable(path));
        std::exit(2);
    }
}

QStringList DemoSiteProcess::readLines()
{
    QStringList lines;
    while (m_process.canReadLine() || m_process.waitForReadyRead(0))
        while (m_process.canReadLine())
            lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
    return lines;
}

quint16 freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    if (port == 0) {
        std::fprintf(stderr, "no free port on 127.0.0.1\n");
        std::exit(2);
    }
    return port;
}

double timedRun(const QString &program, const QStringList &arguments, const QString &what)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(what));
        std::exit(2);
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

NginxServer::~NginxServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }
}

void NginxServer::start(const QString &root, quint16 port)
{
    m_port = port;
    const QString prefix = m_prefix.path();
    QDir().mkpath(prefix + QStringLiteral("/temp"));
    const QString config = QStringLiteral(R"(daemon off;
master_process off;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 64; }
http {
    access_log off;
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
    server {
        listen 127.0.0.1:%2;
        root %3;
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
    }
}
)").arg(prefix).arg(port).arg(root);
    QFile file(prefix + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write the nginx configuration\n");
        std::exit(2);
    }
    file.close();

    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(QStringLiteral("/usr/sbin/nginx"),
                    {QStringLiteral("-p"), prefix, QStringLiteral("-c"), file.fileName(), QStringLiteral("-e"), prefix + QStringLiteral("/error.log")});
    if (!m_process.waitForStarted(10000)) {
        std::fprintf(stderr, "nginx did not start (scripts/bench installs nginx-light)\n");
        std::exit(2);
    }
    // nginx says nothing when it is ready: wait until it accepts.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        if (up)
            return;
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(25);
    }
    std::fprintf(stderr, "nginx is not answering on 127.0.0.1:%d\n", port);
    std::exit(2);
}
