#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

// The tools people use for the same requests, each run as a user runs it,
// each timed from its start to its end. Outside the timing, what it wrote
// is synced and deleted after it, so no side pays for another's data.
// Each exits the benchmark with code 2 when the tool did not save the n
// wallpapers.
namespace Peers {

// One plain `curl -K`: every request in turn, over one connection; with
// durable, followed by `sync -f` on the folder, which is timed.
double curlSequential(const QStringList &urls, int n, bool durable = false, double *cpuSeconds = nullptr,
                      long *voluntarySwitches = nullptr);
// `curl --parallel --parallel-max K -K`: it knows every address before it
// starts, as a list must.
double curlParallel(const QStringList &urls, int n, int k);
// The same requests as one curl writing everything to /dev/null.
double curlToNull(const QStringList &urls);
// `wget -i` and `wget2 -i`, at their defaults (wget2: five threads).
double wget(const QStringList &urls, int n);
double wget2(const QStringList &urls, int n);
// `aria2c -j5`.
double aria2(const QStringList &urls, int n);
// The disk's write-through of bytes: one `dd … conv=fdatasync`.
double diskWriteThrough(qint64 bytes);

} // namespace Peers

// Waits for everything written so far to be on disk, outside any timing.
void syncEverything();

// One side of a comparison: its name in the table, how it runs once, and
// its target as a ratio of ours to it (0: none).
struct Side
{
    Side(QString name, std::function<double()> run, double target = 0)
        : name(std::move(name))
        , run(std::move(run))
        , target(target)
    {
    }

    QString name;
    std::function<double()> run;
    double target = 0;
    std::vector<double> seconds;
};

// Every side takes its turn in every round, starting one later each round.
void takeTurns(std::vector<Side> &sides, int runs);

// A row "nginx, LABEL, vs PEER" for each side but the first, which is ours.
void printAgainstOurs(const QString &label, const std::vector<Side> &sides);
