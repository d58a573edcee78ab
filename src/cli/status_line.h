#pragma once

#include <QElapsedTimer>
#include <QString>

class OutputChannel;

// The run's statuses and messages on standard error. On a terminal one
// line is redrawn in place: the status and the progress of the current
// transfer. Elsewhere (a pipe, a log file) each status is one plain line
// and there is no progress and no control character.
class StatusLine
{
public:
    explicit StatusLine(OutputChannel &stream);
    ~StatusLine();

    // Quiet, statuses and progress are not shown; messages still are.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    void setStatus(const QString &status);
    void setProgress(qint64 received, qint64 total);
    // A line of its own, kept above the status line.
    void message(const QString &text);
    // The same for what went wrong: under systemd, whose journal reads the
    // stream, it carries the error priority, so journalctl -p err finds it.
    void error(const QString &text);
    // The run is over: the status line stays as it is, and later messages
    // come below it.
    void end();
    // A line for another stream, which may be the same terminal; a
    // failure is the stream's to tell.
    void printAbove(OutputChannel &stream, const QByteArray &line);

    // "[#######.............] 3.2 MiB of 9.8 MiB, 1.4 MiB/s" in width
    // characters at most.
    static QString progressText(qint64 received, qint64 total, double bytesPerSecond, int width);

private:
    void redraw();
    void clear();
    void write(const QString &text);
    int columns() const;

    OutputChannel &m_stream;
    bool m_terminal;
    bool m_journal; // the stream is the journal's (JOURNAL_STREAM)
    bool m_quiet = false;
    bool m_drawn = false;
    QString m_status;
    QString m_progress;
    QElapsedTimer m_sinceRedraw;
    QElapsedTimer m_sinceTransferStart;
    qint64 m_lastReceived = 0;
};
