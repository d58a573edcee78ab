#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <mutex>
#include <unordered_map>
#include <utility>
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
// the target with the file's first data and writes it (a small file
// arrives whole with its commit, one hand-over, and those arriving close
// together are taken at one wake-up); the syncing thread gathers the files
// committed within a short window (or until a batch is large), makes the
// data of each durable by its own descriptor (the writeback of all of them
// started first, so the journal commits them together, and never a sync
// of the whole file system, which would wait for other programs' data),
// renames each over its target in the order they were committed and syncs
// the folder: a run of small files pays a handful of commits, not one
// each. Data waiting to be written and files waiting for their batch are
// bounded: past either limit the caller pauses its transfer until the
// threads have caught up.
class DiskWriter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DiskWriter)

public:
    using FileHandle = std::shared_ptr<DurableFile>;
    // Empty when the file is in place and durable, else why it is not.
    using Done = std::function<void(const QString &error)>;

    static constexpr qint64 DefaultMaxQueuedBytes = 8 << 20;
    // Files created and not yet in place or removed; each holds a
    // descriptor once its first data is written, or its data meanwhile.
    static constexpr int MaxOpenFiles = 128;
    // A batch goes to the disk this long after its first commit, unless
    // it grows to these sizes first or hurry() is called.
    static constexpr std::chrono::milliseconds BatchWindow {50};
    static constexpr int BatchFiles = 64;
    static constexpr qint64 BatchBytes = 16 << 20;
    // The writing thread gathers as well, a little: small pictures that
    // arrive close together cost it one wake-up, not one each. A large
    // file's data, a full writer, or a batch's worth of files go at once.
    static constexpr std::chrono::milliseconds WriteWindow {3};

    // The one writer of the process. What is still queued at exit is
    // finished before the process ends.
    static DiskWriter &instance();

    explicit DiskWriter(qint64 maxQueuedBytes = DefaultMaxQueuedBytes,
                        std::chrono::milliseconds batchWindow = BatchWindow);
    ~DiskWriter() override;

    // A new temporary file beside targetPath, in folder when given (the
    // folder of targetPath, opened then, when not); created by the worker
    // with its first data.
    FileHandle create(const QString &targetPath, std::shared_ptr<const OpenFolder> folder = nullptr);
    // Why the file failed so far, empty while it is fine; a failed file
    // takes no more data.
    QString error(const FileHandle &file) const;
    // Gathers what arrives in pieces of WritePiece bytes, so the writing
    // thread gets one buffer, one wake-up and one write(2) for many of the
    // network's small chunks.
    void write(const FileHandle &file, const char *data, size_t size);
    static constexpr qsizetype WritePiece = 256 << 10;
    // More data or more files than the limits are waiting for the disk.
    bool isFull() const
    {
        // Sequentially consistent, as the two threads that lower the
        // counts each look at the other's before waking anyone.
        return m_queuedBytes.load() > m_maxQueuedBytes || m_openFiles.load() > MaxOpenFiles;
    }
    // Calls resume on the GUI thread once the queue is below the limit,
    // unless context is gone by then.
    void whenNotFull(QObject *context, std::function<void()> resume);
    // Files made by create() and not yet in place or removed.
    int filesOnTheirWay() const { return m_openFiles.load(); }
    // Puts the file in place; done runs on the GUI thread unless the
    // report is cancelled. Returns an id for cancelReport().
    quint64 commit(const FileHandle &file, Done done);
    // The same, under another name and possibly in another folder than
    // the one it was created for, with these extended attributes (name,
    // value) besides the mark of a picture saved.
    using Attributes = std::vector<std::pair<QByteArray, QByteArray>>;
    quint64 commit(const FileHandle &file, const QString &targetPath, std::shared_ptr<const OpenFolder> folder,
                   Done done, Attributes attributes = {});
    void cancelReport(quint64 id) { m_reports.erase(id); }
    // Removes the temporary file; done, if given, runs once it is gone.
    quint64 discard(const FileHandle &file, Done done = {});
    // Nothing more is coming soon: what was committed so far goes to the
    // disk without waiting for its batch to fill.
    void hurry();

    // Only for measuring what durability costs: skips every sync.
    void setSyncEnabled(bool enabled) { m_sync = enabled; }

private:
    struct Task
    {
        enum Kind { Write, Commit, Discard, Hurry };
        Task(Kind kind, FileHandle file, QByteArray data, quint64 report)
            : kind(kind)
            , file(std::move(file))
            , data(std::move(data))
            , report(report)
        {
        }
        Kind kind;
        FileHandle file;
        QByteArray data;
        quint64 report = 0;
        // A commit's new place, when it has one.
        QByteArray target;
        std::shared_ptr<const OpenFolder> folder;
        Attributes attributes;
    };

    void run(Task &task);
    // Writes data to the file's temporary file; its buffer goes back to
    // the spares.
    void writeData(DurableFile &file, QByteArray &data);
    // The folders told to take no attributes, on the syncing thread.
    std::set<QByteArray> m_withoutAttributes;
    void commitAll(std::deque<Task> &commits);
    void report(quint64 id, const QString &error);
    void report(std::vector<std::pair<quint64, QString>> outcomes);
    void notFull();
    void fileClosed();
    void pushGathered(const FileHandle &file);
    // A piece's buffer, from those written already when there is one: its
    // memory is mapped and warm, where a fresh one faults in every page.
    QByteArray pieceBuffer();
    // A buffer of spares, or a new one of capacity.
    QByteArray spareBuffer(std::vector<QByteArray> &spares, qsizetype capacity);
    void recycle(QByteArray &buffer);
    // A small picture's buffer, kept warm like a piece's.
    static constexpr qsizetype SmallPiece = 64 << 10;

    const qint64 m_maxQueuedBytes;
    std::atomic<bool> m_sync = true;
    std::atomic<qint64> m_queuedBytes = 0;
    std::atomic<int> m_openFiles = 0;
    std::atomic<bool> m_someoneWaits = false;
    std::mutex m_sparesMutex;
    std::vector<QByteArray> m_spares;      // empty buffers of a piece's capacity
    std::vector<QByteArray> m_smallSpares; // and of a small picture's

    // GUI thread only.
    quint64 m_nextReport = 1;
    std::unordered_map<quint64, Done> m_reports;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;

    // Last, so they go first: the writer hands its last commits to the
    // syncer, and both finish what they were given before they end.
    WorkerQueue<Task> m_syncer;
    WorkerQueue<Task> m_writer;
};
