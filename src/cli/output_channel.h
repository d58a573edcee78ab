#pragma once

#include <mutex>

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

// Standard output or error, written without ever blocking the event loop:
// a reader that stops reading (a pager left on its first screen, a stalled
// pipeline) cannot hold the program. What the descriptor does not take at
// once waits here and goes when it is writable again. Past MaxWaiting
// bytes the channel is full: the caller holds what it produces until
// room is made. Any thread may write.
class OutputChannel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutputChannel)

public:
    static constexpr qsizetype MaxWaiting = 256 << 10;

    explicit OutputChannel(int fd, QObject *parent = nullptr);
    // Puts the descriptor back as it was; what is still waiting is lost.
    ~OutputChannel() override;

    int fd() const { return m_fd; }
    // Never blocks; after a failure nothing more is written.
    void write(const QByteArray &bytes);
    bool isFull() const;
    bool isEmpty() const;
    // The errno of the write that failed (EPIPE: the reader went away); 0.
    int error() const;
    // Forgets what is waiting: the program ends without it.
    void drop();
    // The program's last words: writes what is waiting, blocking as a
    // plain write would, so a signal's default action still ends it.
    void finishBlocking();

signals:
    // Emitted on the channel's thread.
    void fullChanged(bool full);
    void drained();
    void failed(int error);

private:
    void flush();
    void onWritable();

    const int m_fd;
    int m_flags = -1; // the descriptor's own, to put back
    QSocketNotifier *m_notifier = nullptr;
    mutable std::mutex m_mutex;
    QByteArray m_waiting;
    int m_error = 0;
    bool m_full = false;
};
