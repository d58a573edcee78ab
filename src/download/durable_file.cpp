#include "download/durable_file.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

#include "download/saved_mark.h"
#include "download/stale_parts.h"

namespace {

// Writeback of a file being written starts at each of these many bytes.
constexpr qint64 EarlyWritebackBytes = 8 << 20;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QString writeError(const DurableFile &file, int error)
{
    return QStringLiteral("Cannot write %1: %2").arg(QFile::decodeName(file.target), systemError(error));
}

QString syncFolder(const OpenFolder &folder)
{
    if (::fsync(folder.fd()) == 0)
        return QString();
    return QStringLiteral("Cannot sync %1: %2").arg(folder.path(), systemError(errno));
}

// Each file's own data, never the file system's, so no other program's
// unwritten data is waited for: the writeback of every file is started
// first, then each is waited for, and the journal commits them together.
void syncData(const std::vector<DurableFile *> &files)
{
    for (DurableFile *file : files) {
        if (file->fd >= 0 && !file->failed)
            ::sync_file_range(file->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (DurableFile *file : files) {
        if (file->fd >= 0 && !file->failed && ::fdatasync(file->fd) != 0)
            file->fail(QStringLiteral("Cannot sync %1: %2").arg(QFile::decodeName(file->target), systemError(errno)));
    }
}

void closeFile(DurableFile &file)
{
    if (file.fd >= 0)
        ::close(file.fd);
    if (file.lockFd >= 0)
        ::close(file.lockFd);
    file.fd = file.lockFd = -1;
}

// Syncs each folder of files once; a folder that fails fails its files.
// Returns the folders that failed.
std::set<const OpenFolder *> syncFolders(const std::vector<DurableFile *> &files)
{
    std::set<const OpenFolder *> folders, failed;
    for (const DurableFile *file : files) {
        if (file->folder)
            folders.insert(file->folder.get());
    }
    for (const OpenFolder *folder : folders) {
        const QString error = syncFolder(*folder);
        if (error.isEmpty())
            continue;
        failed.insert(folder);
        for (DurableFile *file : files) {
            if (file->folder.get() == folder)
                file->fail(error);
        }
    }
    return failed;
}

// A new locked temporary file in folder: its descriptor and its name, or
// -1 with errno set.
int createLockedPart(const OpenFolder &folder, QByteArray &name)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Named after this process, for people to read; held by its lock.
        name = partPrefix() + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
        const int fd =
            ::openat(folder.fd(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        // Another run's cleanup may have come between the two: then the
        // file is its to remove, and we take another.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

QByteArray folderPartOf(const QByteArray &path)
{
    return path.left(path.lastIndexOf('/') + 1);
}

// Copies what from holds into to, from the start; false with errno set.
bool copyData(int from, int to, qint64 size)
{
    loff_t in = 0;
    while (in < size) {
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, size_t(size - in), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            continue;
        if (n == 0)
            break;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return false;
        // Kernels before 5.3 copy within one file system only.
        QByteArray buffer(256 << 10, Qt::Uninitialized);
        while (in < size) {
            const ssize_t r = ::pread(from, buffer.data(), size_t(std::min<qint64>(buffer.size(), size - in)), in);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return r == 0 ? (errno = EIO, false) : false;
            for (ssize_t done = 0; done < r;) {
                const ssize_t w = ::write(to, buffer.constData() + done, size_t(r - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return false;
                done += w;
            }
            in += r;
        }
    }
    if (in < size) {
        errno = EIO;
        return false;
    }
    return true;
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
    if (!file.folder) {
        file.folder = OpenFolder::open(folderOfPath(QFile::decodeName(file.target)));
        if (!file.folder)
            return file.fail(writeError(file, errno));
    }
    // Hidden, beside the target, so the final rename stays in one folder.
    QByteArray name;
    file.fd = createLockedPart(*file.folder, name);
    if (file.fd < 0)
        return file.fail(writeError(file, errno));
    file.temp = folderPartOf(file.target) + name;
}

bool setAttributes(DurableFile &file, QString *why)
{
    if (file.failed || file.fd < 0)
        return true;
    struct stat st;
    if (::fstat(file.fd, &st) != 0)
        return true;
    std::vector<std::pair<QByteArray, QByteArray>> all = file.attributes;
    all.emplace_back(SavedMark::Name, SavedMark::valueFor(st));
    for (const auto &[name, value] : all) {
        if (::fsetxattr(file.fd, name.constData(), value.constData(), size_t(value.size()), 0) != 0) {
            if (why)
                *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return true;
}

void moveTo(DurableFile &file, const QByteArray &target, std::shared_ptr<const OpenFolder> folder)
{
    file.target = target;
    if (file.failed || !folder || folder == file.folder)
        return;
    if (file.folder) {
        struct stat from, to;
        if (::fstat(file.folder->fd(), &from) == 0 && ::fstat(folder->fd(), &to) == 0 && from.st_dev == to.st_dev
            && from.st_ino == to.st_ino) {
            file.folder = std::move(folder); // the same folder under another path
            file.temp = folderPartOf(file.target) + nameOf(file.temp);
            return;
        }
    }
    QByteArray name = nameOf(file.temp);
    // One file system: the temporary file keeps its data and its lock.
    if (::renameat2(file.folder->fd(), name.constData(), folder->fd(), name.constData(), RENAME_NOREPLACE) == 0) {
        file.folder = std::move(folder);
        file.temp = folderPartOf(file.target) + name;
        return;
    }
    if (errno != EXDEV)
        return file.fail(writeError(file, errno));
    // Two file systems: a copy beside the new target, then the first goes.
    const int to = createLockedPart(*folder, name);
    if (to < 0)
        return file.fail(writeError(file, errno));
    if (!copyData(file.fd, to, file.written)) {
        const int error = errno;
        ::unlinkat(folder->fd(), name.constData(), 0);
        ::close(to);
        return file.fail(writeError(file, error));
    }
    removeTemporary(file);
    file.fd = to;
    file.folder = std::move(folder);
    file.temp = folderPartOf(file.target) + name;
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
        const qint64 before = file.written;
        file.written += n;
        // A big file goes to the disk while it arrives, so its end does
        // not wait for all of it at once.
        if (before / EarlyWritebackBytes != file.written / EarlyWritebackBytes) {
            const qint64 end = file.written / EarlyWritebackBytes * EarlyWritebackBytes;
            ::sync_file_range(file.fd, end - EarlyWritebackBytes, EarlyWritebackBytes, SYNC_FILE_RANGE_WRITE);
        }
    }
}

void removeTemporary(DurableFile &file)
{
    // Removed while still locked, so no one else takes it meanwhile.
    if (!file.temp.isEmpty() && file.folder)
        ::unlinkat(file.folder->fd(), nameOf(file.temp).constData(), 0);
    closeFile(file);
    file.temp.clear();
}

void putInPlace(const std::vector<DurableFile *> &files, bool sync)
{
    if (files.empty())
        return;
    if (sync)
        syncData(files);
    std::vector<DurableFile *> renamed;
    for (DurableFile *file : files) {
        // A write error the kernel only reports at close: without a sync
        // it is looked for here, the lock staying with a second
        // descriptor until the file has its name. A synced file has
        // reported every error already, and closes once in place.
        if (file->fd >= 0 && !sync) {
            file->lockFd = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
            if (::close(file->fd) != 0)
                file->fail(writeError(*file, errno));
            file->fd = -1;
        }
        const int dir = file->folder ? file->folder->fd() : -1;
        const QByteArray name = nameOf(file->target);
        const QByteArray temp = nameOf(file->temp);
        // Mostly the name is free, and taking it replaces nothing. Else
        // rename() would replace a link, not write through it; still, a
        // link put in place meanwhile is left alone, as at the start.
        bool inPlace = false;
        if (!file->failed) {
            inPlace = ::renameat2(dir, temp.constData(), dir, name.constData(), RENAME_NOREPLACE) == 0;
            if (!inPlace && errno != EEXIST && errno != EINVAL && errno != ENOSYS)
                file->fail(
                    QStringLiteral("Cannot save %1: %2").arg(QFile::decodeName(file->target), systemError(errno)));
        }
        struct stat st;
        if (!inPlace && !file->failed && ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(st.st_mode))
            file->fail(QStringLiteral("%1 is a symbolic link").arg(QFile::decodeName(file->target)));
        if (!inPlace && !file->failed && ::renameat(dir, temp.constData(), dir, name.constData()) != 0)
            file->fail(QStringLiteral("Cannot save %1: %2").arg(QFile::decodeName(file->target), systemError(errno)));
        if (file->failed) {
            removeTemporary(*file);
        } else {
            renamed.push_back(file);
            closeFile(*file);
        }
        file->temp.clear();
    }
    // Then the new names: one folder sync covers every rename into it. A
    // name that is not durable is no saved picture: it goes again.
    if (!sync)
        return;
    const std::set<const OpenFolder *> failed = syncFolders(renamed);
    for (DurableFile *file : renamed) {
        if (failed.count(file->folder.get()))
            ::unlinkat(file->folder->fd(), nameOf(file->target).constData(), 0);
    }
}

} // namespace DurableSteps
