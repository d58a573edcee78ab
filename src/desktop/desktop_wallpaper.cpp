/*
 * Sets the desktop's wallpaper, one picture for all monitors or one for each, through whichever
 * tool or bus service the session's desktop uses. set() and setEach() check the files, pick the
 * backend from the environment and start a chain of asynchronous calls; each step starts the next
 * from its callback. Where the desktop can be asked, the value is read back, since a tool may end
 * well without having changed anything. Success and failure both go through done(), which emits
 * finished() from the event loop. m_path, m_setPaths and m_pending belong to the request under
 * way.
 */
#include "desktop/desktop_wallpaper.h"

#include <sys/stat.h>

#include <memory>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include "desktop/desktop_tool.h"
#include "desktop/shown_pictures.h"
#include "desktop/spanned_composer.h"
#include "download/content_kind.h"

namespace {

const QString XfceChannel = QStringLiteral("xfce4-desktop");

// Named in the refusals of set() and setEach(); keep it in step with the backends
// wallpaperBackendFor() can return.
QString supported()
{
    return QStringLiteral("GNOME, Ubuntu, Budgie, Pantheon, Unity, Cinnamon, MATE, KDE Plasma, Xfce, LXQt, LXDE, "
                          "sway, or any X11 session with feh or xwallpaper that draws no desktop window of its own");
}

} // namespace

WallpaperBackend sessionWallpaperBackend()
{
    return wallpaperBackendFor(
        qEnvironmentVariable("XDG_CURRENT_DESKTOP"), qEnvironmentVariable("XDG_SESSION_TYPE"),
        [](const QString &program) { return !QStandardPaths::findExecutable(program).isEmpty(); });
}

// True for the backends whose commands in setEach() name the monitor. feh is not among them, as it
// takes pictures by position, nor is GNOME, which gets one composed picture.
bool setsMonitorsOneByOne(WallpaperBackend backend)
{
    return backend == WallpaperBackend::Sway || backend == WallpaperBackend::Plasma || backend == WallpaperBackend::Xfce
        || backend == WallpaperBackend::Xwallpaper;
}

QDBusPendingCall evaluatePlasmaScript(const QString &script)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
                                       QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
    call << script;
    return DesktopTool::call(call);
}

// The bus reports a missed deadline under several error types; they all get the same words as a
// tool that did not answer. Other errors keep the bus's own message.
QString plasmaFailure(const QDBusError &error)
{
    if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout
        || error.type() == QDBusError::TimedOut)
        return DesktopTool::noAnswer(QStringLiteral("Plasma's shell"));
    return QStringLiteral("Plasma said: %1 (the shell did not answer)").arg(error.message());
}

// XDG_CURRENT_DESKTOP is a list with colons, and the first name known here decides: "ubuntu:GNOME"
// is Gnome at its first entry, while an unknown first name is passed over for the next. Case and
// blanks around a name do not matter. When no name is known, an X11 painter on the path is the
// last resort, feh before xwallpaper.
WallpaperBackend wallpaperBackendFor(const QString &currentDesktop, const QString &sessionType,
                                     const std::function<bool(const QString &program)> &onPath)
{
    for (const QString &name : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        const QString desktop = name.trimmed().toLower();
        if (desktop == QLatin1String("gnome") || desktop == QLatin1String("ubuntu")
            || desktop == QLatin1String("budgie") || desktop == QLatin1String("pantheon")
            || desktop == QLatin1String("unity") || desktop == QLatin1String("gnome-classic")
            || desktop == QLatin1String("gnome-flashback"))
            return WallpaperBackend::Gnome;
        if (desktop == QLatin1String("x-cinnamon") || desktop == QLatin1String("cinnamon"))
            return WallpaperBackend::Cinnamon;
        if (desktop == QLatin1String("mate"))
            return WallpaperBackend::Mate;
        if (desktop == QLatin1String("kde"))
            return WallpaperBackend::Plasma;
        if (desktop == QLatin1String("xfce"))
            return WallpaperBackend::Xfce;
        if (desktop == QLatin1String("lxqt"))
            return WallpaperBackend::Lxqt;
        if (desktop == QLatin1String("lxde"))
            return WallpaperBackend::Lxde;
        if (desktop == QLatin1String("sway"))
            return WallpaperBackend::Sway;
    }
    if (sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return WallpaperBackend::None; // an X11 tool would draw on nothing anyone sees
    if (onPath(QStringLiteral("feh")))
        return WallpaperBackend::Feh;
    if (onPath(QStringLiteral("xwallpaper")))
        return WallpaperBackend::Xwallpaper;
    return WallpaperBackend::None;
}

// Returns the reason a file may not become the wallpaper, or an empty string when it may. The
// checks go from cheap to costly: the name, the kind of file, then its first bytes.
QString wallpaperRefusal(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty() || name.startsWith(u'.'))
        return QStringLiteral("%1 is no picture of ours").arg(path);
    // lstat() does not follow links, so a symbolic link is refused below as not a regular file,
    // even when it points to a picture.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 does not exist").arg(path);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read").arg(path);
    const QByteArray first = file.read(SniffBytes);
    // The rule for replacing files; and an empty file is no picture either.
    if (first.isEmpty() || isProgramOrText(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH), first))
        return QStringLiteral("%1 is not an image").arg(path);
    return QString();
}

// Writes text as a GVariant string literal, the form gsettings parses: it's becomes 'it\'s'.
QString gvariantString(const QString &text)
{
    QString escaped = text;
    // The backslash goes first; the other way round, the backslashes added before quotes would be
    // doubled again.
    escaped.replace(u'\\', QLatin1String("\\\\")).replace(u'\'', QLatin1String("\\'"));
    return u'\'' + escaped + u'\'';
}

// The way back from gsettings' printed form to the plain text. Either quote is accepted, because
// GVariant prints a string that holds an apostrophe in double quotes. Text that is not one
// complete quoted string gives nullopt, which setGSetting() treats as a value not held.
std::optional<QString> gvariantStringValue(const QString &printed)
{
    const QString text = printed.trimmed();
    // The length check comes first: a lone quote would otherwise pass as both its own opening and
    // closing.
    if (text.size() < 2 || (text.front() != u'\'' && text.front() != u'"') || text.back() != text.front())
        return std::nullopt;
    QString value;
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        if (text[i] != u'\\') {
            value += text[i];
            continue;
        }
        // A backslash right before the closing quote escapes nothing, so the text is broken.
        if (++i >= text.size() - 1)
            return std::nullopt;
        const QChar c = text[i];
        if (c == u'u' || c == u'U') {
            const int digits = c == u'u' ? 4 : 8;
            bool ok = false;
            const char32_t code = text.mid(i + 1, digits).toUInt(&ok, 16);
            if (!ok || i + digits > text.size() - 2)
                return std::nullopt;
            value += QString::fromUcs4(&code, 1);
            i += digits;
            continue;
        }
        // The two strings run in parallel: the letter's place in the first is its control
        // character's place in the second. A character not found there, such as a quote or a
        // backslash, stands for itself.
        static const QString plain = QStringLiteral("ntrfvab");
        static const QString controls = QStringLiteral("\n\t\r\f\v\a\b");
        const qsizetype control = plain.indexOf(c);
        value += control >= 0 ? controls[control] : c;
    }
    return value;
}

// Percent-encoded, so a blank becomes %20. The same form is written and later compared with what
// the desktop holds, so both sides must come from here.
QString fileUri(const QString &absolutePath)
{
    return QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded);
}

namespace {

// JSON's text is JavaScript's, but for two line separators JSON keeps.
QString javaScriptLiteral(const QJsonDocument &json)
{
    QString literal = QString::fromUtf8(json.toJson(QJsonDocument::Compact));
    literal.replace(QChar(0x2028), QLatin1String("\\u2028")).replace(QChar(0x2029), QLatin1String("\\u2029"));
    return literal;
}

// For each desktop d whose uri is set: the picture, then a line of what
// the desktop holds, as print writes it.
QString plasmaDesktopsScript(const QString &uriOfDesktop, const QString &printed)
{
    // Both parts go in through one arg() call, which does not look for place markers in the text
    // it has just inserted. The print comes after writeConfig, so the output tells what the
    // desktop holds now.
    return QStringLiteral("var all = desktops();\n"
                          "for (var i = 0; i < all.length; i++) {\n"
                          "    var d = all[i];\n"
                          "%1"
                          "    d.wallpaperPlugin = \"org.kde.image\";\n"
                          "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                          "    d.writeConfig(\"Image\", uri);\n"
                          "    print(%2 + \"\\n\");\n"
                          "}\n")
        .arg(uriOfDesktop, printed);
}

} // namespace

// One uri for every desktop: the script sets it once ahead of the loop, and each desktop answers
// with one line holding its Image value.
QString plasmaScript(const QString &path)
{
    const QString array = javaScriptLiteral(QJsonDocument(QJsonArray {fileUri(path)}));
    return QStringLiteral("var uri = %1;\n").arg(array.mid(1, array.size() - 2))
        + plasmaDesktopsScript(QString(), QStringLiteral("d.readConfig(\"Image\")"));
}

// The uris go in as an object keyed by monitor, which must be Plasma's screen number as text,
// since the script looks up String(d.screen). Desktops on screens without a picture are skipped
// and print nothing. The others print the number, a blank and the uri, the line setEach() looks
// for.
QString plasmaScreensPicturesScript(const QList<MonitorPicture> &pictures)
{
    QJsonObject uris;
    // insert() replaces, so a monitor listed twice keeps its last picture.
    for (const MonitorPicture &picture : pictures)
        uris.insert(picture.monitor, fileUri(picture.path));
    return QStringLiteral("var uris = %1;\n").arg(javaScriptLiteral(QJsonDocument(uris)))
        + plasmaDesktopsScript(QStringLiteral("    var uri = uris[String(d.screen)];\n"
                                              "    if (uri === undefined)\n"
                                              "        continue;\n"),
                               QStringLiteral("d.screen + \" \" + d.readConfig(\"Image\")"));
}

// swaymsg joins its arguments into one command that sway parses again, so a path with blanks needs
// quotes of its own within the argument.
QString swayCommandArgument(const QString &path)
{
    QString escaped = path;
    escaped.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return u'"' + escaped + u'"';
}

// Builds one xfconf-query call for each last-image property in the listing, which covers the
// workspaces the desktop already knows. An empty monitor matches the properties of all monitors.
QList<QStringList> xfceSetArguments(const QString &listing, const QString &path, const QString &monitor)
{
    // The slash after the monitor's name ends it, so "DP-1" does not also take the properties of
    // "DP-10".
    const QString prefix = QStringLiteral("/backdrop/")
        + (monitor.isEmpty() ? QString() : QStringLiteral("screen0/monitor") + monitor + u'/');
    QList<QStringList> calls;
    for (const QString &line : listing.split(u'\n', Qt::SkipEmptyParts)) {
        const QString property = line.trimmed();
        if (property.startsWith(prefix) && property.endsWith(QLatin1String("/last-image")))
            calls.append(
                {QStringLiteral("-c"), XfceChannel, QStringLiteral("-p"), property, QStringLiteral("-s"), path});
    }
    // Nothing to overwrite yet: the property for the first workspace is made. xfconf-query needs
    // -n and a type to create one, where the calls above only set.
    if (calls.isEmpty())
        calls.append({QStringLiteral("-c"), XfceChannel, QStringLiteral("-p"),
                      QStringLiteral("/backdrop/screen0/monitor%1/workspace0/last-image")
                          .arg(monitor.isEmpty() ? QStringLiteral("0") : monitor),
                      QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("string"), QStringLiteral("-s"),
                      path});
    return calls;
}

DesktopWallpaper::DesktopWallpaper(QObject *parent)
    : QObject(parent)
{
}

// The common end of a request. An empty error means success, and only then are the pictures
// remembered; m_setPaths is empty after set(), so m_path stands in for it.
void DesktopWallpaper::done(const QString &error)
{
    // What it set is kept: tidying a folder never removes it.
    if (error.isEmpty())
        ShownPictures::rememberSet(m_setPaths.isEmpty() ? QStringList {QFileInfo(m_path).absoluteFilePath()}
                                                        : m_setPaths);
    // Always from the event loop, never from inside set().
    QTimer::singleShot(0, this, [this, error] { emit finished(m_path, error); });
}

// Runs one tool as a step of a chain. A failure ends the whole request through done() and then is
// not called, so callers handle success alone.
void DesktopWallpaper::run(const QString &program, const QStringList &arguments,
                           std::function<void(const QString &output)> then)
{
    DesktopTool::run(this, program, arguments, [this, then = std::move(then)](const DesktopTool::Result &result) {
        if (!result.error.isEmpty())
            return done(result.error);
        then(QString::fromLocal8Bit(result.output));
    });
}

// Sets one key and goes on to then only when the key reads back as value. The comparison is
// between plain texts, after the quoting is undone, because gsettings may print other quotes than
// those it was given.
void DesktopWallpaper::setGSetting(const QString &schema, const QString &key, const QString &value,
                                   std::function<void()> then)
{
    const QString gsettings = QStringLiteral("gsettings");
    run(gsettings, {QStringLiteral("set"), schema, key, gvariantString(value)},
        [this, gsettings, schema, key, value, then = std::move(then)](const QString &) {
            // gsettings says nothing when the settings service is out of
            // reach: only reading the value back tells.
            run(gsettings, {QStringLiteral("get"), schema, key}, [this, schema, key, value, then](const QString &out) {
                const std::optional<QString> held = gvariantStringValue(out);
                if (held && *held == value)
                    return then();
                // Shows the raw output when it could not be read as a string, so the message still
                // tells what came.
                done(QStringLiteral("%1 %2 still holds %3 (the settings service did not answer)")
                         .arg(schema, key, held ? *held : out.trimmed()));
            });
        });
}

// Sends one script for all desktops and judges by its output. The watcher is a child of this
// object, so the answer is dropped when the object goes first.
void DesktopWallpaper::setOnPlasma(const QString &absolute)
{
    auto *watcher = new QDBusPendingCallWatcher(evaluatePlasmaScript(plasmaScript(absolute)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, uri = fileUri(absolute)] {
        watcher->deleteLater();
        const QDBusPendingReply<QString> reply = *watcher;
        if (reply.isError())
            return done(plasmaFailure(reply.error()));
        // The script prints what each desktop holds once it is set.
        const QStringList held = reply.value().split(u'\n', Qt::SkipEmptyParts);
        // A script that finds no desktop ends without an error and prints nothing; without this
        // check the loop below would have nothing to object to and report success.
        if (held.isEmpty())
            return done(QStringLiteral("Plasma has no desktop that took it"));
        for (const QString &image : held) {
            if (image.trimmed() != uri)
                return done(QStringLiteral("a Plasma desktop still holds %1").arg(image.trimmed()));
        }
        done(QString());
    });
}

// Works through pairs of an xfconf-query call and the value it should leave behind, strictly one
// after the other. Each is set, read back and compared before the next starts, and the first
// mismatch ends the request with the remaining calls unmade.
void DesktopWallpaper::setXfconfProperties(QList<std::pair<QStringList, QString>> calls)
{
    m_pending = std::move(calls);
    const QString query = QStringLiteral("xfconf-query");
    // Held by shared pointer because the function must call itself from callbacks that run long
    // after this method has returned.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, step, query] {
        if (m_pending.isEmpty())
            return done(QString());
        const auto [call, value] = m_pending.takeFirst();
        // The property to read back is taken from the call itself, as the argument after "-p"; a
        // call passed in must therefore contain that option.
        const QString property = call.at(call.indexOf(QStringLiteral("-p")) + 1);
        run(query, call, [this, step, query, property, value = value](const QString &) {
            run(query, {QStringLiteral("-c"), XfceChannel, QStringLiteral("-p"), property},
                [this, step, property, value](const QString &held) {
                    // xfconf-query ends its output with a line break, hence the trim.
                    if (held.trimmed() != value)
                        return done(QStringLiteral("xfconf's %1 still holds %2 (the settings service did not answer)")
                                        .arg(property, held.trimmed()));
                    (*step)();
                });
        });
    };
    (*step)();
}

// Lists the channel's properties first, as their names depend on the monitors and workspaces of
// this desktop, then sets the same picture in each that was found.
void DesktopWallpaper::setOnXfce(const QString &absolute)
{
    run(QStringLiteral("xfconf-query"), {QStringLiteral("-c"), XfceChannel, QStringLiteral("-l")},
        [this, absolute](const QString &listing) {
            QList<std::pair<QStringList, QString>> calls;
            for (const QStringList &call : xfceSetArguments(listing, absolute))
                calls.append({call, absolute});
            setXfconfProperties(std::move(calls));
        });
}

// Asks the file manager that draws LXQt's desktop to change the picture, then reads its settings
// file to see whether it did, as the exit code alone does not tell.
void DesktopWallpaper::setOnLxqt(const QString &absolute)
{
    run(QStringLiteral("pcmanfm-qt"),
        {QStringLiteral("--set-wallpaper"), absolute, QStringLiteral("--wallpaper-mode=zoom")},
        [this, absolute](const QString &) {
            // pcmanfm-qt keeps its own mode whatever it is told; with "none"
            // no picture shows.
            QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
            // The base directory rule: an unset or empty XDG_CONFIG_HOME means ~/.config.
            if (config.isEmpty())
                config = QDir::homePath() + QStringLiteral("/.config");
            const QSettings settings(config + QStringLiteral("/pcmanfm-qt/lxqt/settings.conf"), QSettings::IniFormat);
            const QString image = settings.value(QStringLiteral("Desktop/Wallpaper")).toString();
            const QString mode = settings.value(QStringLiteral("Desktop/WallpaperMode")).toString();
            // The picture is checked before the mode, so the hint about the mode is given only
            // when the right picture is stored and merely hidden.
            if (image != absolute)
                return done(
                    QStringLiteral("pcmanfm-qt still shows %1").arg(image.isEmpty() ? QStringLiteral("none") : image));
            if (mode.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
                return done(QStringLiteral("LXQt's wallpaper mode is \"none\", so no picture shows; choose another "
                                           "in the desktop's preferences"));
            done(QString());
        });
}

// Paints the X root window, but looks first for a window that covers it. xwininfo lists the root's
// children, xprop is asked about them one at a time, and the painter runs once the list is used up
// without a desktop window. The first such window ends the request with an error that names it.
void DesktopWallpaper::setOnTheRootWindow(const QString &program, const QStringList &arguments)
{
    // Without the X tools there is nothing to look with: paint as asked.
    if (QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        return run(program, arguments, [this](const QString &) { done(QString()); });
    run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")},
        [this, program, arguments](const QString &tree) {
            // Child lines are indented and begin with the window's id, as in "     0x1a00003 ...".
            // The line for the root itself starts with words and does not match.
            static const QRegularExpression window(QStringLiteral("^\\s+(0x[0-9a-fA-F]+) "),
                                                   QRegularExpression::MultilineOption);
            // Shared, because each step takes one id off the list and the next step, in a later
            // callback, must see it shortened.
            auto windows = std::make_shared<QStringList>();
            for (auto match = window.globalMatch(tree); match.hasNext();)
                windows->append(match.next().captured(1));
            auto look = std::make_shared<std::function<void()>>();
            *look = [this, look, windows, program, arguments] {
                if (windows->isEmpty())
                    return run(program, arguments, [this](const QString &) { done(QString()); });
                run(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), windows->takeFirst(), QStringLiteral("_NET_WM_WINDOW_TYPE"),
                     QStringLiteral("WM_CLASS")},
                    [this, look](const QString &properties) {
                        // Not a desktop window: go on with the next id.
                        if (!properties.contains(QLatin1String("_NET_WM_WINDOW_TYPE_DESKTOP")))
                            return (*look)();
                        // WM_CLASS holds two strings, instance and class; the pattern captures the
                        // first, so "pcmanfm", "Pcmanfm" gives pcmanfm.
                        static const QRegularExpression name(QStringLiteral("WM_CLASS\\(STRING\\) = \"([^\"]*)\""));
                        const QString owner = name.match(properties).captured(1);
                        done(QStringLiteral("the desktop is drawn by a window of its own (%1), which has no way we "
                                            "know to take a wallpaper; a picture on the root window would not show")
                                 .arg(owner.isEmpty() ? QStringLiteral("unnamed") : owner));
                    });
            };
            (*look)();
        });
}

// Sets one picture on all monitors. Returns at once in each case; the outcome comes by finished(),
// also when the file is refused right here.
void DesktopWallpaper::set(const QString &path)
{
    m_path = path;
    // Cleared so that done() remembers this path, not those of an earlier setEach().
    m_setPaths.clear();
    if (const QString refusal = wallpaperRefusal(path); !refusal.isEmpty())
        return done(refusal);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString uri = fileUri(absolute);
    const WallpaperBackend backend = sessionWallpaperBackend();
    // For tools whose setting is not read back here: an exit code of 0 counts as success.
    auto ok = [this](const QString &) { done(QString()); };
    switch (backend) {
    case WallpaperBackend::None:
        return done(QStringLiteral("this desktop (%1) is not supported; supported are %2")
                        .arg(qEnvironmentVariable("XDG_CURRENT_DESKTOP", QStringLiteral("none named")), supported()));
    case WallpaperBackend::Gnome: {
        const QString schema = QStringLiteral("org.gnome.desktop.background");
        // The dark style has a picture of its own.
        return setGSetting(schema, QStringLiteral("picture-uri"), uri, [this, schema, uri] {
            // Reached once the light style's key has been confirmed; a failure here leaves that
            // one changed.
            setGSetting(schema, QStringLiteral("picture-uri-dark"), uri, [this] { done(QString()); });
        });
    }
    case WallpaperBackend::Cinnamon:
        return setGSetting(QStringLiteral("org.cinnamon.desktop.background"), QStringLiteral("picture-uri"), uri,
                           [this] { done(QString()); });
    case WallpaperBackend::Mate:
        // MATE's key takes a plain path where the GNOME and Cinnamon keys take a uri.
        return setGSetting(QStringLiteral("org.mate.background"), QStringLiteral("picture-filename"), absolute,
                           [this] { done(QString()); });
    case WallpaperBackend::Plasma:
        return setOnPlasma(absolute);
    case WallpaperBackend::Xfce:
        return setOnXfce(absolute);
    case WallpaperBackend::Lxqt:
        return setOnLxqt(absolute);
    case WallpaperBackend::Lxde:
        return run(QStringLiteral("pcmanfm"),
                   {QStringLiteral("--set-wallpaper"), absolute, QStringLiteral("--wallpaper-mode=crop")}, ok);
    case WallpaperBackend::Sway:
        // The "*" stands for all outputs in sway's own syntax. No shell is involved, so it arrives
        // unexpanded.
        return run(QStringLiteral("swaymsg"),
                   {QStringLiteral("output"), QStringLiteral("*"), QStringLiteral("bg"), swayCommandArgument(absolute),
                    QStringLiteral("fill")},
                   ok);
    case WallpaperBackend::Feh:
        return setOnTheRootWindow(QStringLiteral("feh"), {QStringLiteral("--bg-fill"), absolute});
    case WallpaperBackend::Xwallpaper:
        return setOnTheRootWindow(QStringLiteral("xwallpaper"), {QStringLiteral("--zoom"), absolute});
    }
}

// Sets one picture for each monitor. What monitor must hold depends on the backend: an output name
// for sway, Xfce and xwallpaper, a screen number for Plasma; feh goes by the order of pictures and
// GNOME by rects, which is used for GNOME alone.
void DesktopWallpaper::setEach(const QList<MonitorPicture> &pictures, const QList<QRect> &rects)
{
    // finished() carries a single path, so the last picture speaks for all of them.
    m_path = pictures.isEmpty() ? QString() : pictures.last().path;
    m_setPaths.clear();
    for (const MonitorPicture &picture : pictures)
        m_setPaths.append(QFileInfo(picture.path).absoluteFilePath());
    QList<MonitorPicture> absolute;
    for (const MonitorPicture &picture : pictures) {
        // All files are checked before the first call goes out, so one bad picture leaves the
        // desktop as it was.
        if (const QString refusal = wallpaperRefusal(picture.path); !refusal.isEmpty())
            return done(refusal);
        absolute.append({picture.monitor, QFileInfo(picture.path).absoluteFilePath()});
    }
    if (absolute.isEmpty())
        return done(QStringLiteral("no picture to set"));
    const WallpaperBackend backend = sessionWallpaperBackend();
    switch (backend) {
    case WallpaperBackend::Sway: {
        // One swaymsg call for each output, in turn. With two pictures, the first step takes one
        // and starts its call, that call's success runs the step again for the other, and the
        // third entry finds the list empty and reports success.
        auto left = std::make_shared<QList<MonitorPicture>>(absolute);
        auto step = std::make_shared<std::function<void(const QString &)>>();
        *step = [this, left, step](const QString &) {
            if (left->isEmpty())
                return done(QString());
            const MonitorPicture picture = left->takeFirst();
            run(QStringLiteral("swaymsg"),
                {QStringLiteral("output"), swayCommandArgument(picture.monitor), QStringLiteral("bg"),
                 swayCommandArgument(picture.path), QStringLiteral("fill")},
                *step);
        };
        // Starts the chain; the argument stands where a finished tool's output would be and is
        // ignored.
        return (*step)(QString());
    }
    case WallpaperBackend::Plasma: {
        auto *watcher = new QDBusPendingCallWatcher(evaluatePlasmaScript(plasmaScreensPicturesScript(absolute)), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, absolute] {
            watcher->deleteLater();
            const QDBusPendingReply<QString> reply = *watcher;
            if (reply.isError())
                return done(plasmaFailure(reply.error()));
            const QStringList held = reply.value().split(u'\n', Qt::SkipEmptyParts);
            for (const MonitorPicture &picture : absolute) {
                if (!held.contains(picture.monitor + u' ' + fileUri(picture.path)))
                    return done(
                        QStringLiteral("Plasma's screen %1 did not take %2").arg(picture.monitor, picture.path));
            }
            done(QString());
        });
        return;
    }
    case WallpaperBackend::Xfce:
        return run(QStringLiteral("xfconf-query"), {QStringLiteral("-c"), XfceChannel, QStringLiteral("-l")},
                   [this, absolute](const QString &listing) {
                       // Each monitor's last-image of every workspace, or its first.
                       QList<std::pair<QStringList, QString>> calls;
                       // One listing serves all monitors. Their calls are gathered into a single
                       // list, as setXfconfProperties() replaces m_pending and must be called
                       // once.
                       for (const MonitorPicture &picture : absolute) {
                           for (const QStringList &call : xfceSetArguments(listing, picture.path, picture.monitor))
                               calls.append({call, picture.path});
                       }
                       setXfconfProperties(std::move(calls));
                   });
    case WallpaperBackend::Feh: {
        // feh gives the pictures to the X screen's monitors in their order.
        QStringList arguments {QStringLiteral("--bg-fill")};
        // All pictures go into one feh call, since a second call would paint over the first.
        for (const MonitorPicture &picture : absolute)
            arguments.append(picture.path);
        return setOnTheRootWindow(QStringLiteral("feh"), arguments);
    }
    case WallpaperBackend::Xwallpaper: {
        QStringList arguments;
        // One option group for each monitor in a single command: --output, its name, --zoom, its
        // picture.
        for (const MonitorPicture &picture : absolute)
            arguments << QStringLiteral("--output") << picture.monitor << QStringLiteral("--zoom") << picture.path;
        return setOnTheRootWindow(QStringLiteral("xwallpaper"), arguments);
    }
    case WallpaperBackend::Gnome: {
        // GNOME has one picture for the whole desktop, so the pictures are drawn into one, each in
        // its monitor's rectangle. rects.at(i) belongs to the picture at i; with differing counts
        // they cannot be paired.
        if (rects.size() != absolute.size())
            return done(QStringLiteral("GNOME shows one picture on all monitors, and none could be drawn of theirs"));
        QList<SpannedPart> parts;
        for (qsizetype i = 0; i < absolute.size(); ++i)
            parts.append({rects.at(i), absolute.at(i).path});
        QStringList paths;
        for (const MonitorPicture &picture : absolute)
            paths.append(picture.path);
        const QString target = SpannedComposer::target(paths);
        if (!QDir().mkpath(SpannedComposer::folder()))
            return done(QStringLiteral("the picture of all monitors has no folder: %1 cannot be made")
                            .arg(SpannedComposer::folder()));
        // Drawn here, before the first setting changes, so a failed drawing leaves the present
        // wallpaper in place.
        if (const QString error = SpannedComposer::compose(parts, target); !error.isEmpty())
            return done(QStringLiteral("the picture of all monitors could not be drawn: ") + error);
        // From here on finished() reports the composed picture, while m_setPaths still holds the
        // single ones for done() to remember.
        m_path = target;
        const QString schema = QStringLiteral("org.gnome.desktop.background");
        const QString uri = fileUri(target);
        // One picture over all monitors, each part on its own.
        return setGSetting(schema, QStringLiteral("picture-options"), QStringLiteral("spanned"), [this, schema, uri] {
            // The mode was confirmed first; the two picture keys follow in turn, each started only
            // after the one before read back correctly.
            setGSetting(schema, QStringLiteral("picture-uri"), uri, [this, schema, uri] {
                setGSetting(schema, QStringLiteral("picture-uri-dark"), uri, [this] {
                    // Comes last, when both keys are known to hold the new target: earlier, a key
                    // could still point to a composed picture from before.
                    SpannedComposer::removeAllBut(m_path);
                    done(QString());
                });
            });
        });
    }
    case WallpaperBackend::None:
        return done(QStringLiteral("this desktop (%1) is not supported; supported are %2")
                        .arg(qEnvironmentVariable("XDG_CURRENT_DESKTOP", QStringLiteral("none named")), supported()));
    // Cinnamon, MATE, LXQt and LXDE end here. set() knows how to change their picture, but with
    // one for all monitors.
    default:
        return done(QStringLiteral("this desktop (%1) shows one picture on every monitor; a picture for each is set "
                                   "on sway, KDE Plasma, GNOME, Xfce and X11 sessions with feh or xwallpaper")
                        .arg(qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
    }
}
