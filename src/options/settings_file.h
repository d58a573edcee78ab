#pragma once

#include <functional>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The settings file: the options a user (or an administrator, for every
// user) wants without typing them, one "key = value" a line, keys the
// long option names. A line starting with "#", or a "#" after a blank,
// starts a comment. A value in double quotes is the text inside them
// (\" and \\ stand for " and \), in single quotes the text as it stands;
// there a "#" is text. A switch stands alone or takes true, false, yes,
// no, on, off, 1 or 0. The file is UTF-8 text, a BOM and CRLF line ends
// allowed; nothing else is read: not a FIFO, not a device, not a file
// past a size no settings file reaches.
namespace SettingsFile {

struct Entry
{
    enum class Quoting { None, Single, Double };
    QString value;
    QString file;
    int line = 0;
    Quoting quoting = Quoting::None;
    // "FILE:LINE: KEY", for the messages that name where a value came from.
    QString where(const QString &key) const;
};
using Entries = QHash<QString, Entry>;
// A key as the reader files it: a setting's other names give its own.
using KeyName = std::function<QString(const QString &key)>;

static constexpr qint64 MaxBytes = 1 << 20;

// $XDG_CONFIG_HOME/murovia-downloader/murovia-downloader.conf, in
// ~/.config when the variable is not set.
QString userPath();
// The same name in each folder of $XDG_CONFIG_DIRS (/etc/xdg when not
// set), the first one first.
QStringList systemPaths();

// The entries of a file's text; throws Error naming the file and the
// line for a line that is not UTF-8, no "key = value", or a key set twice.
Entries parse(const QByteArray &text, const QString &path, const KeyName &keyName = nullptr);
// Reads path; throws Error naming the file (and the line) when it cannot
// be read, is no regular file, or parse() refuses it.
Entries read(const QString &path, const KeyName &keyName = nullptr);
// What a run reads when the command line names no file: the first system
// file there is, then the user's, whose keys win; files that do not exist
// are no error, any other that cannot be read is.
Entries readDefaults(const KeyName &keyName = nullptr);

// A file or folder named in the settings file as key: "$NAME" and
// "${NAME}" from the environment (not in single quotes, as in a shell),
// "~" the home folder, and a relative path taken from the home folder,
// which a shell, the menu and a timer agree on, where they differ on the
// current folder. Throws Error naming an unset variable.
QString pathValue(const Entry &entry, const QString &key);

// Sets "site-host = site" in the user's settings file, made with its
// folder when missing: a site-host line there is replaced, every other
// line kept byte for byte, and the new file put in place whole (written,
// synced, renamed). Throws Error naming the file when it cannot be.
void setUserSite(const QString &site);

} // namespace SettingsFile
