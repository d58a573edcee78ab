#include "download/keep_newest.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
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

// The mark of the regular file at path, when it is ours and unchanged;
// dir and name, when given, are the same file for a quicker look.
std::optional<SavedMark::Mark> ourMark(const QByteArray &path, struct stat &st, int dir = -1,
                                       const char *name = nullptr)
{
    const int looked = dir >= 0 ? ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) : ::lstat(path.constData(), &st);
    if (looked != 0 || !S_ISREG(st.st_mode))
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
        size_t name; // in names
        bool spared;
    };
    const QByteArray prefix = dirPath.endsWith('/') ? dirPath : dirPath + '/';
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        // Hidden files are never pictures of ours: temporary parts among them.
        if (entry->d_name[0] != '.' && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN))
            names.emplace_back(entry->d_name);
    }
    // Two looks at each file (its attribute, its time and size), shared out
    // among a few threads: a folder of years of pictures is read in a blink.
    const int dirFd = ::dirfd(dir);
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    const size_t share = (names.size() + threads - 1) / threads;
    std::vector<std::vector<Ours>> found(threads);
    auto look = [&](size_t part) {
        QByteArray path = prefix;
        for (size_t i = part * share; i < std::min(names.size(), (part + 1) * share); ++i) {
            struct stat st;
            path.truncate(prefix.size());
            path += names[i];
            const std::optional<SavedMark::Mark> mark = ourMark(path, st, dirFd, names[i].constData());
            // The shown picture counts among the newest, and never goes.
            if (mark)
                found[part].push_back({mark->savedAt, i, sparedIds.count({st.st_dev, st.st_ino}) > 0});
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (size_t part = 1; part < threads && part * share < names.size(); ++part)
            helpers.emplace_back(look, part);
        look(0);
    }
    ::closedir(dir);
    std::vector<Ours> ours;
    for (std::vector<Ours> &part : found)
        std::move(part.begin(), part.end(), std::back_inserter(ours));
    if (qsizetype(ours.size()) <= keep)
        return {};
    // Newest first; the same time (a copy of the clock) by name, for one order.
    std::sort(ours.begin(), ours.end(), [&names](const Ours &a, const Ours &b) {
        return a.savedAt != b.savedAt ? a.savedAt > b.savedAt : names[a.name] < names[b.name];
    });
    QStringList past;
    for (auto it = ours.rbegin(); it != ours.rend() - keep; ++it) {
        if (!it->spared)
            past.append(QFile::decodeName(prefix + names[it->name]));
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
