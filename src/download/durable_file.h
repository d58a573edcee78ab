#pragma once

#include <atomic>
#include <vector>

#include <QByteArray>
#include <QString>

// One file on its way to the disk: written to a hidden temporary file
// beside its target, then made durable and renamed over the target, so a
// crash leaves either the old file or the whole new one. error is written
// before failed is set, so another thread that saw failed may read it.
struct DurableFile
{
    QByteArray target;
    QByteArray temp;
    int fd = -1;
    // Bytes written so far; read by the syncing thread once committed.
    qint64 written = 0;
    // Data not yet handed to the writing thread; the GUI thread's only.
    QByteArray gathered;
    std::atomic<bool> failed = false;
    QString error;

    // Why the file failed, empty while it is fine; the first reason stays.
    void fail(const QString &why);
    QString failure() const { return failed.load(std::memory_order_acquire) ? error : QString(); }
};

// The steps, each on the calling thread. A failed file takes no further
// step but removeTemporary().
namespace DurableSteps {

// Creates the temporary file ".murovia-PID-RANDOM.part" beside the target.
void createTemporary(DurableFile &file);
// Writes all of data, or fails the file.
void write(DurableFile &file, const char *data, size_t size);
// Closes and removes the temporary file, if any.
void removeTemporary(DurableFile &file);
// Puts every file in place: with sync, one file system sync makes the data
// of all of them durable, each is renamed over its target in order, and
// one sync of each folder makes the new names durable. A file that fails
// before its rename leaves its target as it was and no temporary file.
void putInPlace(const std::vector<DurableFile *> &files, bool sync);

} // namespace DurableSteps
