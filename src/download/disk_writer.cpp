#include "download/disk_writer.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

#include "download/stale_parts.h"

// What the worker knows of one file. error is written by the worker
// before failed is set, and read by the GUI thread only after it saw
// failed.
struct DiskWriter::File
{
    QByteArray target;
    QByteArray temp;
    int fd = -1;
    std::atomic<bool> failed = false;
    QString error;
};

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

void failFile(DiskWriter::File &file, const QString &error)
{
    if (file.failed.load(std::memory_order_relaxed))
        return;
    file.error = error;
    file.failed.store(true, std::memory_order_release);
}

QString writeError(const DiskWriter::File &file, int error)
{
    return QStringLiteral("Cannot write %1: %2").arg(QFile::decodeName(file.target), systemError(error));
}

void removeTemporary(DiskWriter::File &file)
{
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = -1;
    if (!file.temp.isEmpty())
        ::unlink(file.temp.constData());
    file.temp.clear();
}

QString syncFolder(const QByteArray &folder, bool wholeFileSystem)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && (wholeFileSystem ? ::syncfs(fd) : ::fsync(fd)) != 0)
        error = errno;
    if (fd >= 0)
        ::close(fd);
    if (error == 0)
        return QString();
    return QStringLiteral("Cannot sync %1: %2").arg(QFile::decodeName(folder), systemError(error));
}

} // namespace

DiskWriter &DiskWriter::instance()
{
    static DiskWriter writer;
    return writer;
}

DiskWriter::DiskWriter(qint64 maxQueuedBytes)
    : m_maxQueuedBytes(maxQueuedBytes)
    , m_writer([this] { writeLoop(); })
    , m_syncer([this] { syncLoop(); })
{
}

DiskWriter::~DiskWriter()
{
    // Each thread finishes what it has been given before it ends.
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_writer.join();
    {
        std::lock_guard lock(m_commitMutex);
        m_commitQuit = true;
    }
    m_commitWake.notify_one();
    m_syncer.join();
}

DiskWriter::FileHandle DiskWriter::create(const QString &targetPath)
{
    auto file = std::make_shared<File>();
    file->target = QFile::encodeName(targetPath);
    post({Task::Create, file, {}, 0});
    return file;
}

QString DiskWriter::error(const FileHandle &file) const
{
    return file->failed.load(std::memory_order_acquire) ? file->error : QString();
}

void DiskWriter::write(const FileHandle &file, const char *data, size_t size)
{
    m_queuedBytes.fetch_add(qint64(size), std::memory_order_relaxed);
    post({Task::Write, file, QByteArray(data, qsizetype(size)), 0});
}

void DiskWriter::whenNotFull(QObject *context, std::function<void()> resume)
{
    m_waiting.emplace_back(context, std::move(resume));
    m_someoneWaits = true;
    if (!isFull()) // the worker caught up meanwhile; never resume from in here
        QMetaObject::invokeMethod(this, &DiskWriter::notFull, Qt::QueuedConnection);
}

void DiskWriter::notFull()
{
    m_someoneWaits = false;
    for (auto &[context, resume] : std::exchange(m_waiting, {})) {
        if (context)
            resume();
    }
}

quint64 DiskWriter::commit(const FileHandle &file, Done done)
{
    const quint64 id = m_nextReport++;
    m_reports.emplace(id, std::move(done));
    post({Task::Commit, file, {}, id});
    return id;
}

quint64 DiskWriter::discard(const FileHandle &file, Done done)
{
    quint64 id = 0;
    if (done) {
        id = m_nextReport++;
        m_reports.emplace(id, std::move(done));
    }
    post({Task::Discard, file, {}, id});
    return id;
}

void DiskWriter::post(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void DiskWriter::writeLoop()
{
    for (;;) {
        std::deque<Task> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_queue.empty())
                return; // quitting, and everything is done
            batch.swap(m_queue);
        }
        for (Task &task : batch)
            run(task);
    }
}

void DiskWriter::syncLoop()
{
    for (;;) {
        std::vector<Task> commits;
        {
            std::unique_lock lock(m_commitMutex);
            m_commitWake.wait(lock, [this] { return m_commitQuit || !m_commits.empty(); });
            if (m_commits.empty())
                return;
            commits.swap(m_commits);
        }
        commitAll(commits);
    }
}

void DiskWriter::run(Task &task)
{
    File &file = *task.file;
    switch (task.kind) {
    case Task::Create: {
        // Hidden, beside the target, so the final rename stays in one folder.
        const QByteArray folder = file.target.left(file.target.lastIndexOf('/') + 1);
        for (int attempt = 0; attempt < 10 && file.fd < 0; ++attempt) {
            // Named after this process, so a later run can tell it is left over.
            file.temp =
                folder + partPrefix() + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
            file.fd = ::open(file.temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (file.fd < 0 && errno != EEXIST)
                break;
        }
        if (file.fd < 0) {
            failFile(file, writeError(file, errno));
            file.temp.clear();
        }
        break;
    }
    case Task::Write: {
        const char *data = task.data.constData();
        size_t size = size_t(task.data.size());
        while (size > 0 && !file.failed.load(std::memory_order_relaxed)) {
            const ssize_t n = ::write(file.fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failFile(file, writeError(file, errno));
                break;
            }
            data += n;
            size -= size_t(n);
        }
        const qint64 before = m_queuedBytes.fetch_sub(task.data.size(), std::memory_order_relaxed);
        if (before > m_maxQueuedBytes && before - task.data.size() <= m_maxQueuedBytes && m_someoneWaits)
            QMetaObject::invokeMethod(this, &DiskWriter::notFull, Qt::QueuedConnection);
        break;
    }
    case Task::Commit:
        // Written in full: the syncing thread takes it from here, so
        // writing never waits for a sync.
        {
            std::lock_guard lock(m_commitMutex);
            m_commits.push_back(std::move(task));
        }
        m_commitWake.notify_one();
        break;
    case Task::Discard:
        removeTemporary(file);
        if (task.report)
            report(task.report, QString());
        break;
    }
}

void DiskWriter::commitAll(std::vector<Task> &commits)
{
    if (commits.empty())
        return;
    const bool sync = m_sync;
    std::set<QByteArray> folders;
    for (const Task &task : commits)
        folders.insert(folderOf(task.file->target));
    auto failFolder = [&commits](const QByteArray &folder, const QString &error) {
        for (Task &task : commits) {
            if (!error.isEmpty() && folderOf(task.file->target) == folder)
                failFile(*task.file, error);
        }
    };

    // One file system sync makes the data of every file of the batch
    // durable: a sync of each file costs a journal commit each.
    if (sync) {
        for (const QByteArray &folder : folders)
            failFolder(folder, syncFolder(folder, true));
    }
    for (Task &task : commits) {
        File &file = *task.file;
        // A write error the kernel only reports now.
        if (file.fd >= 0 && ::close(file.fd) != 0)
            failFile(file, writeError(file, errno));
        file.fd = -1;
        // rename() would replace a link, not write through it; still, a
        // link put in place meanwhile is left alone, as at the start.
        struct stat st;
        if (!file.failed && ::lstat(file.target.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            failFile(file, QStringLiteral("%1 is a symbolic link").arg(QFile::decodeName(file.target)));
        if (!file.failed && ::rename(file.temp.constData(), file.target.constData()) != 0)
            failFile(file,
                     QStringLiteral("Cannot save %1: %2").arg(QFile::decodeName(file.target), systemError(errno)));
        if (file.failed)
            removeTemporary(file);
        file.temp.clear();
    }
    // Then the new names: one folder sync covers every rename into it.
    if (sync) {
        for (const QByteArray &folder : folders)
            failFolder(folder, syncFolder(folder, false));
    }
    for (const Task &task : commits)
        report(task.report, task.file->failed ? task.file->error : QString());
}

void DiskWriter::report(quint64 id, const QString &error)
{
    QMetaObject::invokeMethod(
        this,
        [this, id, error] {
            const auto it = m_reports.find(id);
            if (it == m_reports.end())
                return;
            Done done = std::move(it->second);
            m_reports.erase(it);
            done(error);
        },
        Qt::QueuedConnection);
}
