#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The settings file: the options a user (or an administrator, for every
// user) wants without typing them, one "key = value" a line, keys the
// long option names, "#" starting a comment. A switch stands alone or
// takes true, false, yes, no, on, off, 1 or 0.
namespace SettingsFile {

struct Entry
{
    QString value;
    QString file;
    int line = 0;
    // "FILE:LINE: KEY", for the messages that name where a value came from.
    QString where(const QString &key) const;
};
using Entries = QHash<QString, Entry>;

// $XDG_CONFIG_HOME/murovia-downloader/murovia-downloader.conf, in
// ~/.config when the variable is not set.
QString userPath();
// The same name in each folder of $XDG_CONFIG_DIRS (/etc/xdg when not
// set), the first one first.
QStringList systemPaths();

// Reads path; throws Error naming the file (and the line) when it cannot
// be read or a line is no "key = value".
Entries read(const QString &path);
// What a run reads when the command line names no file: the first system
// file there is, then the user's, whose keys win; files that do not exist
// are no error.
Entries readDefaults();

} // namespace SettingsFile
