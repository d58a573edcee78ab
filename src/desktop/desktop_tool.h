#pragma once

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QDBusPendingCall>
#include <QString>
#include <QStringList>

class QDBusMessage;
class QObject;

// The desktop's tools (gsettings, xfconf-query, swaymsg, feh, xrandr, ...)
// and its D-Bus services are asked under one deadline: a stuck settings
// service or a dead compositor never holds a run, nor a timer's next one.
namespace DesktopTool {

constexpr std::chrono::milliseconds Deadline {20000};
// Deadline, unless a test set another.
std::chrono::milliseconds deadline();
void setDeadline(std::chrono::milliseconds deadline);

struct Result
{
    QString error; // empty when the tool ran and ended with 0
    QByteArray output;
};

// Runs program; done comes once, from the event loop, unless owner is gone
// first. A tool that has not ended by the deadline is killed by its PID,
// and the error names it and what it wrote on its error stream.
void run(QObject *owner, const QString &program, const QStringList &arguments,
         std::function<void(const Result &result)> done);

// What runs the tools: the real programs, unless a test put its fake in
// their place. A runner answers once, from the event loop.
using Runner = std::function<void(const QString &program, const QStringList &arguments,
                                  std::function<void(const Result &result)> done)>;
void setRunner(Runner runner); // an empty one: the real programs again

// A call on the session bus, answered by the deadline or failed with
// noAnswer(service).
QDBusPendingCall call(const QDBusMessage &message);
QString noAnswer(const QString &service);

} // namespace DesktopTool
