// Peak memory and CPU while GNOME's picture of two 4K monitors is drawn
// from pictures a site chose: one of an odd shape (30000 x 1000) and one
// of the largest size Qt's reader takes, against two of the monitors' own
// size. Each composition runs in a fresh child process, so each peak is
// its own.
#include <cstdio>

#include <sys/resource.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "bench_support.h"
#include "desktop/spanned_picture.h"

namespace {

QString writePicture(const QString &path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image.save(path, "PNG") ? path : QString();
}

// The child: draws the picture of two 3840 x 2160 monitors side by side
// from the picture at path, twice, prints its peak RSS and CPU seconds.
int composeOnce(int argc, char *argv[], const QString &path)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString left = path;
    const QString right = path;
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const QString error = composeSpannedPicture({{QRect(0, 0, 3840, 2160), left}, {QRect(3840, 0, 3840, 2160), right}},
                                                dir.filePath("spanned.png"));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "composing failed: %s\n", qPrintable(error));
        return 1;
    }
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    std::printf("%.1f %.2f\n", peakRssMegabytes(),
                seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime)
                    - seconds(before.ru_stime));
    return 0;
}

std::pair<double, double> ofChild(const QString &picture)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--compose"), picture, QStringLiteral("-platform"), QStringLiteral("offscreen")});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "spanned: composing from %s did not work\n", qPrintable(picture));
        std::exit(2);
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    return {figures.value(0).toDouble(), figures.value(1).toDouble()};
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 3 && QByteArray(argv[1]) == "--compose")
        return composeOnce(argc, argv, QString::fromLocal8Bit(argv[2]));
    // Drawn offscreen, as the program draws it from a run without a window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    // Made here, so no child's peak counts them.
    const QString own = writePicture(dir.filePath("own.png"), QSize(3840, 2160));
    const int runs = 5;
    for (const QSize odd : {QSize(30000, 1000), QSize(8192, 4096)}) {
        const QString picture = writePicture(dir.filePath("odd.png"), odd);
        std::vector<double> oddPeak, oddCpu, ownPeak, ownCpu;
        for (int run = 0; run < runs; ++run) {
            const auto [peak, cpu] = ofChild(picture);
            oddPeak.push_back(peak);
            oddCpu.push_back(cpu);
            const auto [ownP, ownC] = ofChild(own);
            ownPeak.push_back(ownP);
            ownCpu.push_back(ownC);
        }
        printRow(QStringLiteral("GNOME's picture of two 4K monitors from two %1x%2 pictures, peak RSS")
                     .arg(odd.width())
                     .arg(odd.height()),
                 QStringLiteral("%1 MB").arg(median(oddPeak), 0, 'f', 1),
                 QStringLiteral("from 3840x2160 ones: %1 MB").arg(median(ownPeak), 0, 'f', 1),
                 QStringLiteral("%1x").arg(median(oddPeak) / median(ownPeak), 0, 'f', 2), QStringLiteral("< 300 MB"),
                 median(oddPeak) < 300);
        printRow(QStringLiteral("the same, CPU"), QStringLiteral("%1 s").arg(median(oddCpu), 0, 'f', 2),
                 QStringLiteral("from 3840x2160 ones: %1 s").arg(median(ownCpu), 0, 'f', 2),
                 QStringLiteral("%1x").arg(median(oddCpu) / median(ownCpu), 0, 'f', 2));
    }
    return 0;
}
