#include "download/stale_parts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/open_folder.h"

namespace {

const QByteArray Start = ".murovia-";
const QByteArray End = ".part";

// ".murovia-PID-RANDOM.part", and nothing that only looks like it.
bool isPartName(const QByteArray &name)
{
    if (!name.startsWith(Start) || !name.endsWith(End))
        return false;
    const QByteArray middle = name.mid(Start.size(), name.size() - Start.size() - End.size());
    const qsizetype dash = middle.indexOf('-');
    bool ok = false;
    return dash > 0 && middle.left(dash).toLong(&ok) > 0 && ok;
}

// Removes name when nobody holds it: its owner keeps a lock on it until
// it has its final name.
bool removeIfUnheld(int dir, const char *name)
{
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat st, now;
    // Only plain files of our own user, and only the one we locked.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
        removed = ::unlinkat(dir, name, 0) == 0;
    ::close(fd);
    return removed;
}

} // namespace

QByteArray partPrefix()
{
    // Made once: every file of a run asks for it.
    static const QByteArray prefix = Start + QByteArray::number(qint64(::getpid())) + '-';
    return prefix;
}

int removeStaleParts(const OpenFolder &folder)
{
    const int listing = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    DIR *dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return 0;
    }
    // The listing's own offset starts at the beginning.
    ::rewinddir(dir);
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (isPartName(QByteArray(entry->d_name)) && removeIfUnheld(folder.fd(), entry->d_name))
            ++removed;
    }
    ::closedir(dir);
    return removed;
}
