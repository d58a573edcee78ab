/*
 * Keeps one status line on a terminal and writes plain lines elsewhere. m_status and m_progress
 * hold what the line says, m_drawn whether it is on the screen; redraw() rebuilds it from them,
 * and clear() wipes it so that other text can take its row. Printing a line in between therefore
 * goes clear, write, redraw. setProgress() can be called often, as it redraws at intervals.
 */
#include "cli/status_line.h"

#include <cerrno>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>

#include "cli/output_channel.h"
#include "common/shown_text.h"

namespace {

constexpr qint64 RedrawEveryMs = 100;
constexpr int BarWidth = 20;

QString roughSize(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1);
}

} // namespace

namespace {

// systemd names the stream it connects to the journal as "DEVICE:INODE".
bool isJournalStream(int fd)
{
    // The variable is inherited even where the stream was redirected, so the stream's own device
    // and inode are compared.
    const QByteArray named = qgetenv("JOURNAL_STREAM");
    struct stat st;
    if (named.isEmpty() || ::fstat(fd, &st) != 0)
        return false;
    return named == QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
}

} // namespace

StatusLine::StatusLine(OutputChannel &stream)
    : m_stream(stream)
    , m_terminal(::isatty(stream.fd()) && qgetenv("TERM") != "dumb")
    , m_journal(isJournalStream(stream.fd()))
{
}

// Leaves the line standing and starts a new row for what comes next, such as the shell's prompt.
StatusLine::~StatusLine()
{
    if (m_drawn)
        write(QStringLiteral("\n"));
}

void StatusLine::setStatus(const QString &status)
{
    if (m_quiet)
        return;
    // Statuses and messages carry what sites say: never raw.
    m_status = shownText(status);
    // The old progress belongs to the status before.
    m_progress.clear();
    if (!m_terminal)
        return write(m_status + u'\n');
    redraw();
}

void StatusLine::setProgress(qint64 received, qint64 total)
{
    if (!m_terminal || m_quiet)
        return;
    if (received < m_lastReceived || !m_sinceTransferStart.isValid())
        m_sinceTransferStart.start(); // the next image
    m_lastReceived = received;
    // The last call is drawn even within the interval, or the bar could stop short of full.
    const bool done = total >= 0 && received >= total;
    if (!done && m_sinceRedraw.isValid() && m_sinceRedraw.elapsed() < RedrawEveryMs)
        return;
    // At least 1 ms, so the rate is not divided by zero.
    const double seconds = std::max<qint64>(m_sinceTransferStart.elapsed(), 1) / 1000.0;
    // One column stays free and two blanks part the texts: 80 columns and a status of 30 leave 47.
    const int room = columns() - 1 - int(m_status.size()) - 2;
    m_progress = room > 10 ? progressText(received, total, double(received) / seconds, room) : QString();
    redraw();
}

void StatusLine::message(const QString &text)
{
    const QString line = shownText(text);
    if (!m_terminal || m_quiet)
        return write(line + u'\n');
    clear();
    write(line + u'\n');
    redraw();
}

void StatusLine::error(const QString &text)
{
    // "<3>": sd-daemon's prefix for an error line.
    message(m_journal ? QStringLiteral("<3>") + text : text);
}

void StatusLine::end()
{
    if (m_drawn)
        write(QStringLiteral("\n"));
    // Unset, so that the destructor and clear() leave the finished line alone.
    m_drawn = false;
    m_status.clear();
    m_progress.clear();
}

void StatusLine::printAbove(OutputChannel &stream, const QByteArray &line)
{
    const bool sameTerminal = m_terminal && ::isatty(stream.fd());
    if (sameTerminal)
        clear();
    stream.write(line + '\n');
    if (sameTerminal)
        redraw();
}

QString StatusLine::progressText(qint64 received, qint64 total, double bytesPerSecond, int width)
{
    QString text;
    if (total > 0) {
        // min() keeps the bar from overfilling: 3 of 10 bytes fill 3 * 20 / 10 = 6 cells.
        const int filled = int(std::min<qint64>(received, total) * BarWidth / total);
        text = u'[' + QString(filled, u'#') + QString(BarWidth - filled, u'.') + QStringLiteral("] ")
            + QStringLiteral("%1 of %2").arg(roughSize(received), roughSize(total));
    } else {
        text = roughSize(received);
    }
    text += QStringLiteral(", %1/s").arg(roughSize(qint64(bytesPerSecond)));
    return text.left(width);
}

void StatusLine::redraw()
{
    m_sinceRedraw.start();
    if (m_status.isEmpty() && m_progress.isEmpty())
        return;
    QString line = m_status;
    if (!m_progress.isEmpty())
        line += QStringLiteral("  ") + m_progress;
    // A line as wide as the terminal could wrap, and \r would then go back just to the start of
    // its last row.
    line.truncate(std::max(columns() - 1, 1));
    write(QStringLiteral("\r\x1b[K") + line);
    m_drawn = !line.isEmpty();
}

void StatusLine::clear()
{
    if (m_drawn)
        write(QStringLiteral("\r\x1b[K"));
    m_drawn = false;
}

void StatusLine::write(const QString &text)
{
    m_stream.write(text.toLocal8Bit());
}

int StatusLine::columns() const
{
    struct winsize size = {};
    // Asked anew at each call, so a resized terminal is followed.
    if (::ioctl(m_stream.fd(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
