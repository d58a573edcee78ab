#pragma once

#include <functional>

#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

// The real program, run from the command line without any display and
// without trust anchors from this machine's environment; extra holds
// "NAME=value" settings of the run's own, setup may change the process
// (its output, say) before it starts. It starts at once with arguments;
// without, at start().
struct CommandLine
{
    explicit CommandLine(const QStringList &arguments, const QStringList &extra = {},
                         const std::function<void(QProcess &)> &setup = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SSL_CERT_FILE", "SSL_CERT_DIR",
                                 "CURL_CA_BUNDLE", "QT_LOGGING_RULES", "MUROVIA_SITE_HOST"})
            env.remove(QString::fromLatin1(name));
        for (const QString &setting : extra)
            env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        process.setProcessEnvironment(env);
        if (setup)
            setup(process);
        if (!arguments.isEmpty())
            start(arguments);
    }

    void start(const QStringList &arguments) { process.start(QStringLiteral(PROGRAM_PATH), arguments); }

    // Waits for the end; false when it did not come in time.
    bool finish(int ms = 20000)
    {
        if (process.state() != QProcess::NotRunning && !finished.wait(ms))
            return false;
        out = QString::fromLocal8Bit(process.readAllStandardOutput());
        err = QString::fromLocal8Bit(process.readAllStandardError());
        return true;
    }
    int exitCode() const { return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1; }
    QStringList paths() const { return out.split(u'\n', Qt::SkipEmptyParts); }
    QString lastLine() const { return err.trimmed().section(u'\n', -1); }

    QProcess process;
    QSignalSpy finished {&process, &QProcess::finished};
    QString out;
    QString err;
};
