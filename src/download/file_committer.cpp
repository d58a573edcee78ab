#include "file_committer.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

FileCommitter &FileCommitter::instance()
{
    static FileCommitter committer;
    return committer;
}

FileCommitter::FileCommitter()
    : m_worker([this] { work(); })
{
}

FileCommitter::~FileCommitter()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

quint64 FileCommitter::commit(int fd, const QString &tempPath, const QString &targetPath, Done done)
{
    const quint64 id = m_nextId++;
    m_reports.emplace(id, std::move(done));
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({id, fd, QFile::encodeName(tempPath), QFile::encodeName(targetPath), QString()});
    }
    m_wake.notify_one();
    return id;
}

void FileCommitter::work()
{
    for (;;) {
        std::deque<Job> batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_queue.empty())
                return; // quitting, and everything is done
            batch.swap(m_queue);
        }
        const bool sync = m_sync;
        std::set<QByteArray> folders;
        for (const Job &job : batch)
            folders.insert(folderOf(job.targetPath));

        // One file system sync makes the data of the whole batch durable:
        // files come faster than one sync each can keep up with, and each
        // sync of its own costs a journal commit.
        if (sync) {
            for (const QByteArray &folder : folders)
                failFolder(batch, folder, syncFolder(folder, true));
        }
        for (Job &job : batch)
            commitOne(job);
        // Then the new names: one folder sync covers every rename into it.
        if (sync) {
            for (const QByteArray &folder : folders)
                failFolder(batch, folder, syncFolder(folder, false));
        }
        for (const Job &job : batch)
            report(job.id, job.error);
    }
}

QString FileCommitter::syncFolder(const QByteArray &folder, bool wholeFileSystem)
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

void FileCommitter::failFolder(std::deque<Job> &batch, const QByteArray &folder, const QString &error)
{
    if (error.isEmpty())
        return;
    for (Job &job : batch) {
        if (job.error.isEmpty() && folderOf(job.targetPath) == folder)
            job.error = error;
    }
}

void FileCommitter::commitOne(Job &job)
{
    const QString target = QFile::decodeName(job.targetPath);
    // A write error the kernel only reports now.
    if (::close(job.fd) != 0 && job.error.isEmpty())
        job.error = QStringLiteral("Cannot write %1: %2").arg(target, systemError(errno));

    // rename() would replace a link, not write through it; still, a link
    // put in place meanwhile is left alone, as at the start.
    struct stat st;
    if (job.error.isEmpty() && ::lstat(job.targetPath.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        job.error = QStringLiteral("%1 is a symbolic link").arg(target);
    if (job.error.isEmpty() && ::rename(job.tempPath.constData(), job.targetPath.constData()) != 0)
        job.error = QStringLiteral("Cannot save %1: %2").arg(target, systemError(errno));
    if (!job.error.isEmpty())
        ::unlink(job.tempPath.constData());
}

void FileCommitter::report(quint64 id, const QString &error)
{
    QMetaObject::invokeMethod(this, [this, id, error] {
        const auto it = m_reports.find(id);
        if (it == m_reports.end())
            return;
        Done done = std::move(it->second);
        m_reports.erase(it);
        done(error);
    }, Qt::QueuedConnection);
}
