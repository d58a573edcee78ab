#include "download/durable_file.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

#include "download/stale_parts.h"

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

QString writeError(const DurableFile &file, int error)
{
    return QStringLiteral("Cannot write %1: %2").arg(QFile::decodeName(file.target), systemError(error));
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

// Syncs each folder of files once; a folder that fails fails its files.
void syncFolders(const std::vector<DurableFile *> &files, bool wholeFileSystem)
{
    std::set<QByteArray> folders;
    for (const DurableFile *file : files)
        folders.insert(folderOf(file->target));
    for (const QByteArray &folder : folders) {
        const QString error = syncFolder(folder, wholeFileSystem);
        if (error.isEmpty())
            continue;
        for (DurableFile *file : files) {
            if (folderOf(file->target) == folder)
                file->fail(error);
        }
    }
}

} // namespace

void DurableFile::fail(const QString &why)
{
    if (failed.load(std::memory_order_relaxed))
        return;
    error = why;
    failed.store(true, std::memory_order_release);
}

namespace DurableSteps {

void createTemporary(DurableFile &file)
{
    // Hidden, beside the target, so the final rename stays in one folder.
    const QByteArray folder = file.target.left(file.target.lastIndexOf('/') + 1);
    for (int attempt = 0; attempt < 10 && file.fd < 0; ++attempt) {
        // Named after this process, so a later run can tell it is left over.
        file.temp = folder + partPrefix() + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
        file.fd = ::open(file.temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (file.fd < 0 && errno != EEXIST)
            break;
    }
    if (file.fd < 0) {
        file.fail(writeError(file, errno));
        file.temp.clear();
    }
}

void write(DurableFile &file, const char *data, size_t size)
{
    while (size > 0 && !file.failed.load(std::memory_order_relaxed)) {
        const ssize_t n = ::write(file.fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file.fail(writeError(file, errno));
            return;
        }
        data += n;
        size -= size_t(n);
        file.written += n;
    }
}

void removeTemporary(DurableFile &file)
{
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = -1;
    if (!file.temp.isEmpty())
        ::unlink(file.temp.constData());
    file.temp.clear();
}

void putInPlace(const std::vector<DurableFile *> &files, bool sync)
{
    if (files.empty())
        return;
    // One file system sync makes the data of every file durable: a sync of
    // each file costs a journal commit each.
    if (sync)
        syncFolders(files, true);
    for (DurableFile *file : files) {
        // A write error the kernel only reports now.
        if (file->fd >= 0 && ::close(file->fd) != 0)
            file->fail(writeError(*file, errno));
        file->fd = -1;
        // rename() would replace a link, not write through it; still, a
        // link put in place meanwhile is left alone, as at the start.
        struct stat st;
        if (!file->failed && ::lstat(file->target.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            file->fail(QStringLiteral("%1 is a symbolic link").arg(QFile::decodeName(file->target)));
        if (!file->failed && ::rename(file->temp.constData(), file->target.constData()) != 0)
            file->fail(QStringLiteral("Cannot save %1: %2").arg(QFile::decodeName(file->target), systemError(errno)));
        if (file->failed)
            removeTemporary(*file);
        file->temp.clear();
    }
    // Then the new names: one folder sync covers every rename into it.
    if (sync)
        syncFolders(files, false);
}

} // namespace DurableSteps
