#pragma once

#include <memory>
#include <mutex>

#include <QByteArray>
#include <QSet>
#include <QString>

#include "common/worker_queue.h"
#include "download/id_hash_set.h"

// The identifiers of the wallpapers saved so far, in a text file of one
// identifier a line, kept across runs so a wallpaper is never fetched
// twice. Lines are appended whole, each with one write, so runs can share
// the file; a line torn by a crash is ignored when the file is read.
class DownloadArchive final
{
public:
    enum class Access {
        ReadWrite, // made with its folder when missing; add() writes
        ReadOnly,  // a missing file is an empty archive; nothing is written
    };

    // Reads the archive. Throws Error with the system's reason when it
    // cannot be read, or made and written when that is asked.
    explicit DownloadArchive(const QString &path, Access access = Access::ReadWrite);
    DownloadArchive(const DownloadArchive &) = delete;
    DownloadArchive &operator=(const DownloadArchive &) = delete;

    QString path() const { return m_path; }
    qsizetype size() const { return qsizetype(m_ids.size()); }
    bool contains(const QString &id) const { return m_ids.contains(id.toUtf8()); }
    // Remembers id, durably, on a thread of its own; what is queued is
    // written before the archive goes. An identifier no line can hold is
    // not remembered.
    void add(const QString &id);
    // Why an entry could not be written; empty while all went well.
    QString error() const;
    // Writes what is queued and stops the writer; then error() is final.
    // Entries added later are not written.
    void close() { m_writer.reset(); }

private:
    void append(const QByteArray &line);

    // Closed once the writer is done, as members go in reverse.
    struct File
    {
        int fd = -1;
        ~File();
    };

    QString m_path;
    File m_file;
    IdHashSet m_ids;
    bool m_tornTail = false;  // the file ends inside a line
    bool m_writeTorn = false; // the writer's last write was cut short
    mutable std::mutex m_errorMutex;
    QString m_error;
    std::unique_ptr<WorkerQueue<QByteArray>> m_writer; // last: it goes first
};
