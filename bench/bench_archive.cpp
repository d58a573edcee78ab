// Loading a download archive of a million wallpapers: a long-used cron
// job's archive must not make the start of a run slow. The reference is
// reading the same file into memory, the least any loading does.
#include <cstdio>
#include <optional>

#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "bench_support.h"
#include "download/download_archive.h"

namespace {

// This process's resident memory now, from /proc/self/statm.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive"));
    {
        // Identifiers of the length real sites use (six letters and digits).
        QByteArray text;
        const char *alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (quint32 i = 0; i < 1000000; ++i) {
            quint32 n = i * 2654435761u;
            for (int c = 0; c < 6; ++c, n /= 36)
                text += alphabet[n % 36];
            text += '\n';
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            std::fprintf(stderr, "archive: cannot write %s\n", qPrintable(path));
            return 2;
        }
    }

    // What an archive holds in memory: resident memory with it loaded,
    // against the same with an empty one.
    const double emptyMiB = [&] {
        const QString none = dir.filePath(QStringLiteral("empty"));
        const double before = residentMiB();
        DownloadArchive archive(none);
        return residentMiB() - before;
    }();
    const double before = residentMiB();
    std::optional<DownloadArchive> held(std::in_place, path);
    const double heldMiB = residentMiB() - before - emptyMiB;
    held.reset();

    std::vector<double> loads, reads;
    qsizetype entries = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.readAll().isEmpty())
                return 2;
        }
        reads.push_back(double(clock.nsecsElapsed()) / 1e9);

        clock.restart();
        DownloadArchive archive(path);
        entries = archive.size();
        loads.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    if (entries < 999000) {
        std::fprintf(stderr, "archive: only %lld entries read\n", static_cast<long long>(entries));
        return 2;
    }
    const double load = median(loads);
    const double read = median(reads);
    printRow(QStringLiteral("archive of a million wallpapers, loading"), QStringLiteral("%1 s").arg(load, 0, 'f', 3),
             QStringLiteral("reading the file: %1 s").arg(read, 0, 'f', 3),
             QStringLiteral("%1×").arg(load / read, 0, 'f', 1), QStringLiteral("< 0.05 s"), load < 0.05);
    printRow(QStringLiteral("archive of a million wallpapers, memory it holds"),
             QStringLiteral("%1 MiB").arg(heldMiB, 0, 'f', 1),
             QStringLiteral("file: %1 MiB").arg(QFile(path).size() / 1048576.0, 0, 'f', 1),
             QStringLiteral("%1×").arg(heldMiB / (QFile(path).size() / 1048576.0), 0, 'f', 2),
             QStringLiteral("< 16 MiB"), heldMiB < 16);
    return 0;
}
