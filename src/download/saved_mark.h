#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

// How the program knows the pictures it saved: each carries an extended
// attribute with when it was saved, and its modification time and size
// then. A file without it was never ours; one whose time or size moved
// since was changed by someone, and is no longer ours to remove either.
namespace SavedMark {

inline constexpr const char *Name = "user.murovia.saved";

// The mark's value for a file as it is now.
QByteArray valueFor(const struct stat &st);

// A mark read back; valid when it is one of ours.
struct Mark
{
    bool valid = false;
    qint64 savedAt = 0; // nanoseconds since the epoch
    qint64 modified = 0;
    qint64 size = 0;
};
Mark parse(const QByteArray &value);
// Still as it was saved.
bool unchanged(const Mark &mark, const struct stat &st);

} // namespace SavedMark
