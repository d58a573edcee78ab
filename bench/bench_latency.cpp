// Whole runs at a real round-trip time: nginx behind a relay that holds
// every piece of data for half the round trip each way, in a network
// namespace of the benchmark's own (this kernel has no netem). Ours, run
// from the command line, against one sequential curl making the same
// requests and against the tools that fetch several at once: curl
// --parallel, wget2 and aria2c.
#include <cstdio>
#include <functional>
#include <vector>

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
#include "peers.h"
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

// At the default number at once, or at parallel.
double runOurs(const Site &site, int n, int parallel = 0)
{
    QTemporaryDir folder;
    QStringList command = ourCommand(site.address(), n, folder.path());
    if (parallel > 0)
        command += {QStringLiteral("--parallel"), QString::number(parallel)};
    const double seconds = measuredRun(command, {}, QStringLiteral("our run")).seconds;
    if (savedWallpapers(folder.path()) != n)
        std::exit(2);
    syncEverything();
    return seconds;
}

void compareAt(int n, int roundTripMs, int runs)
{
    Site site;
    site.start(n + 1, roundTripMs);
    runOurs(site, n); // warms the caches
    const QStringList urls = site.requests(n);
    std::vector<Side> sides {
        {QStringLiteral("ours"), [&] { return runOurs(site, n); }},
        {QStringLiteral("one curl"), [&] { return Peers::curlSequential(urls, n); }, 0.70},
        {QStringLiteral("curl --parallel --parallel-max 4"), [&] { return Peers::curlParallel(urls, n, 4); }},
        {QStringLiteral("wget2 (5 threads)"), [&] { return Peers::wget2(urls, n); }, 1.0},
        {QStringLiteral("aria2c -j5"), [&] { return Peers::aria2(urls, n); }, 1.0},
        // At wget2's five connections, and beyond.
        {QStringLiteral("ours with --parallel 5"), [&] { return runOurs(site, n, 5); }},
        {QStringLiteral("ours with --parallel 8"), [&] { return runOurs(site, n, 8); }},
    };
    takeTurns(sides, runs);
    const QString label = QStringLiteral("%1 × 300 KB at %2 ms round trip").arg(n).arg(roundTripMs);
    printAgainstOurs(label, sides);

    // At equal connections: what is left over wget2 should be no more than
    // the two round trips ours needs before its first image (the listing,
    // then a page), where wget2's list names every image from the start.
    auto medianOf = [&sides](const QString &name) {
        for (const Side &side : sides)
            if (side.name == name)
                return median(side.seconds);
        std::exit(2);
    };
    const double five = medianOf(QStringLiteral("ours with --parallel 5"));
    const double wget2 = medianOf(QStringLiteral("wget2 (5 threads)"));
    const double twoRoundTrips = 2 * roundTripMs / 1000.0;
    auto seconds = [](double s) { return QStringLiteral("%1 s").arg(s, 0, 'f', 3); };
    auto ratio = [](double r) { return QStringLiteral("%1×").arg(r, 0, 'f', 2); };
    printRow(QStringLiteral("nginx, %1, ours with --parallel 5 vs wget2 (5 threads), at equal connections").arg(label),
             seconds(five), QStringLiteral("wget2 (5 threads): ") + seconds(wget2), ratio(five / wget2),
             QStringLiteral("≤ 1.00×"), five <= wget2);
    printRow(QStringLiteral("nginx, %1, what ours with --parallel 5 takes over wget2, vs the two round trips before "
                            "its first image")
                 .arg(label),
             seconds(five - wget2), QStringLiteral("two round trips: ") + seconds(twoRoundTrips),
             ratio((five - wget2) / twoRoundTrips), QStringLiteral("≤ 1.00×"), five - wget2 <= twoRoundTrips);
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
