// Whole runs at a real round-trip time: nginx behind a relay that holds
// every piece of data for half the round trip each way, in a network
// namespace of the benchmark's own (this kernel has no netem). Ours, run
// from the command line, against one sequential curl making the same
// requests and against aria2c fetching them five at a time.
#include <cstdio>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench_support.h"
#include "static_site.h"
#include "free_port.h"

namespace {

constexpr qint64 ImageBytes = 300 << 10;

// A new network namespace has its loopback down.
bool loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        ::close(fd);
    return up;
}

// The static site behind a relay that holds data for half the round trip
// each way; its pages name the relay.
struct Site
{
    StaticSite site;
    QProcess relay;

    ~Site()
    {
        relay.kill();
        relay.waitForFinished();
    }

    void start(int wallpapers, int roundTripMs)
    {
        const quint16 relayPort = freeLoopbackPort();
        if (relayPort == 0)
            std::exit(2);
        site.start(wallpapers, ImageBytes, nullptr, relayPort);
        relay.start(QStringLiteral(MUROVIA_RELAY_PATH),
                    {QString::number(relayPort), QString::number(site.port), QString::number(roundTripMs / 2)});
        if (!relay.waitForReadyRead(5000) || !relay.readLine().startsWith("ready")) {
            std::fprintf(stderr, "the relay did not start\n");
            std::exit(2);
        }
    }

    const SiteAddress &address() const { return site.address; }
    QStringList requests(int n) const { return site.requests(n); }
};

void writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        std::exit(2);
}

double runOurs(const Site &site, int n)
{
    QTemporaryDir folder;
    const double seconds =
        measuredRun(ourCommand(site.address(), n, folder.path()), {}, QStringLiteral("our run")).seconds;
    if (savedWallpapers(folder.path()) != n)
        std::exit(2);
    return seconds;
}

// One plain `curl -K`: every request in turn, over one connection.
double runCurl(const Site &site, int n)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("images"));
    QDir().mkpath(folder);
    const QString config = writeCurlConfig(dir, site.requests(n), folder);
    const double seconds = timedRun(QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("-K"), config},
                                    QStringLiteral("curl"));
    if (savedWallpapers(folder) != n)
        std::exit(2);
    return seconds;
}

// aria2c with five downloads at a time: it need not read a page before
// fetching its image, as the list names both.
double runAria(const Site &site, int n)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("images"));
    QString input;
    for (const QString &url : site.requests(n)) {
        const bool image = url.contains(QLatin1String("/images/"));
        input += QStringLiteral("%1\n  dir=%2\n  out=%3\n")
                     .arg(url, image ? folder : dir.filePath(QStringLiteral("pages")),
                          image ? url.section(u'/', -1) : QString::number(qHash(url)));
    }
    const QString list = dir.filePath(QStringLiteral("aria2.txt"));
    writeFile(list, input);
    const double seconds = timedRun(QStringLiteral("aria2c"),
                                    {QStringLiteral("-q"), QStringLiteral("-j5"),
                                     QStringLiteral("--file-allocation=none"), QStringLiteral("--allow-overwrite=true"),
                                     QStringLiteral("--auto-file-renaming=false"), QStringLiteral("-i"), list},
                                    QStringLiteral("aria2c"));
    if (savedWallpapers(folder) != n)
        std::exit(2);
    return seconds;
}

void compareAt(int n, int roundTripMs, int runs)
{
    Site site;
    site.start(n + 1, roundTripMs);
    runOurs(site, n); // warms the caches
    std::vector<double> ours, curl, aria;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((run + turn) % 3) {
            case 0:
                ours.push_back(runOurs(site, n));
                break;
            case 1:
                curl.push_back(runCurl(site, n));
                break;
            case 2:
                aria.push_back(runAria(site, n));
                break;
            }
        }
    }
    auto seconds = [](double s) { return QStringLiteral("%1 s").arg(s, 0, 'f', 3); };
    auto ratio = [](double r) { return QStringLiteral("%1×").arg(r, 0, 'f', 2); };
    const QString label = QStringLiteral("%1 × 300 KB at %2 ms round trip").arg(n).arg(roundTripMs);
    const double vsCurl = median(ours) / median(curl);
    printRow(QStringLiteral("nginx, %1, vs one curl").arg(label), seconds(median(ours)),
             QStringLiteral("one curl: ") + seconds(median(curl)), ratio(vsCurl), QStringLiteral("≤ 0.70×"),
             vsCurl <= 0.70);
    printRow(QStringLiteral("nginx, %1, vs aria2c -j5").arg(label), seconds(median(ours)),
             QStringLiteral("aria2c -j5: ") + seconds(median(aria)), ratio(median(ours) / median(aria)));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2 || qstrcmp(argv[1], "--inside") != 0) {
        // Again, in a network namespace of its own, which takes root.
        std::vector<char *> args {const_cast<char *>("unshare"), const_cast<char *>("-n"), argv[0],
                                  const_cast<char *>("--inside")};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("unshare", args.data());
        std::perror("bench_latency: unshare");
        return 2;
    }
    QCoreApplication app(argc, argv);
    if (!loopbackUp()) {
        std::perror("bench_latency: the namespace's loopback");
        return 2;
    }
    const int runs = qMax(5, argc > 2 ? atoi(argv[2]) : 5);
    compareAt(24, 20, runs);
    compareAt(96, 100, runs);
    return 0;
}
