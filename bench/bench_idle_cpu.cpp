// CPU time the program spends while it waits 10 s for a page that the
// site never answers. Waiting must cost next to nothing.
#include <cstdio>

#include <QCoreApplication>
#include "net/http_session.h"
#include <QTimer>

#include "bench_support.h"
#include "download/page_browser.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DemoSiteProcess site;
    site.start({QStringLiteral("--never-answer"), QStringLiteral("/wallpaper/")});

    HttpSession session;
    PageBrowser browser(&session);
    // A first page that answers, so loading and setting up libcurl is not
    // counted as waiting.
    QObject::connect(&browser, &PageBrowser::finished, &app, &QCoreApplication::quit);
    browser.navigate(QStringLiteral("http://%1/static/first.png").arg(site.host()));
    app.exec();
    QObject::disconnect(&browser, nullptr, &app, nullptr);

    bool completed = false;
    QObject::connect(&browser, &PageBrowser::finished, &app, [&] { completed = true; });
    const double before = cpuSeconds();
    browser.navigate(QStringLiteral("http://%1/wallpaper/never").arg(site.host()));
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    app.exec();
    const double used = cpuSeconds() - before;
    if (completed) {
        std::fprintf(stderr, "idle: the silent page completed early\n");
        return 2;
    }
    printRow(QStringLiteral("CPU while waiting 10 s for a silent page"), QStringLiteral("%1 s").arg(used, 0, 'f', 3),
             QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("< 0.05 s"), used < 0.05);
    return 0;
}
