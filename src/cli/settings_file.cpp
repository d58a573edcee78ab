/*
 * Finds settings files in the XDG configuration folders and parses them into a hash from key to
 * value, file and line number. readDefaults() asks systemPaths() and userPath() where to look and
 * has read() parse what exists. One malformed line makes read() throw, so a caller gets a whole
 * file or nothing. Keys are checked for their shape here, not against a list of options.
 */
#include "cli/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "common/error.h"

namespace SettingsFile {

namespace {

const QString Name = QStringLiteral("murovia-downloader/murovia-downloader.conf");

} // namespace

QString Entry::where(const QString &key) const
{
    return QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(key);
}

QString userPath()
{
    QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value counts as unset, as the XDG rules have it.
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = QDir::homePath() + QStringLiteral("/.config");
    return home + u'/' + Name;
}

QStringList systemPaths()
{
    QStringList folders = qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts);
    if (folders.isEmpty())
        folders = {QStringLiteral("/etc/xdg")};
    QStringList paths;
    for (const QString &folder : std::as_const(folders)) {
        // A variable that holds just relative folders gives an empty list: /etc/xdg stands in for
        // an unset or empty one alone.
        if (QDir::isAbsolutePath(folder))
            paths.append(folder + u'/' + Name);
    }
    return paths;
}

Entries read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(QStringLiteral("Cannot read the settings file %1: %2").arg(path, file.errorString()));
    // A settings file is a few lines; anything large is no settings file.
    if (file.size() > (1 << 20))
        throw Error(QStringLiteral("%1 is too large for a settings file").arg(path));
    Entries entries;
    int number = 0;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString &raw : lines) {
        // Counted before blank lines and comments are skipped, so the number matches an editor's.
        ++number;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The first "=" splits: "a=b=c" is the key "a" with the value "b=c". Without one the whole
        // line is the key.
        const qsizetype equals = line.indexOf(u'=');
        const QString key = (equals < 0 ? line : line.left(equals)).trimmed();
        QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        // No shell reads the file: "~/" is the home folder here too.
        if (value == QLatin1String("~") || value.startsWith(QLatin1String("~/")))
            value = QDir::homePath() + value.mid(1);
        static const QRegularExpression name(QStringLiteral("^[a-z][a-z-]*$"));
        if (!name.match(key).hasMatch())
            throw Error(
                QStringLiteral("%1:%2: \"%3\" is not a line of \"key = value\"").arg(path).arg(number).arg(line));
        // A key given twice keeps its last line.
        entries.insert(key, {value, path, number});
    }
    return entries;
}

Entries readDefaults()
{
    Entries entries;
    for (const QString &path : systemPaths()) {
        if (QFileInfo::exists(path)) {
            // The first system file that exists stands alone; later ones are not merged in.
            entries = read(path);
            break;
        }
    }
    const QString user = userPath();
    if (QFileInfo::exists(user)) {
        // The whole Entry is replaced, so where() then names the user's file and line.
        const Entries mine = read(user);
        for (auto entry = mine.cbegin(); entry != mine.cend(); ++entry)
            entries.insert(entry.key(), entry.value());
    }
    return entries;
}

} // namespace SettingsFile
