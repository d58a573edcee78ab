/*
 * Finds, reads and parses the settings files, and rewrites the site in the user's own. load
 * fetches the bytes, parse turns them into entries that remember their file, line and quoting, and
 * pathValue later uses that quoting to expand a path. read takes one named file, whereas
 * readDefaults lays the user's entries over a system file's. Failures are thrown as Error, with
 * text meant for the user, so a caller gets a whole result or none.
 */
#include "options/settings_file.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include "common/error.h"
#include "common/shown_text.h"

namespace SettingsFile {

namespace {

const QString Name = QStringLiteral("murovia-downloader/murovia-downloader.conf");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file's bytes; none when it does not exist and that is allowed.
std::optional<QByteArray> load(const QString &path, bool missingIsFine)
{
    // Never blocking: a FIFO in its place would hold the program before
    // it says anything. What it is, is asked of the opened descriptor.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Copied at once, because later calls, even those building the message, may change errno.
        const int error = errno;
        if (missingIsFine && error == ENOENT)
            return std::nullopt;
        throw Error(QStringLiteral("Cannot read the settings file %1: %2").arg(path, systemError(error)));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(QStringLiteral("The settings file %1 is not a regular file").arg(path));
    }
    // A settings file is a few lines; never read past what one can be.
    QByteArray bytes(MaxBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    // read may return less than asked, so it is repeated until the end of the file or a full
    // buffer. The buffer holds one byte more than the limit, which tells a file of exactly
    // MaxBytes from a larger one.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw Error(QStringLiteral("Cannot read the settings file %1: %2").arg(path, systemError(error)));
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got > MaxBytes)
        throw Error(QStringLiteral("%1 is too large for a settings file").arg(path));
    bytes.truncate(got);
    return bytes;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The part of text before a comment: a "#" at its start or after a blank.
QString beforeComment(const QString &text)
{
    // "a#b # note" gives "a#b ": the first "#" follows a letter and belongs to the value.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'#' && (i == 0 || isBlank(text.at(i - 1))))
            return text.left(i);
    }
    return text;
}

struct Value
{
    QString text;
    Entry::Quoting quoting = Entry::Quoting::None;
};

// A value as written after "=": quoted, or up to a comment.
Value valueOf(const QString &written, const QString &where)
{
    if (written.isEmpty() || (written.front() != u'"' && written.front() != u'\''))
        return {beforeComment(written).trimmed(), Entry::Quoting::None};
    const QChar quote = written.front();
    QString text;
    qsizetype i = 1;
    for (; i < written.size() && written.at(i) != quote; ++i) {
        // Between double quotes a backslash is dropped only before a quote or another backslash,
        // so \" gives a quote while \n stays two characters. Single quotes have no escapes at all.
        if (quote == u'"' && written.at(i) == u'\\' && i + 1 < written.size()
            && (written.at(i + 1) == u'"' || written.at(i + 1) == u'\\'))
            ++i;
        text += written.at(i);
    }
    // The loop stops on the closing quote, so reaching the end means there was none.
    if (i >= written.size())
        throw Error(QStringLiteral("%1: the quote %2 is not closed").arg(where, quote));
    const QString rest = written.mid(i + 1);
    if (!beforeComment(rest).trimmed().isEmpty())
        throw Error(QStringLiteral("%1: \"%2\" follows the closing quote").arg(where, shownText(rest.trimmed())));
    return {text, quote == u'"' ? Entry::Quoting::Double : Entry::Quoting::Single};
}

} // namespace

QString Entry::where(const QString &key) const
{
    return QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(shownText(key));
}

QString userPath()
{
    QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = QDir::homePath() + QStringLiteral("/.config");
    return home + u'/' + Name;
}

QStringList systemPaths()
{
    QStringList folders = qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts);
    // The default stands in only when the variable names no folder. If it names only relative
    // ones, the result is an empty list.
    if (folders.isEmpty())
        folders = {QStringLiteral("/etc/xdg")};
    QStringList paths;
    for (const QString &folder : std::as_const(folders)) {
        if (QDir::isAbsolutePath(folder))
            paths.append(folder + u'/' + Name);
    }
    return paths;
}

Entries parse(const QByteArray &text, const QString &path, const KeyName &keyName)
{
    QByteArrayView bytes(text);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    Entries entries;
    int number = 0;
    qsizetype start = 0;
    // The "<=" lets a last line without a newline, or an empty text, pass through the same code.
    // After a final newline it yields one more empty line, which is skipped as blank.
    while (start <= bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArrayView rawLine = bytes.sliced(start, end - start);
        start = end + 1;
        ++number;
        if (rawLine.endsWith('\r'))
            rawLine.chop(1);
        const QString where = QStringLiteral("%1:%2").arg(path).arg(number);
        // A new decoder for each line keeps an error from carrying over, so the message names the
        // line that holds it.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8(rawLine);
        if (utf8.hasError())
            throw Error(QStringLiteral("%1: the line is not UTF-8 text, which a settings file is").arg(where));
        const QString line = decoded.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // A line without "=" is a key alone, such as "quiet # note", and its comment has to be cut
        // here because valueOf never sees it.
        QString key = (equals < 0 ? beforeComment(line) : line.left(equals)).trimmed();
        bool isKey = !key.isEmpty();
        for (const QChar c : std::as_const(key))
            isKey = isKey && !c.isSpace() && c.isPrint();
        if (!isKey)
            throw Error(QStringLiteral("%1: \"%2\" is not a line of \"key = value\"").arg(where, shownText(line)));
        Entry entry;
        entry.file = path;
        entry.line = number;
        if (equals >= 0) {
            const Value value = valueOf(line.mid(equals + 1).trimmed(), where + QStringLiteral(": ") + shownText(key));
            entry.value = value.text;
            entry.quoting = value.quoting;
        }
        // Mapped before the search for an earlier entry, so two spellings that keyName turns into
        // one key count as a repeat. Errors in the value above still show the key as written.
        if (keyName)
            key = keyName(key);
        if (const auto earlier = entries.constFind(key); earlier != entries.cend())
            throw Error(QStringLiteral("%1: %2 is set again; line %3 set it first")
                            .arg(where, shownText(key))
                            .arg(earlier->line));
        entries.insert(key, entry);
    }
    return entries;
}

// The steps run in a fixed order: variables, then "~", then a relative path placed under the home
// folder. Single quotes switch off only the first.
QString pathValue(const Entry &entry, const QString &key)
{
    QString value = entry.value;
    if (entry.quoting != Entry::Quoting::Single) {
        static const QRegularExpression variable(
            QStringLiteral(R"(\$(?:\{([A-Za-z_][A-Za-z0-9_]*)\}|([A-Za-z_][A-Za-z0-9_]*)))"));
        QString expanded;
        qsizetype last = 0;
        // With DIR=/data, "${DIR}/new" becomes "/data/new". Matches are taken from the original
        // value, so a "$" inside a variable's content is not expanded again. A variable that is
        // set but empty adds nothing, while an unset one is an error.
        for (const QRegularExpressionMatch &m : variable.globalMatch(value)) {
            const QString name = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
            if (!qEnvironmentVariableIsSet(name.toLocal8Bit().constData()))
                throw Error(QStringLiteral("%1: $%2 is not set in the environment").arg(entry.where(key), name));
            expanded +=
                value.mid(last, m.capturedStart() - last) + qEnvironmentVariable(name.toLocal8Bit().constData());
            last = m.capturedEnd();
        }
        value = expanded + value.mid(last);
    }
    // Only the user's own home is meant: "~x/y" does not match and is taken below as a relative
    // path.
    if (value == QLatin1String("~") || value.startsWith(QLatin1String("~/")))
        value = QDir::homePath() + value.mid(1);
    // An empty value stays empty instead of turning into the home folder.
    if (!value.isEmpty() && QDir::isRelativePath(value))
        value = QDir::home().filePath(value);
    return value;
}

// Changes only the site-host line and carries the other lines over byte for byte, comments
// included. The result goes to a temporary file that then takes the old one's name.
void setUserSite(const QString &site)
{
    const QString path = userPath();
    const QString folder = QFileInfo(path).absolutePath();
    auto fail = [&path](int error) {
        throw Error(QStringLiteral("Cannot write the settings file %1: %2").arg(path, systemError(error)));
    };
    if (!QDir().mkpath(folder))
        fail(errno);
    // Only a missing file counts as empty. One that cannot be read throws here, before anything is
    // written over it.
    const QByteArray old = load(path, true).value_or(QByteArray());
    struct stat st;
    // The new file is created with the old one's permission bits, less the umask, or from 0644
    // when there was none.
    const mode_t mode = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const QByteArray line = "site-host = " + site.toUtf8();
    QByteArray text;
    bool replaced = false;
    qsizetype start = 0;
    while (start < old.size()) {
        qsizetype end = old.indexOf('\n', start);
        end = end < 0 ? old.size() : end + 1;
        const QByteArray piece = old.mid(start, end - start);
        start = end;
        const QByteArray trimmed = piece.trimmed();
        // 9 is the length of "site-host". "site-host  = x" matches, but "site-hosts = x" leaves "s
        // = x" and is kept, as is a line commented out with "#".
        const bool siteLine = trimmed.startsWith("site-host") && trimmed.mid(9).trimmed().startsWith('=');
        if (!siteLine) {
            text += piece;
            continue;
        }
        // The first match is replaced in place with its own kind of line end. Later ones are
        // dropped, since parse refuses a key set twice.
        if (!replaced)
            text += line + (piece.endsWith("\r\n") ? "\r\n" : "\n");
        replaced = true;
    }
    if (!replaced) {
        // Without this, the new line would be joined to a last line that has no newline.
        if (!text.isEmpty() && !text.endsWith('\n'))
            text += '\n';
        text += line + '\n';
    }
    // The temporary file lies in the same folder because rename cannot cross file systems. The
    // process number keeps two running programs from sharing one.
    const QByteArray temp = QFile::encodeName(path) + ".new-" + QByteArray::number(::getpid());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        fail(errno);
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temp.constData());
            fail(error);
        }
        written += n;
    }
    // The order matters: the bytes must be on disk before the name moves to them, so that a crash
    // does not leave the name on a half-written file.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        fail(error);
    }
    // The new name as durable as the file.
    if (const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

Entries read(const QString &path, const KeyName &keyName)
{
    // With false, load throws for a missing file too, so there is a value to dereference.
    return parse(*load(path, false), path, keyName);
}

Entries readDefaults(const KeyName &keyName)
{
    Entries entries;
    // The first system file that exists ends the search, even an empty one; system files are not
    // merged with each other.
    for (const QString &path : systemPaths()) {
        if (const std::optional<QByteArray> text = load(path, true)) {
            entries = parse(*text, path, keyName);
            break;
        }
    }
    const QString user = userPath();
    if (const std::optional<QByteArray> text = load(user, true)) {
        const Entries mine = parse(*text, user, keyName);
        // The user's entries win key by key, and system entries for other keys remain.
        for (auto entry = mine.cbegin(); entry != mine.cend(); ++entry)
            entries.insert(entry.key(), entry.value());
    }
    return entries;
}

} // namespace SettingsFile
