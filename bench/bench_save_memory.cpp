// Peak memory while one generated image is saved: 512 MB against 1 MB.
// Each save runs in a fresh child process of this program, so each peak
// is its own; the demo site runs in a process of its own too.
#include <cstdio>

#include <QCoreApplication>
#include <QFileInfo>
#include "net/http_session.h"
#include <QProcess>
#include <QTemporaryDir>

#include "bench_support.h"
#include "download/file_download.h"

namespace {

// The child: saves one image from the site at host, prints its peak RSS.
int saveOnce(QCoreApplication &app, const QString &host, qint64 bytes)
{
    QTemporaryDir dir;
    HttpSession session;
    const QString path = dir.filePath(QStringLiteral("wallpaper-big.png"));
    FileDownload *job = DownloadToFile(&session, QStringLiteral("http://%1/images/wallpaper-big.png").arg(host), path);
    int code = 1;
    QObject::connect(job, &FileDownload::finished, &app, [&](const DownloadResult &result) {
        const bool saved = result.saved();
        const QString &reason = result.error;
        // The site's images are about the size asked for, not exactly.
        if (saved && QFileInfo(path).size() > bytes / 2) {
            std::printf("%.1f\n", peakRssMegabytes());
            code = 0;
        } else {
            std::fprintf(stderr, "saving a %lld-byte image failed: %s\n", bytes, qPrintable(reason));
        }
        app.quit();
    });
    app.exec();
    return code;
}

double peakOfChildSave(const QString &host, qint64 megabytes)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save"), host, QString::number(megabytes)});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "memory: saving the %lld MB image did not work\n", megabytes);
        std::exit(2);
    }
    return child.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--save"))
        return saveOnce(app, arguments[2], arguments[3].toLongLong() << 20);
    const int runs = qMax(5, argc > 1 ? atoi(argv[1]) : 5);

    // A site per size: the site serves one image size.
    DemoSiteProcess small;
    small.start({QStringLiteral("--image-bytes"), QString::number(1 << 20)});
    DemoSiteProcess big;
    big.start({QStringLiteral("--image-bytes"), QString::number(512LL << 20)});
    std::vector<double> peak1, peak512;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            peak512.push_back(peakOfChildSave(big.host(), 512));
            peak1.push_back(peakOfChildSave(small.host(), 1));
        } else {
            peak1.push_back(peakOfChildSave(small.host(), 1));
            peak512.push_back(peakOfChildSave(big.host(), 512));
        }
    }
    const double growth = median(peak512) - median(peak1);
    printRow(QStringLiteral("peak RSS while saving a 512 MB image"),
             QStringLiteral("%1 MB").arg(median(peak512), 0, 'f', 1),
             QStringLiteral("1 MB image: %1 MB").arg(median(peak1), 0, 'f', 1),
             QStringLiteral("+%1 MB").arg(growth, 0, 'f', 1), QStringLiteral("< 100 MB, ≤ +20 MB"),
             median(peak512) < 100 && growth <= 20);
    return 0;
}
