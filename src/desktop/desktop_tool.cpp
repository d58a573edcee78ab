/*
 * Runs outside programs and session bus calls without blocking, both under one shared deadline.
 * run() starts a process with a timer beside it, and whichever of exit, failed start or timeout
 * comes first gives the single result. A runner set by setRunner() takes the place of the process
 * entirely. The deadline and the runner are plain globals without a lock.
 */
#include "desktop/desktop_tool.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include "common/shown_text.h"

namespace DesktopTool {

namespace {

std::chrono::milliseconds g_deadline = Deadline;
Runner g_runner;

// Drops needless decimals: 20000 ms reads "20", 1500 ms reads "1.5".
QString seconds(std::chrono::milliseconds time)
{
    return QString::number(double(time.count()) / 1000.0);
}

} // namespace

std::chrono::milliseconds deadline()
{
    return g_deadline;
}

void setDeadline(std::chrono::milliseconds deadline)
{
    g_deadline = deadline;
}

void setRunner(Runner runner)
{
    g_runner = std::move(runner);
}

void run(QObject *owner, const QString &program, const QStringList &arguments,
         std::function<void(const Result &result)> done)
{
    if (g_runner) {
        // The runner knows nothing of owner, so the guard here drops an answer that comes after
        // owner is gone.
        return g_runner(program, arguments, [owner = QPointer<QObject>(owner), done](const Result &result) {
            if (owner)
                done(result);
        });
    }
    // As owner's child the process is deleted with it, and the timer with the process, so done is
    // not called afterwards.
    auto *process = new QProcess(owner);
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    auto finish = std::make_shared<std::function<void(const Result &)>>(std::move(done));
    // The first result wins. The callback is taken out before it is called, so a later signal,
    // such as finished() after the timeout's kill, finds it empty and does nothing.
    auto end = [process, finish](const Result &result) {
        if (!*finish)
            return;
        const auto tell = std::exchange(*finish, nullptr);
        process->deleteLater();
        tell(result);
    };
    QObject::connect(timer, &QTimer::timeout, process, [process, program, end] {
        const QString said = shownText(QString::fromLocal8Bit(process->readAllStandardError()).trimmed());
        // By its PID, which QProcess keeps until it is reaped.
        process->kill();
        end({QStringLiteral("%1 did not answer within %2 s%3")
                 .arg(program, seconds(deadline()), said.isEmpty() ? QString() : QStringLiteral("; it said: ") + said),
             {}});
    });
    // Only a failed start is reported here, since no finished() follows it; a crash does bring
    // finished(), which reports it below.
    QObject::connect(process, &QProcess::errorOccurred, process, [program, end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end({QStringLiteral("%1 could not be started").arg(program), {}});
    });
    QObject::connect(
        process, &QProcess::finished, process, [process, program, end](int code, QProcess::ExitStatus status) {
            // The exit code means something only after a normal exit, so a crash counts as failure
            // whatever the code.
            if (status != QProcess::NormalExit || code != 0) {
                const QString said = shownText(QString::fromLocal8Bit(process->readAllStandardError()).trimmed());
                return end({QStringLiteral("%1 failed%2").arg(program, said.isEmpty() ? QString() : ": " + said), {}});
            }
            end({QString(), process->readAllStandardOutput()});
        });
    timer->start(deadline());
    process->start(program, arguments);
}

QDBusPendingCall call(const QDBusMessage &message)
{
    return QDBusConnection::sessionBus().asyncCall(message, int(deadline().count()));
}

QString noAnswer(const QString &service)
{
    return QStringLiteral("%1 did not answer within %2 s").arg(service, seconds(deadline()));
}

} // namespace DesktopTool
