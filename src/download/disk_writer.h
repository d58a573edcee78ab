#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include "common/worker_queue.h"
#include "download/durable_file.h"

// Everything downloads write goes through two threads of their own, so the
// network never waits for the disk, not even to create a file while the
// disk syncs. The writing thread creates a hidden temporary file beside
// the target and writes it; the syncing thread makes the files committed
// meanwhile durable with one file system sync, renames each over its
// target in the order they were committed and syncs the folder. Data
// waiting to be written is bounded: past the limit the caller pauses its
// transfer until the writing thread has caught up.
class DiskWriter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DiskWriter)

public:
    using FileHandle = std::shared_ptr<DurableFile>;
    // Empty when the file is in place and durable, else why it is not.
    using Done = std::function<void(const QString &error)>;

    static constexpr qint64 DefaultMaxQueuedBytes = 8 << 20;

    // The one writer of the process. What is still queued at exit is
    // finished before the process ends.
    static DiskWriter &instance();

    explicit DiskWriter(qint64 maxQueuedBytes = DefaultMaxQueuedBytes);
    ~DiskWriter() override;

    // A new temporary file beside targetPath; created by the worker.
    FileHandle create(const QString &targetPath);
    // Why the file failed so far, empty while it is fine; a failed file
    // takes no more data.
    QString error(const FileHandle &file) const;
    void write(const FileHandle &file, const char *data, size_t size);
    // More data than the limit is waiting for the disk.
    bool isFull() const { return m_queuedBytes.load(std::memory_order_relaxed) > m_maxQueuedBytes; }
    // Calls resume on the GUI thread once the queue is below the limit,
    // unless context is gone by then.
    void whenNotFull(QObject *context, std::function<void()> resume);
    // Puts the file in place; done runs on the GUI thread unless the
    // report is cancelled. Returns an id for cancelReport().
    quint64 commit(const FileHandle &file, Done done);
    void cancelReport(quint64 id) { m_reports.erase(id); }
    // Removes the temporary file; done, if given, runs once it is gone.
    quint64 discard(const FileHandle &file, Done done = {});

    // Only for measuring what durability costs: skips every sync.
    void setSyncEnabled(bool enabled) { m_sync = enabled; }

private:
    struct Task
    {
        enum Kind { Create, Write, Commit, Discard } kind;
        FileHandle file;
        QByteArray data;
        quint64 report = 0;
    };

    void run(Task &task);
    void commitAll(std::deque<Task> &commits);
    void report(quint64 id, const QString &error);
    void notFull();

    const qint64 m_maxQueuedBytes;
    std::atomic<bool> m_sync = true;
    std::atomic<qint64> m_queuedBytes = 0;
    std::atomic<bool> m_someoneWaits = false;

    // GUI thread only.
    quint64 m_nextReport = 1;
    std::unordered_map<quint64, Done> m_reports;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;

    // Last, so they go first: the writer hands its last commits to the
    // syncer, and both finish what they were given before they end.
    WorkerQueue<Task> m_syncer;
    WorkerQueue<Task> m_writer;
};
