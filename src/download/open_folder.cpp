/*
 * Opens folders as descriptors, shares each one among the callers asking for its path, and splits
 * path strings at their last slash without looking at the disk.
 */
#include "download/open_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

std::shared_ptr<const OpenFolder> OpenFolder::open(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<const OpenFolder>(new OpenFolder(fd, path));
}

OpenFolder::OpenFolder(int fd, const QString &path)
    : m_fd(fd)
    , m_path(path)
{
}

OpenFolder::~OpenFolder()
{
    ::close(m_fd);
}

std::shared_ptr<const OpenFolder> OpenFolders::get(const QString &path)
{
    // One trailing slash is cut so "/a/b/" and "/a/b" share an entry; "/" alone stays whole.
    const QString key = path.size() > 1 && path.endsWith(u'/') ? path.chopped(1) : path;
    if (const auto known = m_open.constFind(key); known != m_open.cend())
        return *known;
    auto folder = OpenFolder::open(key);
    // A failure is not kept, so the next call tries again.
    if (folder)
        m_open.insert(key, folder);
    return folder;
}

QString folderOfPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOfPath(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}
