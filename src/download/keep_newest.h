#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// --keep: of the pictures this program saved into a folder (those with its
// mark, unchanged since), the newest by the time it saved them stay and
// the older ones go. A file without the mark, one changed since it was
// saved, one that is not a regular file and one of spared (the pictures
// the desktop shows, which count among the newest when they are) are
// never touched.
namespace KeepNewest {

// What would go, oldest first.
QStringList pastTheNewest(const QString &folder, int keep, const QStringList &spared);
// Removes them, each checked again just before.
struct Removal
{
    QStringList removed;
    QStringList errors; // one a file that could not be removed
};
Removal remove(const QStringList &paths, const QStringList &spared);

} // namespace KeepNewest
