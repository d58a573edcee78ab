#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <QFile>
#include <QObject>
#include <QString>

// Makes downloaded files durable off the GUI thread, so the network never
// waits for the disk: a worker takes the finished temporary files that
// have come, syncs their data, renames each over its target in the order
// they came and syncs the folder. Each result is reported back on the GUI
// thread once the file and its name are on disk.
class FileCommitter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileCommitter)

public:
    // Empty when the file is in place and durable, else why it is not.
    using Done = std::function<void(const QString &error)>;

    // The one committer of the process. Files still queued at exit are
    // finished before the process ends.
    static FileCommitter &instance();

    FileCommitter();
    ~FileCommitter() override;

    // Takes over fd, an open temporary file at tempPath in the target's
    // folder. Returns an id for cancelReport().
    quint64 commit(int fd, const QString &tempPath, const QString &targetPath, Done done);
    // The file is still saved, but done is never called.
    void cancelReport(quint64 id) { m_reports.erase(id); }

    // Only for measuring what durability costs: skips every sync.
    void setSyncEnabled(bool enabled) { m_sync = enabled; }

private:
    struct Job
    {
        quint64 id;
        int fd;
        QByteArray tempPath;
        QByteArray targetPath;
        QString error;
    };

    void work();
    static QString syncFolder(const QByteArray &folder, bool wholeFileSystem);
    static void failFolder(std::deque<Job> &batch, const QByteArray &folder, const QString &error);
    static void commitOne(Job &job);
    void report(quint64 id, const QString &error);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_quit = false;
    std::atomic<bool> m_sync = true;
    std::thread m_worker;

    // GUI thread only.
    quint64 m_nextId = 1;
    std::unordered_map<quint64, Done> m_reports;
};
