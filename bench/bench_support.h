#pragma once

#include <vector>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Small helpers shared by the benchmarks: medians, CPU time, the result
// table and the demo site as a child process.

double median(std::vector<double> values);
double cpuSeconds();       // user + system time of this process so far
double peakRssMegabytes(); // of this process so far

// One row of the table scripts/bench prints; met is shown as "met" or
// "MISSED". Rows without a target are there for orientation.
void printRow(const QString &benchmark, const QString &ours, const QString &reference, const QString &ratio,
              const QString &target, bool met);
void printRow(const QString &benchmark, const QString &ours, const QString &reference, const QString &ratio);

// The demo site in its own process, so its work does not count as ours.
class DemoSiteProcess
{
public:
    ~DemoSiteProcess();
    // Starts the site from the build tree and waits for its address; exits
    // the benchmark with code 2 when it cannot.
    void start(const QStringList &arguments);
    QString host() const { return m_host; }
    // Lines the site has printed since the last call.
    QStringList readLines();

private:
    QProcess m_process;
    QString m_host;
};

// Runs a program to its end; exits the benchmark with code 2 when it does
// not end well. Returns its wall-clock time in seconds.
double timedRun(const QString &program, const QStringList &arguments, const QString &what);

// A child's wall-clock time, from its start to its end, and its peak RSS.
struct ChildRun
{
    double seconds = 0;
    double peakMb = 0;
    double cpuSeconds = 0;      // user and system
    long voluntarySwitches = 0; // of every thread: each a wait for something
};

// Runs command with its standard output thrown away and the settings in
// extraEnvironment ("NAME=value") added; exits the benchmark with code 2
// when it does not end well.
ChildRun measuredRun(const QStringList &command, const QStringList &extraEnvironment, const QString &what);

// A config for `curl -K` that asks for urls in turn: images (addresses
// with /images/) are saved into imageFolder under their own names, the
// rest read and thrown away. Returns the config's path, in dir.
QString writeCurlConfig(const QTemporaryDir &dir, const QStringList &urls, const QString &imageFolder);
