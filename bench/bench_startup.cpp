// Time from process start to the first painted frame: the program against
// the smallest Qt Widgets program showing a window of the same size, empty
// or with one label, offscreen and on an X server of our own.
#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QProcess>

#include "bench_support.h"
#include "x_server.h"

namespace {

struct Frame
{
    double seconds = 0;
    QStringList size;
};

qint64 monotonicNanoseconds()
{
    timespec now {};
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

void compareFirstFrames(const QString &where, int runs)
{
    // A first start fills the disk cache and tells the window's size.
    const QStringList size = timeToFirstFrame(QStringLiteral("startup_window"), {}).size;
    const QStringList labelled = size + QStringList {QStringLiteral("label")};
    timeToFirstFrame(QStringLiteral("startup_minimal"), size);
    timeToFirstFrame(QStringLiteral("startup_minimal"), labelled);

    // The three programs take turns, each order as often as the others.
    std::vector<double> ours, empty, label;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((run + turn) % 3) {
            case 0:
                ours.push_back(timeToFirstFrame(QStringLiteral("startup_window"), {}).seconds);
                break;
            case 1:
                empty.push_back(timeToFirstFrame(QStringLiteral("startup_minimal"), size).seconds);
                break;
            case 2:
                label.push_back(timeToFirstFrame(QStringLiteral("startup_minimal"), labelled).seconds);
                break;
            }
        }
    }
    auto ms = [](double seconds) { return QStringLiteral("%1 ms").arg(seconds * 1e3, 0, 'f', 0); };
    const double ratio = median(ours) / median(empty);
    printRow(QStringLiteral("start-up to the first painted frame (%1 × %2), %3").arg(size[0], size[1], where),
             ms(median(ours)), QStringLiteral("empty Qt window: ") + ms(median(empty)),
             QStringLiteral("%1×").arg(ratio, 0, 'f', 2), QStringLiteral("≤ 1.3×"), ratio <= 1.3);
    const double labelRatio = median(ours) / median(label);
    printRow(QStringLiteral("start-up, %1, against a window with one label").arg(where), ms(median(ours)),
             QStringLiteral("one-label Qt window: ") + ms(median(label)),
             QStringLiteral("%1×").arg(labelRatio, 0, 'f', 2), QStringLiteral("≤ 1.2×"), labelRatio <= 1.2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = qMax(5, argc > 1 ? atoi(argv[1]) : 21);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    compareFirstFrames(QStringLiteral("offscreen"), runs);
    // As a desktop shows it: an X server's round trips, its fonts.
    XServer x;
    if (!x.start()) {
        std::fprintf(stderr, "start-up: %s\n", qPrintable(x.error()));
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", x.display().toLocal8Bit());
    compareFirstFrames(QStringLiteral("on an X server"), runs);
    return 0;
}
