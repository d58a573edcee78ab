// A site that sets 50 new cookies of 4 KB with every answer: the CPU time
// a wallpaper costs must not grow with the run, nor memory without end.
#include <cstdio>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench_support.h"

namespace {

// Each run saves into a temporary folder of its own that is removed on return, so a run never
// meets the files of the one before it.
ChildRun runOnce(const QString &host, int wallpapers)
{
    QTemporaryDir folder;
    return measuredRun({QStringLiteral(MUROVIA_PROGRAM_PATH), QStringLiteral("-q"), QStringLiteral("-n"),
                        QString::number(wallpapers), QStringLiteral("-d"), folder.path(), QStringLiteral("--site-host"),
                        host},
                       {}, QStringLiteral("a run of %1 wallpapers").arg(wallpapers));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // At least three runs, so that a median means something; text that is not a number gives 0
    // from atoi and is raised to 3 as well.
    const int runs = qMax(3, argc > 1 ? atoi(argv[1]) : 3);
    DemoSiteProcess site;
    site.start({QStringLiteral("--cookie-flood"), QStringLiteral("50"), QStringLiteral("--image-bytes"),
                QStringLiteral("2048")});
    std::vector<double> small, large, smallPeak, largePeak;
    for (int run = 0; run < runs; ++run) {
        const ChildRun a = runOnce(site.host(), 100);
        const ChildRun b = runOnce(site.host(), 300);
        // Milliseconds for one wallpaper, so the two lengths compare directly: 0.2 s over 100 and
        // 0.6 s over 300 both give 2 ms, a ratio of 1.
        small.push_back(a.cpuSeconds / 100 * 1000);
        large.push_back(b.cpuSeconds / 300 * 1000);
        smallPeak.push_back(a.peakMb);
        largePeak.push_back(b.peakMb);
    }
    const double ratio = median(large) / median(small);
    printRow(QStringLiteral("cookie flood (50 new cookies of 4 KB an answer), CPU per wallpaper, 300 vs 100"),
             QStringLiteral("%1 ms").arg(median(large), 0, 'f', 2),
             QStringLiteral("100: %1 ms").arg(median(small), 0, 'f', 2), QStringLiteral("%1×").arg(ratio, 0, 'f', 2),
             QStringLiteral("≤ 1.2×"), ratio <= 1.2);
    // Peak memory is compared as it stands, not per wallpaper, because a longer run should not
    // need more: 60 MB against 64 MB prints +4 MB and passes. The plus sign is put in by hand,
    // while a negative difference brings its own minus.
    printRow(QStringLiteral("cookie flood, peak RSS, 300 vs 100 wallpapers"),
             QStringLiteral("%1 MB").arg(median(largePeak), 0, 'f', 1),
             QStringLiteral("100: %1 MB").arg(median(smallPeak), 0, 'f', 1),
             QStringLiteral("%1%2 MB")
                 .arg(median(largePeak) >= median(smallPeak) ? "+" : "")
                 .arg(median(largePeak) - median(smallPeak), 0, 'f', 1),
             QStringLiteral("≤ +5 MB"), median(largePeak) - median(smallPeak) <= 5);
    return 0;
}
