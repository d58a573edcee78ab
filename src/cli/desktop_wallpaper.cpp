/*
 * Sets the wallpaper through the tool or service that belongs to the running desktop. set() checks
 * the file, picks a backend from the environment and starts an external program through run(), or
 * a D-Bus call for Plasma; where several calls are needed, each starts from the callback of the
 * one before. Success and failure both end in done(), which emits finished() with an empty error
 * on success. The path and the waiting Xfce calls are kept in members, so one set() must have
 * finished before the next begins.
 */
#include "cli/desktop_wallpaper.h"

#include <sys/stat.h>

#include <memory>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include "download/content_kind.h"

namespace {

// The listing in set() and the calls built by xfceSetArguments() must name the same channel.
const QString XfceChannel = QStringLiteral("xfce4-desktop");

QString supported()
{
    return QStringLiteral("GNOME, Ubuntu, Budgie, Pantheon, Unity, Cinnamon, MATE, KDE Plasma, Xfce, LXQt, sway, "
                          "or any X11 session with feh or xwallpaper");
}

} // namespace

// Decides from its arguments alone: the environment's values and the program lookup are handed in.
// Names of desktops come first, and the X11 tools are tried only when none is known.
WallpaperBackend wallpaperBackendFor(const QString &currentDesktop, const QString &sessionType,
                                     const std::function<bool(const QString &program)> &onPath)
{
    // The variable may hold several names, and the first known one wins: "ubuntu:GNOME" is settled
    // by "ubuntu", while an unknown first name leaves the choice to the next.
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
        if (desktop == QLatin1String("sway"))
            return WallpaperBackend::Sway;
    }
    // Checked after the names, because a known desktop is set through its own tool on Wayland too.
    if (sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return WallpaperBackend::None; // an X11 tool would draw on nothing anyone sees
    // An empty session type gets here as well; feh is preferred when both tools are installed.
    if (onPath(QStringLiteral("feh")))
        return WallpaperBackend::Feh;
    if (onPath(QStringLiteral("xwallpaper")))
        return WallpaperBackend::Xwallpaper;
    return WallpaperBackend::None;
}

// Returns an empty string for a file that may be set, otherwise the reason it is refused. The
// checks go from name to file type to content, so a FIFO is refused before opening it could block.
QString wallpaperRefusal(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // The name is empty for a path that ends in a slash, such as "/home/me/".
    if (name.isEmpty() || name.startsWith(u'.'))
        return QStringLiteral("%1 is no picture of ours").arg(path);
    struct stat st;
    // lstat() looks at a symbolic link itself, so a link is refused below as not regular, even
    // when it points to a picture.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 does not exist").arg(path);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read").arg(path);
    // Only the first bytes are needed to judge the content, however large the file is.
    const QByteArray first = file.read(SniffBytes);
    // The rule for replacing files; and an empty file is no picture either.
    if (first.isEmpty() || isProgramOrText(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH), first))
        return QStringLiteral("%1 is not an image").arg(path);
    return QString();
}

// gsettings reads its value as GVariant text, so the string needs quotes and escapes of its own,
// though no shell is involved.
QString gvariantString(const QString &text)
{
    QString escaped = text;
    // Backslashes go first; the other way round, those added before the quotes would be doubled.
    // The text it's becomes 'it\'s'.
    escaped.replace(u'\\', QLatin1String("\\\\")).replace(u'\'', QLatin1String("\\'"));
    return u'\'' + escaped + u'\'';
}

// Returns a script that sets the picture on each of Plasma's desktops. The path enters it as a
// JSON string, so quotes and backslashes in a file name cannot break out of the literal.
QString plasmaScript(const QString &path)
{
    // JSON's string is JavaScript's, but for two line separators JSON keeps.
    QString literal = QString::fromUtf8(QJsonDocument(QJsonArray {path}).toJson(QJsonDocument::Compact));
    // The path was wrapped in an array to make a whole JSON document; this cuts off the two
    // brackets. The 10 characters ["/a.png"] leave the 8 of "/a.png" with its quotes.
    literal = literal.mid(1, literal.size() - 2);
    literal.replace(QChar(0x2028), QLatin1String("\\u2028")).replace(QChar(0x2029), QLatin1String("\\u2029"));
    return QStringLiteral("var path = %1;\n"
                          "var all = desktops();\n"
                          "for (var i = 0; i < all.length; i++) {\n"
                          "    var d = all[i];\n"
                          "    d.wallpaperPlugin = \"org.kde.image\";\n"
                          "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                          "    d.writeConfig(\"Image\", \"file://\" + path);\n"
                          "}\n")
        .arg(literal);
}

// sway parses the command again after swaymsg has passed it on, so a path with spaces must carry
// its own quotes. Backslashes are escaped first here too.
QString swayCommandArgument(const QString &path)
{
    QString escaped = path;
    escaped.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return u'"' + escaped + u'"';
}

// Turns the output of the listing into one argument list for each property that holds a picture.
QList<QStringList> xfceSetArguments(const QString &listing, const QString &path)
{
    QList<QStringList> calls;
    for (const QString &line : listing.split(u'\n', Qt::SkipEmptyParts)) {
        const QString property = line.trimmed();
        // A line such as /backdrop/screen0/monitorHDMI-1/workspace0/last-image is taken, and its
        // neighbour ending in /image-style is left alone.
        if (property.startsWith(QLatin1String("/backdrop/")) && property.endsWith(QLatin1String("/last-image")))
            calls.append(
                {QStringLiteral("-c"), XfceChannel, QStringLiteral("-p"), property, QStringLiteral("-s"), path});
    }
    // Without such a property there is nothing to overwrite, so one is created: -n allows that,
    // and a new property needs its type named with -t.
    if (calls.isEmpty())
        calls.append({QStringLiteral("-c"), XfceChannel, QStringLiteral("-p"),
                      QStringLiteral("/backdrop/screen0/monitor0/workspace0/last-image"), QStringLiteral("-n"),
                      QStringLiteral("-t"), QStringLiteral("string"), QStringLiteral("-s"), path});
    return calls;
}

DesktopWallpaper::DesktopWallpaper(QObject *parent)
    : QObject(parent)
{
}

// Ends a set() with its result. The path is read when the timer fires, not when done() is called;
// if this object is destroyed before that, the timer's call is dropped.
void DesktopWallpaper::done(const QString &error)
{
    // Always from the event loop, never from inside set().
    QTimer::singleShot(0, this, [this, error] { emit finished(m_path, error); });
}

// Starts a program without waiting for it. Its standard output goes to then when it exits with 0;
// any other outcome goes to done(), and then is not called.
void DesktopWallpaper::run(const QString &program, const QStringList &arguments,
                           std::function<void(const QString &output)> then)
{
    auto *process = new QProcess(this);
    connect(process, &QProcess::errorOccurred, this, [this, process, program](QProcess::ProcessError error) {
        // No finished signal follows a failed start, so it is reported here. A crash raises both
        // signals and is left to the other handler, or the result would be told twice.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        done(QStringLiteral("%1 could not be started").arg(program));
    });
    connect(process, &QProcess::finished, this,
            [this, process, program, then = std::move(then)](int code, QProcess::ExitStatus status) {
                // The process is still emitting its signal, so it is deleted later, which also
                // keeps its output readable below.
                process->deleteLater();
                // The exit code means something only after a normal exit, so both are checked.
                if (status != QProcess::NormalExit || code != 0) {
                    const QString said = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
                    return done(QStringLiteral("%1 failed%2").arg(program, said.isEmpty() ? QString() : ": " + said));
                }
                then(QString::fromLocal8Bit(process->readAllStandardOutput()));
            });
    process->start(program, arguments);
}

void DesktopWallpaper::set(const QString &path)
{
    // Stored before the check, because a refusal reports this path too. It is kept as the caller
    // gave it, not made absolute.
    m_path = path;
    if (const QString refusal = wallpaperRefusal(path); !refusal.isEmpty())
        return done(refusal);
    // The path goes to other processes, which need not share our working directory.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString uri = QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded);
    const WallpaperBackend backend =
        wallpaperBackendFor(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), qEnvironmentVariable("XDG_SESSION_TYPE"),
                            [](const QString &program) { return !QStandardPaths::findExecutable(program).isEmpty(); });
    const QString gsettings = QStringLiteral("gsettings");
    // The last step of a chain: the program's output does not matter, only that it succeeded.
    auto ok = [this](const QString &) { done(QString()); };
    switch (backend) {
    case WallpaperBackend::None:
        // Both values are filled in by one arg() call, so a percent sign in the desktop's name is
        // not taken for a placeholder.
        return done(QStringLiteral("this desktop (%1) is not supported; supported are %2")
                        .arg(qEnvironmentVariable("XDG_CURRENT_DESKTOP", QStringLiteral("none named")), supported()));
    case WallpaperBackend::Gnome:
        // Two calls in a row: the key for the dark style is written only after the first call has
        // succeeded.
        return run(gsettings,
                   {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.background"),
                    QStringLiteral("picture-uri"), gvariantString(uri)},
                   [this, gsettings, uri, ok](const QString &) {
                       // The dark style has a picture of its own.
                       run(gsettings,
                           {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.background"),
                            QStringLiteral("picture-uri-dark"), gvariantString(uri)},
                           ok);
                   });
    case WallpaperBackend::Cinnamon:
        return run(gsettings,
                   {QStringLiteral("set"), QStringLiteral("org.cinnamon.desktop.background"),
                    QStringLiteral("picture-uri"), gvariantString(uri)},
                   ok);
    case WallpaperBackend::Mate:
        // MATE's key takes a plain file name where the two schemas above take a URI.
        return run(gsettings,
                   {QStringLiteral("set"), QStringLiteral("org.mate.background"), QStringLiteral("picture-filename"),
                    gvariantString(absolute)},
                   ok);
    case WallpaperBackend::Plasma: {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
                                           QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
        call << plasmaScript(absolute);
        // The call does not block; the answer comes through the watcher from the event loop.
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            watcher->deleteLater();
            const QDBusPendingReply<> reply = *watcher;
            done(reply.isError() ? QStringLiteral("Plasma said: %1").arg(reply.error().message()) : QString());
        });
        return;
    }
    case WallpaperBackend::Xfce:
        // The property names depend on the monitors and workspaces, so they are listed before
        // anything is set.
        return run(QStringLiteral("xfconf-query"), {QStringLiteral("-c"), XfceChannel, QStringLiteral("-l")},
                   [this, absolute](const QString &listing) {
                       m_pending = xfceSetArguments(listing, absolute);
                       auto step = std::make_shared<std::function<void(const QString &)>>();
                       *step = [this, step](const QString &) {
                           // An empty queue means that all calls succeeded, since run() leaves the
                           // chain at the first failure.
                           if (m_pending.isEmpty())
                               return done(QString());
                           run(QStringLiteral("xfconf-query"), m_pending.takeFirst(), *step);
                       };
                       (*step)(QString());
                   });
    case WallpaperBackend::Lxqt:
        return run(QStringLiteral("pcmanfm-qt"),
                   {QStringLiteral("--set-wallpaper"), absolute, QStringLiteral("--wallpaper-mode=zoom")}, ok);
    case WallpaperBackend::Sway:
        // No shell stands between, so the star reaches sway as it is and means all outputs.
        return run(QStringLiteral("swaymsg"),
                   {QStringLiteral("output"), QStringLiteral("*"), QStringLiteral("bg"), swayCommandArgument(absolute),
                    QStringLiteral("fill")},
                   ok);
    case WallpaperBackend::Feh:
        return run(QStringLiteral("feh"), {QStringLiteral("--bg-fill"), absolute}, ok);
    case WallpaperBackend::Xwallpaper:
        return run(QStringLiteral("xwallpaper"), {QStringLiteral("--zoom"), absolute}, ok);
    }
}
