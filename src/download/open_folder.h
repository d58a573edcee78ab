#pragma once

#include <memory>

#include <QByteArray>
#include <QHash>
#include <QString>

// A folder held open by its descriptor. A run saves through the folder it
// opened, not through its path: a folder renamed away mid-run keeps the
// pictures meant for it, and a link put in its place leads nowhere.
class OpenFolder
{
public:
    // Null, with errno set, when path cannot be opened as a folder.
    static std::shared_ptr<const OpenFolder> open(const QString &path);
    ~OpenFolder();
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;

    int fd() const { return m_fd; }
    QString path() const { return m_path; }

private:
    OpenFolder(int fd, const QString &path);
    int m_fd;
    QString m_path;
};

// The folders a run has opened, one per path: the first picture for a
// path opens it, the later ones use it.
class OpenFolders
{
public:
    // Null, with errno set, when it cannot be opened.
    std::shared_ptr<const OpenFolder> get(const QString &path);
    void clear() { m_open.clear(); }

private:
    QHash<QString, std::shared_ptr<const OpenFolder>> m_open;
};

// The folder part of path and its last segment.
QString folderOfPath(const QString &path);
QString nameOfPath(const QString &path);
