/*
 * Runs other download tools on the same addresses as our program and sets their times against
 * ours. Each function in Peers writes its tool's input into a temporary folder, builds the command
 * line and hands both to timedTool, which measures the run, counts the saved wallpapers and syncs
 * the disk. The temporary folder is deleted when the function returns, after the time has been
 * taken. takeTurns collects the times in each Side, and printAgainstOurs reduces them to medians
 * and ratios, so it has to come after.
 */
#include "peers.h"

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench_support.h"
#include "static_site.h"

namespace {

// A short write ends the benchmark like a failed open, so no tool runs on a truncated list.
QString writeList(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        std::exit(2);
    return path;
}

QString urlList(const QTemporaryDir &dir, const QStringList &urls)
{
    return writeList(dir, QStringLiteral("urls.txt"), (urls.join(u'\n') + u'\n').toUtf8());
}

// Runs command in a fresh folder; the time, after which the folder is
// synced and goes, outside it.
double timedTool(const QStringList &command, const QString &folder, int n, const QString &what,
                 double *cpuSeconds = nullptr, long *voluntarySwitches = nullptr)
{
    const ChildRun run = measuredRun(command, {}, what);
    // A negative n skips the count, for runs that leave no wallpapers behind.
    if (n >= 0 && savedWallpapers(folder) != n) {
        std::fprintf(stderr, "%s did not save %d wallpapers\n", qPrintable(what), n);
        std::exit(2);
    }
    if (cpuSeconds)
        *cpuSeconds = run.cpuSeconds;
    if (voluntarySwitches)
        *voluntarySwitches = run.voluntarySwitches;
    // The time was taken in measuredRun, so this wait is not part of it; it keeps this tool's
    // unwritten data from slowing the next run.
    syncEverything();
    return run.seconds;
}

} // namespace

void takeTurns(std::vector<Side> &sides, int runs)
{
    for (int run = 0; run < runs; ++run)
        for (size_t turn = 0; turn < sides.size(); ++turn) {
            // The starting side moves on by one each round, so none always runs first. With three
            // sides, round 0 goes 0, 1, 2 and round 1 goes 1, 2, 0.
            Side &side = sides.at((size_t(run) + turn) % sides.size());
            side.seconds.push_back(side.run());
        }
}

// Expects our side first and at least one time in every side, so takeTurns must have run.
void printAgainstOurs(const QString &label, const std::vector<Side> &sides)
{
    auto seconds = [](double s) { return QStringLiteral("%1 s").arg(s, 0, 'f', 3); };
    const double ours = median(sides.front().seconds);
    for (size_t i = 1; i < sides.size(); ++i) {
        const Side &side = sides.at(i);
        // Below 1 means ours was faster: 0.8 s against 1.0 s gives 0.80×.
        const double ratio = ours / median(side.seconds);
        const QString row = QStringLiteral("nginx, %1, vs %2").arg(label, side.name);
        const QString reference = side.name + QStringLiteral(": ") + seconds(median(side.seconds));
        const QString ratioText = QStringLiteral("%1×").arg(ratio, 0, 'f', 2);
        // The unrounded ratio is compared, so 1.004 is shown as 1.00× and still misses a target of
        // 1.00.
        if (side.target > 0)
            printRow(row, seconds(ours), reference, ratioText, QStringLiteral("≤ %1×").arg(side.target, 0, 'f', 2),
                     ratio <= side.target);
        else
            printRow(row, seconds(ours), reference, ratioText);
    }
}

void syncEverything()
{
    QProcess::execute(QStringLiteral("sync"), {});
}

namespace Peers {

double curlSequential(const QStringList &urls, int n, bool durable, double *cpuSeconds, long *voluntarySwitches)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("images"));
    QDir().mkpath(folder);
    const QString config = writeCurlConfig(dir, urls, folder);
    QStringList command {QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-K"), config};
    if (!durable)
        return timedTool(command, folder, n, QStringLiteral("curl"), cpuSeconds, voluntarySwitches);
    // The sync belongs to the timed part: sh runs both.
    command = QStringList {QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("curl -sSf -K \"$0\" && sync -f \"$1\""), config, folder};
    // sh hands the config and the folder to the script as $0 and $1, quoted there, so odd
    // characters in a path do no harm. The && lets sync run only after curl ended well.
    // voluntarySwitches is not filled in on this path.
    return timedTool(command, folder, n, QStringLiteral("curl && sync -f"), cpuSeconds);
}

double curlParallel(const QStringList &urls, int n, int k)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("images"));
    QDir().mkpath(folder);
    const QString config = writeCurlConfig(dir, urls, folder);
    return timedTool({QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("--no-progress-meter"),
                      QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QString::number(k),
                      QStringLiteral("-K"), config},
                     folder, n, QStringLiteral("curl --parallel"));
}

double curlToNull(const QStringList &urls)
{
    QTemporaryDir dir;
    QByteArray config;
    // In a curl config an output belongs to one url, so it is repeated for each address.
    for (const QString &url : urls)
        config += "url = \"" + url.toUtf8() + "\"\noutput = \"/dev/null\"\n";
    return timedTool({QStringLiteral("curl"), QStringLiteral("-sSf"), QStringLiteral("-K"),
                      writeList(dir, QStringLiteral("curl.config"), config)},
                     QString(), -1, QStringLiteral("curl to /dev/null"));
}

double wget(const QStringList &urls, int n)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("out"));
    // With -nd the files land directly in the folder, where savedWallpapers looks; it does not
    // search subfolders.
    return timedTool({QStringLiteral("wget"), QStringLiteral("-q"), QStringLiteral("-nd"), QStringLiteral("-i"),
                      urlList(dir, urls), QStringLiteral("-P"), folder},
                     folder, n, QStringLiteral("wget"));
}

double wget2(const QStringList &urls, int n)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("out"));
    return timedTool({QStringLiteral("wget2"), QStringLiteral("-q"), QStringLiteral("-nd"),
                      QStringLiteral("--no-robots"), QStringLiteral("-i"), urlList(dir, urls), QStringLiteral("-P"),
                      folder},
                     folder, n, QStringLiteral("wget2"));
}

double aria2(const QStringList &urls, int n)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("images"));
    QByteArray input;
    for (const QString &url : urls) {
        const bool image = url.contains(QLatin1String("/images/"));
        // Indented lines are options for the address above them. Images keep the last part of
        // their address as name, such as wallpaper-1000.png, so they can be counted; the pages go
        // into a folder of their own, named by a hash of the address.
        input += QStringLiteral("%1\n  dir=%2\n  out=%3\n")
                     .arg(url, image ? folder : dir.filePath(QStringLiteral("pages")),
                          image ? url.section(u'/', -1) : QString::number(qHash(url)))
                     .toUtf8();
    }
    return timedTool({QStringLiteral("aria2c"), QStringLiteral("-q"), QStringLiteral("-j5"),
                      QStringLiteral("--file-allocation=none"), QStringLiteral("--allow-overwrite=true"),
                      QStringLiteral("--auto-file-renaming=false"), QStringLiteral("-i"),
                      writeList(dir, QStringLiteral("aria2.txt"), input)},
                     folder, n, QStringLiteral("aria2c -j5"));
}

double diskWriteThrough(qint64 bytes)
{
    QTemporaryDir dir;
    // Rounds up to whole 64 KiB blocks, so dd writes at least the bytes asked for: 100000 bytes
    // make 2 blocks, 131072 bytes.
    const qint64 blocks = (bytes + (64 << 10) - 1) / (64 << 10);
    // conv=fdatasync makes dd sync once before it exits, which puts the wait for the disk inside
    // the timing.
    return timedTool({QStringLiteral("dd"), QStringLiteral("if=/dev/zero"),
                      QStringLiteral("of=") + dir.filePath(QStringLiteral("bytes")), QStringLiteral("bs=64K"),
                      QStringLiteral("count=%1").arg(blocks), QStringLiteral("conv=fdatasync"),
                      QStringLiteral("status=none")},
                     QString(), -1, QStringLiteral("dd conv=fdatasync"));
}

} // namespace Peers
