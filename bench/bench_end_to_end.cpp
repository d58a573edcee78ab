// Extra rows, on our demo site rather than a real server: fifty 1 MB
// wallpapers downloaded by the window, against a shell script that makes
// the same requests one after the other with curl, and against one curl.
// The demo site runs as its own process for all of them.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include "bench_support.h"
#include "gui/main_window.h"
#include "no_dialogs.h"

namespace {

constexpr int Wallpapers = 50;
constexpr qint64 ImageBytes = 1 << 20;

// The count must be exact, so one file too many fails just as a missing one does. Sizes need only
// reach half of ImageBytes, 524,288 bytes, which still catches empty or badly cut files.
bool folderHoldsWallpapers(const QString &folder)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    if (files.size() != Wallpapers)
        return false;
    for (const QFileInfo &file : files)
        if (!file.fileName().startsWith(QLatin1String("wallpaper-")) || file.size() < ImageBytes / 2)
            return false;
    return true;
}

struct WindowRun
{
    double seconds = 0;
    QStringList requests; // addresses, in the order the site saw them
};

// Times one run from the click to runFinished, then returns the site's log of it as full
// addresses, which downloadWithCurl can replay. A failed run ends the whole program, so its time
// never reaches a median.
WindowRun downloadWithWindow(DemoSiteProcess &site)
{
    QTemporaryDir folder;
    NoDialogs dialogs;
    TForm1 form(SiteAddress(site.host()), dialogs);
    form.findChild<QLineEdit *>(QStringLiteral("leDestFolder"))->setText(folder.path());
    form.findChild<QLineEdit *>(QStringLiteral("leNumber"))->setText(QString::number(Wallpapers));
    form.show();
    // The result is dropped on purpose: these lines belong to what came before, such as a curl
    // replay, and must not end up in this run's list of requests.
    site.readLines();

    QElapsedTimer timer;
    // Connected before the click, so that the end of the run stops the event loop started below.
    QObject::connect(&form, &TForm1::runFinished, qApp, &QCoreApplication::quit);
    timer.start();
    form.BtDownloadClick();
    QCoreApplication::exec();
    WindowRun run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;

    // Checked after the clock has been read, so looking through the folder adds nothing to the
    // time.
    if (!dialogs.reports.isEmpty() || !folderHoldsWallpapers(folder.path())) {
        std::fprintf(stderr, "end to end: the window's run failed: %s\n",
                     qPrintable(dialogs.reports.join(QStringLiteral("; "))));
        std::exit(1);
    }
    // Everything after the first space of a log line is taken as the path, so "GET /a" becomes the
    // host followed by "/a". The order of the lines is kept.
    for (const QString &line : site.readLines())
        run.requests.append(QStringLiteral("http://") + site.host() + line.section(u' ', 1));
    return run;
}

// Replays the window's requests through the shell script, which gets the list, the folder for the
// images and, for a single curl, a third argument. The time includes starting the script.
double downloadWithCurl(const QStringList &requests, bool oneProcess)
{
    QTemporaryDir folder;
    const QString list = folder.filePath(QStringLiteral("requests.txt"));
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly) || file.write((requests.join(u'\n') + u'\n').toUtf8()) < 0)
        std::exit(2);
    // Closing writes out what QFile still buffers; without it the script could read a list that is
    // cut short.
    file.close();
    const QString images = folder.filePath(QStringLiteral("images"));
    QDir().mkpath(images);

    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    QStringList arguments {list, images};
    if (oneProcess)
        arguments.append(QStringLiteral("one-process"));
    script.start(QStringLiteral(MUROVIA_BENCH_DIR "/curl_replay.sh"), arguments);
    // The wait is at most ten minutes, and it also returns false when the script could not be
    // started.
    if (!script.waitForFinished(600000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        std::fprintf(stderr, "end to end: the curl script failed\n");
        std::exit(2);
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!folderHoldsWallpapers(images)) {
        std::fprintf(stderr, "end to end: the curl script did not save %d wallpapers\n", Wallpapers);
        std::exit(2);
    }
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before QApplication, which picks its platform plugin when it is constructed. A
    // platform already set in the environment is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Five runs at least, whatever the argument says.
    const int runs = qMax(5, argc > 1 ? atoi(argv[1]) : 5);

    DemoSiteProcess site;
    site.start({QStringLiteral("--image-bytes"), QString::number(ImageBytes), QStringLiteral("--log-requests")});

    // A first run warms both sides and gives curl its list of requests.
    WindowRun last = downloadWithWindow(site);
    const int requestCount = int(last.requests.size());
    // The three take turns, each order as often as the others; curl
    // replays the requests of the window's latest run.
    std::vector<double> ours, curl, curlOneProcess;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 3; ++turn) {
            // Run 0 goes window, script, single curl; run 1 goes script, single curl, window; run
            // 2 goes single curl, window, script; then it starts over. Slow drift of the machine
            // is thereby spread over all three.
            switch ((run + turn) % 3) {
            case 0:
                last = downloadWithWindow(site);
                ours.push_back(last.seconds);
                break;
            case 1:
                curl.push_back(downloadWithCurl(last.requests, false));
                break;
            case 2:
                curlOneProcess.push_back(downloadWithCurl(last.requests, true));
                break;
            }
        }
    }
    auto seconds = [](double s) { return QStringLiteral("%1 s").arg(s, 0, 'f', 2); };
    const double ratio = median(ours) / median(curl);
    // This row and the next pass neither a limit nor a verdict; they only show the ratio.
    printRow(QStringLiteral("demo site (extra), %1 × 1 MB, %2 requests, vs a curl per request")
                 .arg(Wallpapers)
                 .arg(requestCount),
             seconds(median(ours)), QStringLiteral("curl script: ") + seconds(median(curl)),
             QStringLiteral("%1×").arg(ratio, 0, 'f', 2));
    printRow(QStringLiteral("demo site (extra), %1 × 1 MB, vs one curl").arg(Wallpapers), seconds(median(ours)),
             QStringLiteral("one curl, one connection: ") + seconds(median(curlOneProcess)),
             QStringLiteral("%1×").arg(median(ours) / median(curlOneProcess), 0, 'f', 2));
    return 0;
}
