// What hostile pages cost: each is opened by the page browser in a child
// process of this program, which reports its peak RSS and the time from
// the request to the finished document.
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "bench_support.h"
#include "hostile_pages.h"
#include "net/http_session.h"
#include "download/page_browser.h"

namespace {

// One child's report as the parent reads it. The member order matters, since open() fills the
// struct by position.
struct Opened
{
    double seconds = 0;
    double peakMb = 0;
    QString error;
    qsizetype images = 0;
};

// The child's side: opens one page and prints one line with seconds, peak RSS, image count and
// error. The error comes last because it may contain spaces or be empty.
int openOnce(QCoreApplication &app, const QString &url)
{
    HttpSession session;
    PageBrowser browser(&session);
    QElapsedTimer timer;
    QObject::connect(&browser, &PageBrowser::finished, &app, [&](const PageResult &page) {
        std::printf("%.6f %.1f %lld %s\n", double(timer.nsecsElapsed()) / 1e9, peakRssMegabytes(),
                    (long long)page.document.imageCount(), qPrintable(page.error));
        app.quit();
    });
    timer.start();
    browser.navigate(url);
    return app.exec();
}

// Starts this same program once for each measurement. Peak RSS never falls within a process, so
// opening the pages in one process would charge a small page with the peak of a larger one before
// it.
Opened open(const QString &host, const QString &path)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--open"), QStringLiteral("http://%1%2").arg(host, path)});
    // A child that cannot start, crashes, returns an error or takes over ten minutes ends the
    // benchmark.
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "opening %s failed\n", qPrintable(path));
        std::exit(2);
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    // Section 3 runs to the end of the line, so "0.12 85.3 4 too large" gives the error "too
    // large" with its space, and "0.12 85.3 4" gives an empty one.
    return {out.section(u' ', 0, 0).toDouble(), out.section(u' ', 1, 1).toDouble(), out.section(u' ', 3),
            out.section(u' ', 2, 2).toLongLong()};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Must be tested before the site is started: a child only opens its page and needs no site of
    // its own.
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--open"))
        return openOnce(app, arguments[2]);
    const int runs = qMax(3, argc > 1 ? atoi(argv[1]) : 3);

    DemoSiteProcess site;
    site.start({QStringLiteral("--hostile")});
    struct Row
    {
        QString path;
        QString label;
    };
    // The endless page is put in by hand; the others come from hostilePages().
    QList<Row> rows {{QStringLiteral("/wallpaper/endless"), QStringLiteral("hostile page that never ends")}};
    for (const HostilePage &page : hostilePages())
        rows.append({QStringLiteral("/wallpaper/") + page.name, QStringLiteral("hostile page, ") + page.label});
    for (const Row &row : std::as_const(rows)) {
        std::vector<double> seconds, peak;
        Opened last;
        for (int run = 0; run < runs; ++run) {
            last = open(site.host(), row.path);
            seconds.push_back(last.seconds);
            peak.push_back(last.peakMb);
        }
        const QString ours = QStringLiteral("%1 MB peak RSS").arg(median(peak), 0, 'f', 1);
        // The error or image count is that of the last run, while time and memory are medians over
        // all runs.
        const QString what = last.error.isEmpty() ? QStringLiteral("%1 images").arg(last.images) : last.error;
        const QString time = QStringLiteral("%1 s to the document").arg(median(seconds), 0, 'f', 2);
        // Only the memory decides the verdict; the time is shown without a limit.
        printRow(row.label, ours, what, time, QStringLiteral("< 200 MB"), median(peak) < 200);
    }
    return 0;
}
