/*
 * Runs Xvfb as a child process and learns its display number through a pipe. start() forks, the
 * child sends its output to a log and becomes Xvfb, and the parent reads the number from the pipe
 * up to the newline. The destructor terminates the child and waits for it.
 */
#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

namespace {

QByteArray logText(const QByteArray &path)
{
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

XServer::~XServer()
{
    // m_pid is -1 before a fork and after a failed one, and kill(-1) would signal every process we
    // are allowed to signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool XServer::start()
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("no pipe");
        return false;
    }
    // Both byte arrays are made before the fork, so the child need not allocate memory between
    // fork and exec.
    const QByteArray log = QFile::encodeName(m_dir.filePath(QStringLiteral("xvfb.log")));
    const QByteArray fd = QByteArray::number(ready[1]);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::fcntl(ready[1], F_SETFD, 0); // Xvfb writes the display number here
        const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // No reset when the last client goes: what a test set on the
        // server (its resources) stays for the clients after it.
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp", "-noreset", "-screen", "0",
                 "1280x1024x24", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    if (m_pid < 0) {
        ::close(ready[0]);
        m_error = QStringLiteral("cannot fork");
        return false;
    }
    QByteArray number;
    pollfd wait = {ready[0], POLLIN, 0};
    // A reply of "99\n" becomes ":99". If Xvfb exits early, the read meets end of file, because
    // the parent has closed its own write end.
    while (!number.endsWith('\n') && ::poll(&wait, 1, 10000) > 0) {
        char c;
        if (::read(ready[0], &c, 1) != 1)
            break;
        number.append(c);
    }
    ::close(ready[0]);
    if (!number.endsWith('\n')) {
        m_error = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(logText(log)).trimmed();
        return false;
    }
    m_display = u':' + QString::fromLatin1(number.trimmed());
    return true;
}
