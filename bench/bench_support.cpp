/*
 * Runs and measures child processes for the benchmarks and prints the results as table rows. A
 * caller starts a demo site and uses its host, collects one figure per run from timedRun or
 * measuredRun, reduces the figures with median and passes the text to printRow. A child that fails
 * ends the benchmark with exit code 2, so callers receive only figures from successful runs.
 * Children started here are killed by the kernel if the benchmark dies first.
 */
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

// Takes its own copy, so sorting leaves the caller's run order alone. No values give 0, which a
// caller must not divide by.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // Three values 5, 1, 9 sort to 1, 5, 9 and give index 1, so 5; four values 1, 2, 4, 9 give (2
    // + 4) / 2 = 3.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, hence the single division by 1024. It is a high-water mark
    // for the whole process life and never falls.
    return double(usage.ru_maxrss) / 1024.0;
}

void printRow(const QString &benchmark, const QString &ours, const QString &reference, const QString &ratio,
              const QString &target, bool met)
{
    std::printf("| %s | %s | %s | %s | %s | %s |\n", qPrintable(benchmark), qPrintable(ours), qPrintable(reference),
                qPrintable(ratio), qPrintable(target), met ? "met" : "MISSED");
    // When stdout is a pipe or file it is fully buffered; flushing keeps rows in order with output
    // that forwarded children write directly.
    std::fflush(stdout);
}

void printRow(const QString &benchmark, const QString &ours, const QString &reference, const QString &ratio)
{
    std::printf("| %s | %s | %s | %s | none | — |\n", qPrintable(benchmark), qPrintable(ours), qPrintable(reference),
                qPrintable(ratio));
    std::fflush(stdout);
}

DemoSiteProcess::~DemoSiteProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

void DemoSiteProcess::start(const QStringList &arguments)
{
    const QString path =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/demo-site/murovia-demo-site");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The site goes with us however we end, even through std::exit.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(path, arguments);
    // Blocking is fine here: nothing else runs until the site is up.
    if (m_process.waitForReadyRead(10000)) {
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        // Field 2, counted from 0 between spaces, is what follows "Listening on", so "Listening on
        // host:port" gives "host:port".
        if (line.startsWith(QLatin1String("Listening on ")))
            m_host = line.section(u' ', 2);
    }
    // An empty host covers a failed start, ten seconds of silence and an unexpected first line
    // alike.
    if (m_host.isEmpty()) {
        std::fprintf(stderr, "the demo site did not start: %s\n", qPrintable(path));
        std::exit(2);
    }
}

QStringList DemoSiteProcess::readLines()
{
    QStringList lines;
    // A zero timeout takes in what has already arrived without waiting for more. An unfinished
    // last line stays buffered for the next call.
    while (m_process.canReadLine() || m_process.waitForReadyRead(0))
        while (m_process.canReadLine())
            lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
    return lines;
}

double timedRun(const QString &program, const QStringList &arguments, const QString &what)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(what));
        std::exit(2);
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

ChildRun measuredRun(const QStringList &command, const QStringList &extraEnvironment, const QString &what)
{
    std::vector<QByteArray> strings;
    for (const QString &argument : command)
        strings.push_back(QFile::encodeName(argument));
    // These pointers reach into strings, which must stay unchanged until the exec; execvp needs
    // the closing null.
    std::vector<char *> argv;
    for (QByteArray &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> settings;
    for (const QString &setting : extraEnvironment)
        settings.push_back(setting.toLocal8Bit());

    QElapsedTimer timer;
    timer.start();
    // A plain fork allows wait4 to report the usage of this one child, where RUSAGE_CHILDREN would
    // mix in every child waited for earlier.
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // putenv keeps the pointer rather than a copy, and settings lives until the exec. Only the
        // child's environment changes.
        for (QByteArray &setting : settings)
            ::putenv(setting.data());
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    // A program that cannot be executed arrives here as exit status 127 and counts as a failure
    // like any other.
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(what));
        std::exit(2);
    }
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {double(timer.nsecsElapsed()) / 1e9, double(usage.ru_maxrss) / 1024.0, cpu, usage.ru_nvcsw};
}

// Writes one url and output pair per request. A URL ending in /images/a.png is saved as a.png in
// imageFolder, and one without /images/ goes to /dev/null. The config lies inside dir, so dir must
// outlive the curl run that reads it.
QString writeCurlConfig(const QTemporaryDir &dir, const QStringList &urls, const QString &imageFolder)
{
    QByteArray config;
    for (const QString &url : urls) {
        const QString out = url.contains(QLatin1String("/images/")) ? imageFolder + u'/' + url.section(u'/', -1)
                                                                    : QStringLiteral("/dev/null");
        config += "url = \"" + url.toUtf8() + "\"\noutput = \"" + QFile::encodeName(out) + "\"\n";
    }
    const QString path = dir.filePath(QStringLiteral("curl.config"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        std::fprintf(stderr, "cannot write the curl config\n");
        std::exit(2);
    }
    return path;
}
