#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "download/open_folder.h"

// One file on its way to the disk: written to a hidden temporary file
// beside its target, then made durable and renamed over the target, so a
// crash leaves either the old file or the whole new one. Every step works
// through the folder's descriptor, opened once by the run (or by the first
// step when none was given). The owner holds a lock on its temporary file
// until it is in place: cleanup by another run, in another process
// namespace or on another machine, takes only files nobody holds. error is
// written before failed is set, so another thread that saw failed may
// read it.
struct DurableFile
{
    QByteArray target; // the whole path, for messages
    std::shared_ptr<const OpenFolder> folder;
    QByteArray temp; // the whole path of the temporary file
    int fd = -1;
    int lockFd = -1; // keeps the lock while fd is closed to check it
    // Bytes written so far; read by the syncing thread once committed.
    qint64 written = 0;
    // Data not yet handed to the writing thread; the GUI thread's only.
    QByteArray gathered;
    bool large = false; // a whole piece has gone: the next buffers are whole pieces
    // Extended attributes it gets before it is put in place (name, value).
    std::vector<std::pair<QByteArray, QByteArray>> attributes;
    std::atomic<bool> failed = false;
    QString error;

    // Why the file failed, empty while it is fine; the first reason stays.
    void fail(const QString &why);
    QString failure() const { return failed.load(std::memory_order_acquire) ? error : QString(); }
};

// The steps, each on the calling thread. A failed file takes no further
// step but removeTemporary().
namespace DurableSteps {

// Creates the temporary file ".murovia-PID-RANDOM.part" beside the target,
// locked.
void createTemporary(DurableFile &file);
// Gives the file another target, possibly in another folder: the
// temporary file goes beside it, by a rename on one file system and by a
// copy across two, and nothing of it stays in the first folder.
void moveTo(DurableFile &file, const QByteArray &target, std::shared_ptr<const OpenFolder> folder);
// Gives the temporary file its attributes and the mark of a picture this
// program saved (SavedMark). Attributes are no part of the picture: false,
// with the reason, where the file system takes none; the file goes on.
bool setAttributes(DurableFile &file, QString *why);
// Writes all of data, or fails the file.
void write(DurableFile &file, const char *data, size_t size);
// Closes and removes the temporary file, if any.
void removeTemporary(DurableFile &file);
// Puts every file in place: with sync, each file's data is made durable by
// its own descriptor (all their writeback started at once), each is
// renamed over its target in order, and
// one sync of each folder makes the new names durable. A file that fails
// before its rename leaves its target as it was and no temporary file; one
// whose folder cannot be synced is removed again, so no file that is
// reported as not saved stays under its name.
void putInPlace(const std::vector<DurableFile *> &files, bool sync);

} // namespace DurableSteps
