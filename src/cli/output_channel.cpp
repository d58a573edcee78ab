#include "cli/output_channel.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QThread>

namespace {

// How much of waiting to write at once: whole lines of at most PIPE_BUF
// bytes, which a pipe takes whole or not at all, so no write ever ends
// inside a line and a reader that is stopped never gets half a path. A
// longer line goes alone.
qsizetype wholeLines(const QByteArray &waiting, qsizetype from)
{
    const qsizetype left = waiting.size() - from;
    if (left <= 0)
        return 0;
    const qsizetype window = std::min<qsizetype>(left, PIPE_BUF);
    const qsizetype last = waiting.lastIndexOf('\n', from + window - 1);
    if (last >= from)
        return last + 1 - from;
    const qsizetype end = waiting.indexOf('\n', from);
    return end < 0 ? left : end + 1 - from;
}

} // namespace

OutputChannel::OutputChannel(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
{
    // Only a pipe or a socket can stall us; a terminal, a file or
    // /dev/null keep their own ways, shared with the shell.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return;
    m_flags = ::fcntl(fd, F_GETFL);
    if (m_flags < 0 || (m_flags & O_NONBLOCK) || ::fcntl(fd, F_SETFL, m_flags | O_NONBLOCK) != 0) {
        m_flags = -1;
        return;
    }
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &OutputChannel::onWritable);
}

OutputChannel::~OutputChannel()
{
    if (m_flags >= 0)
        ::fcntl(m_fd, F_SETFL, m_flags);
}

void OutputChannel::write(const QByteArray &bytes)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_error)
            return;
        m_waiting += bytes;
    }
    if (QThread::currentThread() == thread())
        flush();
    else
        QMetaObject::invokeMethod(this, &OutputChannel::flush, Qt::QueuedConnection);
}

bool OutputChannel::isFull() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size() > MaxWaiting;
}

bool OutputChannel::isEmpty() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.isEmpty();
}

int OutputChannel::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void OutputChannel::drop()
{
    std::lock_guard lock(m_mutex);
    m_waiting.clear();
}

void OutputChannel::finishBlocking()
{
    std::lock_guard lock(m_mutex);
    if (m_flags >= 0)
        ::fcntl(m_fd, F_SETFL, m_flags);
    m_flags = -1;
    qsizetype written = 0;
    while (!m_error && written < m_waiting.size()) {
        const ssize_t n = ::write(m_fd, m_waiting.constData() + written, size_t(wholeLines(m_waiting, written)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            m_error = errno;
        else
            written += n;
    }
    m_waiting.clear();
}

void OutputChannel::flush()
{
    int error = 0;
    bool empty = false;
    bool full = false;
    {
        std::lock_guard lock(m_mutex);
        qsizetype written = 0;
        while (written < m_waiting.size()) {
            const ssize_t n = ::write(m_fd, m_waiting.constData() + written, size_t(wholeLines(m_waiting, written)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    error = m_error = errno;
                break;
            }
            written += n;
        }
        m_waiting.remove(0, written);
        if (error)
            m_waiting.clear();
        empty = m_waiting.isEmpty();
        full = m_waiting.size() > MaxWaiting;
    }
    if (m_notifier)
        m_notifier->setEnabled(!empty && !error);
    if (full != m_full) {
        m_full = full;
        emit fullChanged(full);
    }
    if (error)
        emit failed(error);
    else if (empty)
        emit drained();
}

void OutputChannel::onWritable()
{
    flush();
}
