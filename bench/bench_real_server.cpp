// Whole runs against a real web server: nginx serving a static copy of the
// demo site, against one curl process and one wget process making exactly
// the same requests over one connection. Ours is the program run from the
// command line, as a script runs it; every side's time includes its start
// and ends with every file saved, ours durable.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bench_support.h"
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

QString writeList(const QTemporaryDir &dir, const QStringList &urls)
{
    const QString path = dir.filePath(QStringLiteral("requests.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write((urls.join(u'\n') + u'\n').toUtf8()) < 0)
        std::exit(2);
    return path;
}

QStringList curlCommand(const QString &config)
{
    return {QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-K"), config};
}

QStringList wgetCommand(const QString &list, const QString &folder)
{
    return {QStringLiteral("wget"),
            QStringLiteral("-q"),
            QStringLiteral("-nd"),
            QStringLiteral("-i"),
            list,
            QStringLiteral("-P"),
            folder};
}

double runTool(const QStringList &command, const QString &folder, int n, const QString &what)
{
    const double seconds = timedRun(command.first(), command.mid(1), what);
    if (savedWallpapers(folder) != n) {
        std::fprintf(stderr, "%s did not save %d wallpapers\n", qPrintable(what), n);
        std::exit(2);
    }
    return seconds;
}

// Plain `curl -K` with a config written beforehand, as a user runs it;
// with sync, followed by `sync -f` on the folder: as durable as ours.
double runCurl(const Site &site, int n, bool sync = false)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("images"));
    QDir().mkpath(folder);
    const QString config = writeCurlConfig(dir, site.requests(n), folder);
    double seconds = runTool(curlCommand(config), folder, n, QStringLiteral("curl"));
    if (sync)
        seconds += timedRun(QStringLiteral("sync"), {QStringLiteral("-f"), folder}, QStringLiteral("sync -f"));
    return seconds;
}

double runWget(const Site &site, int n)
{
    QTemporaryDir dir;
    const QString list = writeList(dir, site.requests(n));
    const QString folder = dir.filePath(QStringLiteral("out"));
    return runTool(wgetCommand(list, folder), folder, n, QStringLiteral("wget"));
}

QString secondsText(double s)
{
    return QStringLiteral("%1 s").arg(s, 0, 'f', 3);
}

QString ratioText(double r)
{
    return QStringLiteral("%1×").arg(r, 0, 'f', 2);
}

// One size: ours, ours without any sync, one curl, one curl and a sync,
// and wget take turns.
void compareWholeRuns(const Site &site, int n, const QString &label, double target, int runs, double syncTarget = 0)
{
    runOurs(site, n); // warms the server's page cache and ours
    std::vector<double> ours, noSync, curl, curlSync, wget;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 5; ++turn) {
            switch ((run + turn) % 5) {
            case 4:
                curlSync.push_back(runCurl(site, n, true));
                break;
            case 0:
                ours.push_back(runOurs(site, n).seconds);
                break;
            case 1:
                noSync.push_back(runOurs(site, n, false).seconds);
                break;
            case 2:
                curl.push_back(runCurl(site, n));
                break;
            case 3:
                wget.push_back(runWget(site, n));
                break;
            }
        }
    }
    const double ratio = median(ours) / median(curl);
    const QString targetText = QStringLiteral("≤ %1×").arg(target, 0, 'f', 2);
    printRow(QStringLiteral("nginx, %1, %2 requests, vs one curl").arg(label).arg(1 + 2 * n), secondsText(median(ours)),
             QStringLiteral("one curl: ") + secondsText(median(curl)), ratioText(ratio), targetText, ratio <= target);
    const double syncRatio = median(ours) / median(curlSync);
    if (syncTarget > 0)
        printRow(QStringLiteral("nginx, %1, vs one curl && sync -f (as durable)").arg(label), secondsText(median(ours)),
                 QStringLiteral("curl + sync: ") + secondsText(median(curlSync)), ratioText(syncRatio),
                 QStringLiteral("≤ %1×").arg(syncTarget, 0, 'f', 2), syncRatio <= syncTarget);
    else
        printRow(QStringLiteral("nginx, %1, vs one curl && sync -f (as durable)").arg(label), secondsText(median(ours)),
                 QStringLiteral("curl + sync: ") + secondsText(median(curlSync)), ratioText(syncRatio));
    printRow(QStringLiteral("nginx, %1, vs wget -i").arg(label), secondsText(median(ours)),
             QStringLiteral("wget: ") + secondsText(median(wget)), ratioText(median(ours) / median(wget)));
    printRow(QStringLiteral("nginx, %1, what durability costs").arg(label), secondsText(median(ours)),
             QStringLiteral("ours without any sync: ") + secondsText(median(noSync)),
             ratioText(median(ours) / median(noSync)));
}

// Over TLS: ours and one curl take turns, both trusting the private CA
// through CURL_CA_BUNDLE.
void compareHttps(const Site &site, int n, const QString &label, double target, int runs)
{
    runOurs(site, n);
    std::vector<double> ours, curl;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            if ((run + turn) % 2 == 0)
                ours.push_back(runOurs(site, n).seconds);
            else
                curl.push_back(runCurl(site, n));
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
        return systemCalls(curlCommand(writeCurlConfig(dir, site.requests(n), folder)));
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
    compareWholeRuns(large, 50, QStringLiteral("50 × 1 MB"), 1.15, runs);
    compareWholeRuns(small, 500, QStringLiteral("500 × 20 KB"), 1.30, runs, 1.0);
    compareWholeRuns(huge, 10, QStringLiteral("10 × 50 MB"), 1.15, runs);
    compareWholeRuns(small, 1, QStringLiteral("1 wallpaper of 20 KB (the fixed cost)"), 1.30, runs);
    compareLengths(small, runs);
    compareSystemCalls(small);

    TestCertificates certificates;
    if (!certificates.make()) {
        std::fprintf(stderr, "%s\n", qPrintable(certificates.error()));
        return 2;
    }
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(certificates.caFile()));
    Site secure;
    secure.start(1001, 20 << 10, &certificates);
    compareHttps(secure, 500, QStringLiteral("500 × 20 KB"), 1.30, runs);
    return 0;
}
