#include "download/stale_parts.h"

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace {

const QByteArray Start = ".murovia-";
const QByteArray End = ".part";

// The process a temporary file name names; 0 when it names none.
pid_t ownerOf(const QByteArray &name)
{
    if (!name.startsWith(Start) || !name.endsWith(End))
        return 0;
    const QByteArray middle = name.mid(Start.size(), name.size() - Start.size() - End.size());
    const qsizetype dash = middle.indexOf('-');
    bool ok = false;
    const long pid = middle.left(dash).toLong(&ok);
    return ok && dash > 0 && pid > 0 ? pid_t(pid) : 0;
}

bool isGone(pid_t pid)
{
    // EPERM: it exists, under another user.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

QByteArray partPrefix()
{
    return Start + QByteArray::number(qint64(::getpid())) + '-';
}

int removeStaleParts(const QString &folder)
{
    const QDir dir(folder);
    int removed = 0;
    const QStringList names =
        dir.entryList({QStringLiteral(".murovia-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const pid_t owner = ownerOf(QFile::encodeName(name));
        if (owner == 0 || !isGone(owner))
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat st;
        // Only plain files of our own user; a link is never followed.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}
