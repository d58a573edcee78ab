#include "download/keep_newest.h"

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QFile>

#include "download/saved_mark.h"

namespace KeepNewest {

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::set<FileId> idsOf(const QStringList &paths)
{
    std::set<FileId> ids;
    for (const QString &path : paths) {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            ids.insert({st.st_dev, st.st_ino});
    }
    return ids;
}

// The mark of the regular file at path, when it is ours and unchanged.
std::optional<SavedMark::Mark> ourMark(const QByteArray &path, struct stat &st)
{
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    char value[128];
    const ssize_t n = ::lgetxattr(path.constData(), SavedMark::Name, value, sizeof value);
    if (n <= 0)
        return std::nullopt;
    const SavedMark::Mark mark = SavedMark::parse(QByteArray(value, n));
    if (!SavedMark::unchanged(mark, st))
        return std::nullopt;
    return mark;
}

} // namespace

QStringList pastTheNewest(const QString &folder, int keep, const QStringList &spared)
{
    const QByteArray dirPath = QFile::encodeName(folder);
    DIR *dir = ::opendir(dirPath.constData());
    if (!dir)
        return {};
    const std::set<FileId> sparedIds = idsOf(spared);
    struct Ours
    {
        qint64 savedAt;
        QByteArray path;
        bool spared;
    };
    std::vector<Ours> ours;
    const QByteArray prefix = dirPath.endsWith('/') ? dirPath : dirPath + '/';
    while (const dirent *entry = ::readdir(dir)) {
        // Hidden files are never pictures of ours: temporary parts among them.
        if (entry->d_name[0] == '.' || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN))
            continue;
        const QByteArray path = prefix + entry->d_name;
        struct stat st;
        const std::optional<SavedMark::Mark> mark = ourMark(path, st);
        if (!mark)
            continue;
        // The shown picture counts among the newest, and never goes.
        ours.push_back({mark->savedAt, path, sparedIds.count({st.st_dev, st.st_ino}) > 0});
    }
    ::closedir(dir);
    if (qsizetype(ours.size()) <= keep)
        return {};
    // Newest first; the same time (a copy of the clock) by name, for one order.
    std::sort(ours.begin(), ours.end(), [](const Ours &a, const Ours &b) {
        return a.savedAt != b.savedAt ? a.savedAt > b.savedAt : a.path < b.path;
    });
    QStringList past;
    for (auto it = ours.rbegin(); it != ours.rend() - keep; ++it) {
        if (!it->spared)
            past.append(QFile::decodeName(it->path));
    }
    return past;
}

Removal remove(const QStringList &paths, const QStringList &spared)
{
    const std::set<FileId> sparedIds = idsOf(spared);
    Removal removal;
    for (const QString &path : paths) {
        const QByteArray encoded = QFile::encodeName(path);
        struct stat st;
        // Changed, replaced or shown since the plan: it stays.
        if (!ourMark(encoded, st) || sparedIds.count({st.st_dev, st.st_ino}))
            continue;
        if (::unlink(encoded.constData()) == 0)
            removal.removed.append(path);
        else if (errno != ENOENT)
            removal.errors.append(
                QStringLiteral("Cannot remove %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return removal;
}

} // namespace KeepNewest
