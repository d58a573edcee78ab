// --limit-rate as a user sees it: the time one large image takes at the
// rate asked, against the time its size at that rate must take.
#include <cstdio>

#include <sys/prctl.h>

#include <csignal>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "bench_support.h"

namespace {

// Starts one downloader process and returns the wall-clock seconds until it exits, so process
// start and exit count along with the transfer. A timeout, crash or non-zero exit ends the whole
// benchmark with code 2, so a failed run never enters a median.
double timedDownload(const QString &host, const QStringList &extra)
{
    QTemporaryDir folder;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // std::exit skips the destructor of process, so the kernel is asked to kill the child when
    // this program dies.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/murovia-downloader");
    QElapsedTimer clock;
    clock.start();
    process.start(program,
                  QStringList {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("-d"),
                               folder.path(), QStringLiteral("--site-host"), host}
                      + extra);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "limit-rate: the run failed\n");
        std::exit(2);
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // 4 << 20 is 4194304 bytes and Rate is 1048576 bytes a second, so expected comes to 4.00 s.
    // Rate must stay equal to the "1M" passed below.
    constexpr qint64 ImageBytes = 4 << 20;
    constexpr qint64 Rate = 1 << 20;
    DemoSiteProcess site;
    site.start({QStringLiteral("--image-bytes"), QString::number(ImageBytes)});

    std::vector<double> limited, free;
    for (int round = 0; round < 3; ++round) {
        limited.push_back(timedDownload(site.host(), {QStringLiteral("--limit-rate"), QStringLiteral("1M")}));
        free.push_back(timedDownload(site.host(), {}));
    }
    const double expected = double(ImageBytes) / double(Rate);
    // A median of 4.40 s gives 1.10 and is met. The lower bound matters too: a run that ignored
    // the limit would finish early and fall below 0.9.
    const double ratio = median(limited) / expected;
    printRow(
        QStringLiteral("--limit-rate 1M, one 4 MiB image (demo site)"),
        QStringLiteral("%1 s").arg(median(limited), 0, 'f', 2),
        QStringLiteral("4 MiB at 1 MiB/s: %1 s; unlimited: %2 s").arg(expected, 0, 'f', 2).arg(median(free), 0, 'f', 2),
        QStringLiteral("%1×").arg(ratio, 0, 'f', 2), QStringLiteral("0.9× to 1.2×"), ratio >= 0.9 && ratio <= 1.2);
    return 0;
}
