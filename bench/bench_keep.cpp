// --keep over a folder of 10,000 pictures of ours: what tidying after a
// daily run costs. The reference is the least any look at the folder
// does: reading it and a stat of each file, as ls -l does.
#include <cstdio>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "bench_support.h"
#include "download/keep_newest.h"
#include "download/saved_mark.h"

namespace {

constexpr int Pictures = 10000;

// readdir and an lstat of each entry.
qsizetype listWithStat(const QByteArray &folder)
{
    // The -1 can never equal Pictures, so main stops on a folder that cannot be opened.
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return -1;
    qsizetype files = 0;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st;
        // Skips "." and ".." along with hidden files. lstat looks at a link itself, not at what it
        // points to.
        if (entry->d_name[0] != '.' && ::lstat((folder + '/' + entry->d_name).constData(), &st) == 0)
            ++files;
    }
    ::closedir(dir);
    return files;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    for (int i = 0; i < Pictures; ++i) {
        const QByteArray path = folder + "/wallpaper-" + QByteArray::number(i) + ".jpg";
        QFile file(QFile::decodeName(path));
        struct stat st;
        // The comma expression closes the file in the middle of the test, and its false keeps that
        // from counting as a failure. Closing must come before stat: the write is buffered, and st
        // could otherwise describe a file that is still empty.
        if (!file.open(QIODevice::WriteOnly) || file.write("picture") != 7 || (file.close(), false)
            || ::stat(path.constData(), &st) != 0) {
            std::fprintf(stderr, "keep: cannot write %s\n", path.constData());
            return 2;
        }
        // The mark is made from this file's own stat, so it has to be taken once the content is
        // complete.
        const QByteArray mark = SavedMark::valueFor(st);
        if (::setxattr(path.constData(), SavedMark::Name, mark.constData(), size_t(mark.size()), 0) != 0) {
            std::fprintf(stderr, "keep: the folder takes no user attributes\n");
            return 2;
        }
    }

    std::vector<double> ours, floor;
    for (int round = 0; round < 7; ++round) {
        QElapsedTimer clock;
        clock.start();
        // Checking the count each round also shows that the call below left all the files in place
        // in the round before.
        if (listWithStat(folder) != Pictures)
            return 2;
        floor.push_back(double(clock.nsecsElapsed()) / 1e9);
        clock.restart();
        // The newest 30 are left out, so 9,970 names must come back; a quick but wrong answer ends
        // the benchmark.
        if (KeepNewest::pastTheNewest(dir.path(), 30, {}).size() != Pictures - 30)
            return 2;
        ours.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    // With seven rounds the median is the fourth fastest, so a slow first round with cold caches
    // does not set the result.
    const double keep = median(ours);
    const double list = median(floor);
    printRow(QStringLiteral("--keep 30 over 10,000 pictures of ours"), QStringLiteral("%1 s").arg(keep, 0, 'f', 3),
             QStringLiteral("readdir and lstat: %1 s").arg(list, 0, 'f', 3),
             QStringLiteral("%1×").arg(keep / list, 0, 'f', 1), QStringLiteral("< 0.05 s"), keep < 0.05);
    return 0;
}
