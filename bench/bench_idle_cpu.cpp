// CPU time the program spends while it waits 10 s for a page that the
// site never answers. Waiting must cost next to nothing.
#include <cstdio>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTimer>

#include "page_browser.h"

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString sitePath = QCoreApplication::applicationDirPath() + "/../tools/demo-site/murovia-demo-site";
    QProcess site;
    site.start(sitePath, {"--never-answer", "/wallpaper/"});
    if (!site.waitForReadyRead(10000)) {
        std::fprintf(stderr, "demo site did not start: %s\n", qPrintable(sitePath));
        return 2;
    }
    const QString host = QString::fromLatin1(site.readLine()).trimmed().section(' ', 2);

    QNetworkAccessManager manager;
    PageBrowser browser(&manager);
    bool completed = false;
    QObject::connect(&browser, &PageBrowser::documentComplete, [&] { completed = true; });
    const double before = cpuSeconds();
    browser.navigate("http://" + host + "/wallpaper/never");
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    app.exec();
    const double used = cpuSeconds() - before;
    std::printf("idle wait 10 s for a silent page: %.3f s CPU (target < 0.05 s)%s\n", used,
                completed ? ", but the page completed early" : "");
    site.kill();
    site.waitForFinished();
    return completed ? 1 : 0;
}
