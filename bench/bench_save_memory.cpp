// Peak memory while one generated image of the given size (MB) is saved.
// The demo site runs in a child process so its buffers do not count.
#include <cstdio>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

#include "file_download.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    const QString sitePath = QCoreApplication::applicationDirPath() + "/../tools/demo-site/murovia-demo-site";

    QProcess site;
    site.start(sitePath, {"--image-bytes", QString::number(megabytes * 1024 * 1024)});
    if (!site.waitForReadyRead(10000)) {
        std::fprintf(stderr, "demo site did not start: %s\n", qPrintable(sitePath));
        return 2;
    }
    const QString host = QString::fromLatin1(site.readLine()).trimmed().section(' ', 2);

    QTemporaryDir dir;
    QNetworkAccessManager manager;
    const QString path = dir.filePath("wallpaper-big.png");
    FileDownload *job = DownloadToFile(&manager, "http://" + host + "/images/wallpaper-big.png", path);
    int code = 1;
    QObject::connect(job, &FileDownload::finished, &app, [&](bool saved, const QString &reason) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("save %5lld MB image: %s, file %lld bytes, peak RSS %.1f MB\n", megabytes,
                    saved ? "saved" : qPrintable("FAILED " + reason), QFileInfo(path).size(), usage.ru_maxrss / 1024.0);
        code = saved ? 0 : 1;
        app.quit();
    });
    app.exec();
    site.kill();
    site.waitForFinished();
    return code;
}
