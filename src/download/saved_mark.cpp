/*
 * Builds and reads the mark's value, four fields parted by single spaces: the number 1, the clock
 * time of saving, the file's modification time and its size, of which unchanged() compares only
 * the last two with the file.
 */
#include "download/saved_mark.h"

#include <chrono>

#include <QList>

namespace SavedMark {

namespace {

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

QByteArray valueFor(const struct stat &st)
{
    const qint64 now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return "1 " + QByteArray::number(now) + ' ' + QByteArray::number(nanoseconds(st.st_mtim)) + ' '
        + QByteArray::number(qint64(st.st_size));
}

Mark parse(const QByteArray &value)
{
    // split() keeps empty parts, so a doubled or trailing space gives more than four and the mark
    // stays invalid.
    const QList<QByteArray> parts = value.split(' ');
    Mark mark;
    if (parts.size() != 4 || parts.at(0) != "1")
        return mark;
    bool ok[3] = {};
    mark.savedAt = parts.at(1).toLongLong(&ok[0]);
    mark.modified = parts.at(2).toLongLong(&ok[1]);
    mark.size = parts.at(3).toLongLong(&ok[2]);
    mark.valid = ok[0] && ok[1] && ok[2];
    return mark;
}

bool unchanged(const Mark &mark, const struct stat &st)
{
    return mark.valid && mark.modified == nanoseconds(st.st_mtim) && mark.size == qint64(st.st_size);
}

} // namespace SavedMark
