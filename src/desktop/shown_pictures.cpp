/*
 * Gathers the paths of the pictures on show from two sources: a state file this program writes,
 * and the desktop's own settings. start() puts the remembered paths in m_paths, queues the
 * backend's questions, and askNext() runs them one at a time, adding each answer to m_paths. Both
 * the last answer and the first failure lead to done(), which emits finished. rememberSet() and
 * setLast() are the two ends of the state file, one path a line, and need no object.
 */
#include "desktop/shown_pictures.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include "desktop/desktop_tool.h"

namespace {

QString stateFile()
{
    // An unset or relative XDG_STATE_HOME counts for nothing and the default under the home folder
    // is used.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/murovia-downloader/wallpaper");
}

// A GSettings string: a file: address or a path.
QStringList gsettingsPicture(const QString &output)
{
    const std::optional<QString> value = gvariantStringValue(output);
    if (!value || value->isEmpty())
        return {};
    const QUrl url(*value);
    return {url.isLocalFile() ? url.toLocalFile() : *value};
}

} // namespace

QStringList fehbgPictures(const QString &script)
{
    // feh writes each path in single quotes, a quote as '\''.
    QStringList pictures;
    // For '/p/it'\''s.png' the first close is after "it": a quote is added, four characters are
    // skipped, and the next round adds "s.png", giving /p/it's.png.
    for (const QString &line : script.split(u'\n')) {
        if (!line.trimmed().startsWith(QLatin1String("feh ")))
            continue;
        for (qsizetype at = 0; at < line.size();) {
            const qsizetype open = line.indexOf(u'\'', at);
            if (open < 0)
                break;
            QString path;
            qsizetype i = open + 1;
            for (;;) {
                const qsizetype close = line.indexOf(u'\'', i);
                // No closing quote: the rest of the line is given up, and i at its end also stops
                // the outer loop.
                if (close < 0) {
                    i = line.size();
                    break;
                }
                path += line.sliced(i, close - i);
                if (line.sliced(close).startsWith(QLatin1String("'\\''"))) {
                    path += u'\'';
                    i = close + 4;
                    continue;
                }
                i = close + 1;
                break;
            }
            // Other quoted arguments, a colour for one, are not absolute paths and are passed
            // over.
            if (path.startsWith(u'/'))
                pictures.append(path);
            at = i;
        }
    }
    return pictures;
}

ShownPictures::ShownPictures(QObject *parent)
    : QObject(parent)
{
}

void ShownPictures::rememberSet(const QStringList &paths)
{
    const QString file = stateFile();
    QDir().mkpath(QFileInfo(file).path());
    // QSaveFile replaces the old list only at commit, so a write that fails leaves the previous
    // one readable. Failure is silent: the list is then simply not renewed.
    QSaveFile save(file);
    if (!save.open(QIODevice::WriteOnly))
        return;
    for (const QString &path : paths)
        save.write(QFile::encodeName(path) + '\n');
    save.commit();
}

QStringList ShownPictures::setLast()
{
    QFile file(stateFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList paths;
    // The newline after the last path leaves an empty piece, which is no path. The encoding
    // mirrors rememberSet's, so file names come back as they went in.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            paths.append(QFile::decodeName(line));
    }
    return paths;
}

void ShownPictures::start(WallpaperBackend backend)
{
    // Assigned, not added, so a second start does not carry over earlier paths. The remembered
    // ones come first and stay even when the desktop fails to answer.
    m_paths = setLast();
    const QString gsettings = QStringLiteral("gsettings");
    switch (backend) {
    case WallpaperBackend::Gnome:
        // The light and the dark style have a picture each; both are kept, whichever is on show.
        for (const char *key : {"picture-uri", "picture-uri-dark"})
            ask({gsettings, QStringLiteral("get"), QStringLiteral("org.gnome.desktop.background"),
                 QString::fromLatin1(key)},
                gsettingsPicture);
        break;
    case WallpaperBackend::Cinnamon:
        ask({gsettings, QStringLiteral("get"), QStringLiteral("org.cinnamon.desktop.background"),
             QStringLiteral("picture-uri")},
            gsettingsPicture);
        break;
    case WallpaperBackend::Mate:
        ask({gsettings, QStringLiteral("get"), QStringLiteral("org.mate.background"),
             QStringLiteral("picture-filename")},
            gsettingsPicture);
        break;
    case WallpaperBackend::Xfce:
        ask({QStringLiteral("xfconf-query"), QStringLiteral("-c"), QStringLiteral("xfce4-desktop"),
             QStringLiteral("-l"), QStringLiteral("-v")},
            [](const QString &output) {
                QStringList paths;
                for (const QString &line : output.split(u'\n')) {
                    // Each line is a property name, padding and its value. Only the first space
                    // divides them, so a path with spaces stays whole; a line without a value has
                    // no space and is skipped.
                    const qsizetype space = line.indexOf(u' ');
                    if (space > 0 && line.first(space).endsWith(QLatin1String("/last-image")))
                        paths.append(line.sliced(space).trimmed());
                }
                return paths;
            });
        break;
    case WallpaperBackend::Feh: {
        // A file read on the spot, so no question is queued and askNext() below goes straight to
        // done().
        QFile fehbg(QDir::homePath() + QStringLiteral("/.fehbg"));
        if (fehbg.open(QIODevice::ReadOnly))
            m_paths += fehbgPictures(QString::fromLocal8Bit(fehbg.readAll()));
        break;
    }
    default:
        break; // the desktop cannot be asked: what we set is what we know
    }
    askNext();
}

void ShownPictures::ask(QStringList programAndArguments, std::function<QStringList(const QString &)> read)
{
    m_questions.append({std::move(programAndArguments), std::move(read)});
}

void ShownPictures::askNext()
{
    if (m_questions.isEmpty())
        return done(QString());
    auto [command, read] = m_questions.takeFirst();
    const QString program = command.takeFirst();
    // The next question is asked only from this answer, so m_paths is never filled by two tools at
    // once.
    DesktopTool::run(this, program, command, [this, read = std::move(read)](const DesktopTool::Result &result) {
        if (!result.error.isEmpty())
            return done(result.error);
        m_paths += read(QString::fromLocal8Bit(result.output));
        askNext();
    });
}

void ShownPictures::done(const QString &error)
{
    // After a failure the questions left are dropped; the paths found so far still go out with the
    // error. The zero timer keeps finished from being emitted inside start(), before the caller
    // has returned to the event loop.
    m_questions.clear();
    QTimer::singleShot(0, this, [this, error] { emit finished(m_paths, error); });
}
