// Time from process start to the first painted frame: the program against
// the smallest Qt Widgets program showing an empty window of the same size.
#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QProcess>

#include "bench_support.h"

namespace {

struct Frame
{
    double seconds = 0;
    QStringList size;
};

qint64 monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

Frame timeToFirstFrame(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 started = monotonicNanoseconds();
    process.start(QCoreApplication::applicationDirPath() + u'/' + program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "start-up: %s did not show its window\n", qPrintable(program));
        std::exit(2);
    }
    const QStringList fields = QString::fromLatin1(process.readAllStandardOutput()).simplified().split(u' ');
    if (fields.size() != 3) {
        std::fprintf(stderr, "start-up: %s did not report its first frame\n", qPrintable(program));
        std::exit(2);
    }
    return {double(fields[0].toLongLong() - started) / 1e9, fields.mid(1)};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = qMax(5, argc > 1 ? atoi(argv[1]) : 11);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // A first start fills the disk cache and tells the window's size.
    const QStringList size = timeToFirstFrame(QStringLiteral("startup_window"), {}).size;
    timeToFirstFrame(QStringLiteral("startup_minimal"), size);
    std::vector<double> ours, minimal;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            ours.push_back(timeToFirstFrame(QStringLiteral("startup_window"), {}).seconds);
            minimal.push_back(timeToFirstFrame(QStringLiteral("startup_minimal"), size).seconds);
        } else {
            minimal.push_back(timeToFirstFrame(QStringLiteral("startup_minimal"), size).seconds);
            ours.push_back(timeToFirstFrame(QStringLiteral("startup_window"), {}).seconds);
        }
    }
    const double ratio = median(ours) / median(minimal);
    printRow(QStringLiteral("start-up to the first painted frame (%1 × %2)").arg(size[0], size[1]),
             QStringLiteral("%1 ms").arg(median(ours) * 1e3, 0, 'f', 0),
             QStringLiteral("empty Qt window: %1 ms").arg(median(minimal) * 1e3, 0, 'f', 0),
             QStringLiteral("%1×").arg(ratio, 0, 'f', 2), QStringLiteral("≤ 1.3×"), ratio <= 1.3);
    return 0;
}
