// Whole runs against a real web server: nginx serving a static copy of the
// demo site, against one curl process and one wget process making exactly
// the same requests over one connection. Ours is the program run from the
// command line, as a script runs it; every side's time includes its start
// and ends with every file saved, ours durable.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include "bench_support.h"
#include "peers.h"
#include "static_site.h"
#include "test_certificates.h"

namespace {

using Site = StaticSite;

// Without sync, every sync of ours is a call that does nothing.
ChildRun runOurs(const Site &site, int n, bool sync = true)
{
    QTemporaryDir folder;
    const ChildRun run =
        measuredRun(ourCommand(site.address, n, folder.path()),
                    sync ? QStringList() : QStringList {QStringLiteral("LD_PRELOAD=" MUROVIA_NO_SYNC_PATH)},
                    QStringLiteral("our run of %1 pictures").arg(n));
    if (savedWallpapers(folder.path()) != n) {
        std::fprintf(stderr, "our run did not save %d wallpapers\n", n);
        std::exit(2);
    }
    return run;
}

QString secondsText(double s)
{
    return QStringLiteral("%1 s").arg(s, 0, 'f', 3);
}

QString ratioText(double r)
{
    return QStringLiteral("%1×").arg(r, 0, 'f', 2);
}

// Ours, made durable, then synced and deleted outside the timing as every
// peer is.
double timedOurs(const Site &site, int n, bool sync = true, double *cpu = nullptr)
{
    const ChildRun run = runOurs(site, n, sync);
    if (cpu)
        *cpu = run.cpuSeconds;
    syncEverything();
    return run.seconds;
}

// What the peers' targets are for one size of run.
struct Targets
{
    double oneCurl = 0;
    double durableCurl = 0;
    double parallelPeers = 0; // curl --parallel --parallel-max 4 and wget2
    double writeThrough = 0;  // the disk's, for the same bytes
};

// One size: ours, ours without any sync, and each peer take turns.
void compareWholeRuns(const Site &site, int n, qint64 imageBytes, const QString &label, Targets targets, int runs)
{
    timedOurs(site, n); // warms the server's page cache and ours
    const QStringList urls = site.requests(n);
    std::vector<Side> sides {
        {QStringLiteral("ours"), [&] { return timedOurs(site, n); }},
        {QStringLiteral("ours without any sync"), [&] { return timedOurs(site, n, false); }},
        {QStringLiteral("one curl"), [&] { return Peers::curlSequential(urls, n); }, targets.oneCurl},
        {QStringLiteral("one curl && sync -f (as durable)"), [&] { return Peers::curlSequential(urls, n, true); },
         targets.durableCurl},
        {QStringLiteral("curl --parallel --parallel-max 4"), [&] { return Peers::curlParallel(urls, n, 4); },
         targets.parallelPeers},
        {QStringLiteral("wget -i"), [&] { return Peers::wget(urls, n); }},
        {QStringLiteral("wget2 (5 threads)"), [&] { return Peers::wget2(urls, n); }, targets.parallelPeers},
        {QStringLiteral("one curl to /dev/null (the network's floor)"), [&] { return Peers::curlToNull(urls); }},
        {QStringLiteral("the disk's write-through of the same bytes (dd conv=fdatasync)"),
         [&] { return Peers::diskWriteThrough(imageBytes * n); }, targets.writeThrough},
    };
    takeTurns(sides, runs);
    printAgainstOurs(QStringLiteral("%1, %2 requests").arg(label).arg(1 + 2 * n), sides);
}

// CPU of a long run of small files: ours against one curl's, and ours
// without any sync, which shows what durability costs on this file system.
void compareCpu(const Site &site, int n, const QString &label, double target, int runs)
{
    const QStringList urls = site.requests(n);
    std::vector<double> ours, unsynced, curl;
    for (int run = 0; run < runs; ++run) {
        double cpu = 0;
        timedOurs(site, n, true, &cpu);
        ours.push_back(cpu);
        timedOurs(site, n, false, &cpu);
        unsynced.push_back(cpu);
        Peers::curlSequential(urls, n, false, &cpu);
        curl.push_back(cpu);
    }
    const double ratio = median(ours) / median(curl);
    printRow(QStringLiteral("nginx, %1, CPU (user + system), vs one curl's").arg(label), secondsText(median(ours)),
             QStringLiteral("one curl: ") + secondsText(median(curl)), ratioText(ratio),
             QStringLiteral("≤ %1×").arg(target, 0, 'f', 2), ratio <= target);
    printRow(QStringLiteral("nginx, %1, CPU without any sync, vs one curl's").arg(label), secondsText(median(unsynced)),
             QStringLiteral("one curl: ") + secondsText(median(curl)), ratioText(median(unsynced) / median(curl)));
}

// A journaled ext4 of its own on a loop device, as most desktops' file
// systems are: while it is mounted, every temporary folder, ours and the
// peers', is made on it. Needs root, as the latency rows do.
class JournaledScratch
{
public:
    JournaledScratch() = default;
    JournaledScratch(const JournaledScratch &) = delete;
    JournaledScratch &operator=(const JournaledScratch &) = delete;
    ~JournaledScratch()
    {
        if (!m_mounted)
            return;
        syncEverything();
        QProcess::execute(QStringLiteral("umount"), {m_mountPoint});
        qputenv("TMPDIR", m_oldTmp);
        if (m_oldTmp.isEmpty())
            qunsetenv("TMPDIR");
    }

    // Why not, when it cannot be had.
    QString mount()
    {
        const QString image = m_dir.filePath(QStringLiteral("ext4.img"));
        m_mountPoint = m_dir.filePath(QStringLiteral("mounted"));
        QFile file(image);
        if (!QDir().mkpath(m_mountPoint) || !file.open(QIODevice::WriteOnly) || !file.resize(qint64(3) << 30))
            return QStringLiteral("no room for an image");
        file.close();
        // Its tables made now, so no background initialisation runs during
        // the timing.
        if (QProcess::execute(QStringLiteral("mkfs.ext4"),
                              {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-E"),
                               QStringLiteral("lazy_itable_init=0,lazy_journal_init=0"), image})
            != 0)
            return QStringLiteral("mkfs.ext4 failed");
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-o"), QStringLiteral("loop"), image, m_mountPoint})
            != 0)
            return QStringLiteral("mount -o loop failed (not root, or no loop device)");
        m_mounted = true;
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_mountPoint));
        return QString();
    }

private:
    QTemporaryDir m_dir;
    QString m_mountPoint;
    QByteArray m_oldTmp;
    bool m_mounted = false;
};

// Voluntary context switches of every thread, a wallpaper: each is a
// thread that waited and was woken again.
void compareSwitches(const Site &site, int n, double target, int runs, const QString &where)
{
    const QStringList urls = site.requests(n);
    std::vector<double> ours, curl;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(double(runOurs(site, n).voluntarySwitches) / n);
        syncEverything();
        long switches = 0;
        Peers::curlSequential(urls, n, false, nullptr, &switches);
        curl.push_back(double(switches) / n);
    }
    const double ratio = median(ours) / median(curl);
    printRow(
        QStringLiteral("nginx, %1 × 20 KB%2, voluntary context switches a wallpaper, all threads").arg(n).arg(where),
        QString::number(median(ours), 'f', 1), QStringLiteral("one curl: ") + QString::number(median(curl), 'f', 1),
        ratioText(ratio), QStringLiteral("≤ %1×").arg(target, 0, 'f', 2), ratio <= target);
}

// The CPU of a long run, the whole runs of a middling one and its context
// switches, with every side's folder on the journaled ext4.
void compareOnAJournal(const Site &many, const Site &small, int runs)
{
    JournaledScratch scratch;
    if (const QString why = scratch.mount(); !why.isEmpty()) {
        printRow(QStringLiteral("nginx, on a journaled ext4"), QStringLiteral("not measured: ") + why,
                 QStringLiteral("—"), QStringLiteral("—"));
        return;
    }
    const QString onAJournal = QStringLiteral(" on a journaled ext4 (loop device)");
    compareCpu(many, 2000, QStringLiteral("2000 × 20 KB") + onAJournal, 1.20, runs);
    compareWholeRuns(small, 500, 20 << 10, QStringLiteral("500 × 20 KB") + onAJournal, {1.30, 1.0, 1.0, 0}, runs);
    compareSwitches(small, 500, 1.0, runs, onAJournal);
}

// Another program has just written 2 GB to the same file system and not
// synced it (a file copy, a browser's cache): our run against our run
// alone. Its data is synced and deleted outside the timing.
void compareBesideAWriter(const Site &site, int n, const QString &label, double target, int runs)
{
    std::vector<double> alone, beside;
    for (int run = 0; run < runs; ++run) {
        alone.push_back(timedOurs(site, n));
        QTemporaryDir other;
        timedRun(QStringLiteral("dd"),
                 {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + other.filePath(QStringLiteral("big")),
                  QStringLiteral("bs=1M"), QStringLiteral("count=2048"), QStringLiteral("status=none")},
                 QStringLiteral("dd of 2 GB"));
        beside.push_back(runOurs(site, n).seconds);
        syncEverything();
    }
    const double ratio = median(beside) / median(alone);
    printRow(QStringLiteral("nginx, %1, right after another program wrote 2 GB unsynced").arg(label),
             secondsText(median(beside)), QStringLiteral("ours alone: ") + secondsText(median(alone)), ratioText(ratio),
             QStringLiteral("≤ %1×").arg(target, 0, 'f', 2), ratio <= target);
}

// Over TLS: ours and one curl take turns, both trusting the private CA
// through CURL_CA_BUNDLE.
void compareHttps(const Site &site, int n, const QString &label, double target, int runs)
{
    timedOurs(site, n);
    const QStringList urls = site.requests(n);
    std::vector<double> ours, curl;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((run + turn) % 2 == 0)
                ours.push_back(timedOurs(site, n));
            else
                curl.push_back(Peers::curlSequential(urls, n));
        }
    }
    const double ratio = median(ours) / median(curl);
    printRow(QStringLiteral("nginx over https (HTTP/2), %1, %2 requests, vs one curl").arg(label).arg(1 + 2 * n),
             secondsText(median(ours)), QStringLiteral("one curl: ") + secondsText(median(curl)), ratioText(ratio),
             QStringLiteral("≤ %1×").arg(target, 0, 'f', 2), ratio <= target);
}

// Calls of every thread, from strace's summary.
qint64 systemCalls(const QStringList &command)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("strace.txt"));
    measuredRun(
        QStringList {QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("-o"), out}
            + command,
        {}, QStringLiteral("strace"));
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        std::exit(2);
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.last() == "total")
            return fields.at(3).toLongLong();
    }
    std::fprintf(stderr, "no total in strace's summary\n");
    std::exit(2);
}

// Per request, as the difference between two run lengths, so start-up
// costs of either side do not count.
void compareSystemCalls(const Site &site)
{
    constexpr int Short = 10, Long = 110;
    auto ours = [&](int n) {
        QTemporaryDir folder;
        return systemCalls(ourCommand(site.address, n, folder.path()));
    };
    auto curl = [&](int n) {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("images"));
        QDir().mkpath(folder);
        return systemCalls({QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-K"),
                            writeCurlConfig(dir, site.requests(n), folder)});
    };
    const double requests = 2.0 * (Long - Short);
    const double perOurs = double(ours(Long) - ours(Short)) / requests;
    const double perCurl = double(curl(Long) - curl(Short)) / requests;
    printRow(QStringLiteral("nginx, system calls per request, all threads"), QString::number(perOurs, 'f', 1),
             QStringLiteral("one curl: ") + QString::number(perCurl, 'f', 1), ratioText(perOurs / perCurl));
}

void compareLengths(const Site &site, int runs)
{
    std::vector<double> per100, per1000, rss10, rss1000;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((run + turn) % 3) {
            case 0:
                per100.push_back(runOurs(site, 100).seconds / 100);
                break;
            case 1: {
                const ChildRun r = runOurs(site, 1000);
                per1000.push_back(r.seconds / 1000);
                rss1000.push_back(r.peakMb);
                break;
            }
            case 2:
                rss10.push_back(runOurs(site, 10).peakMb);
                break;
            }
        }
    }
    const double ratio = median(per1000) / median(per100);
    auto ms = [](double s) { return QStringLiteral("%1 ms").arg(s * 1000, 0, 'f', 3); };
    printRow(QStringLiteral("nginx, time per wallpaper (20 KB), 1000 vs 100"), ms(median(per1000)),
             QStringLiteral("100: ") + ms(median(per100)), ratioText(ratio), QStringLiteral("≤ 1.10×"), ratio <= 1.10);
    const double growth = median(rss1000) - median(rss10);
    printRow(QStringLiteral("nginx, peak RSS of a run, 1000 vs 10 wallpapers"),
             QStringLiteral("%1 MB").arg(median(rss1000), 0, 'f', 1),
             QStringLiteral("10: %1 MB").arg(median(rss10), 0, 'f', 1),
             QStringLiteral("%1%2 MB").arg(growth >= 0 ? "+" : "").arg(growth, 0, 'f', 1), QStringLiteral("≤ +5 MB"),
             growth <= 5);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = qMax(5, argc > 1 ? atoi(argv[1]) : 5);

    Site large;
    large.start(51, 1 << 20);
    Site small;
    small.start(1001, 20 << 10);
    Site huge;
    huge.start(11, 50 << 20);
    Site many;
    many.start(2001, 20 << 10);
    compareWholeRuns(large, 50, 1 << 20, QStringLiteral("50 × 1 MB"), {1.15, 0, 0, 1.10}, runs);
    compareWholeRuns(small, 500, 20 << 10, QStringLiteral("500 × 20 KB"), {1.30, 1.0, 1.0, 0}, runs);
    compareWholeRuns(many, 2000, 20 << 10, QStringLiteral("2000 × 20 KB"), {0, 0, 1.0, 0}, runs);
    compareWholeRuns(huge, 10, 50 << 20, QStringLiteral("10 × 50 MB"), {1.15, 0, 0, 1.10}, runs);
    compareWholeRuns(small, 1, 20 << 10, QStringLiteral("1 wallpaper of 20 KB (the fixed cost)"), {1.30, 0, 0, 0},
                     runs);
    compareCpu(many, 2000, QStringLiteral("2000 × 20 KB"), 1.20, runs);
    compareOnAJournal(many, small, runs);
    compareBesideAWriter(small, 500, QStringLiteral("500 × 20 KB"), 1.30, runs);
    compareLengths(small, runs);
    compareSystemCalls(small);
    compareSwitches(small, 500, 1.0, runs, QString());

    TestCertificates certificates;
    if (!certificates.make()) {
        std::fprintf(stderr, "%s\n", qPrintable(certificates.error()));
        return 2;
    }
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(certificates.caFile()));
    Site secure;
    secure.start(1001, 20 << 10, &certificates);
    compareHttps(secure, 500, QStringLiteral("500 × 20 KB"), 1.0, runs);
    return 0;
}
