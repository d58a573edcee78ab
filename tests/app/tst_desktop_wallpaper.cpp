// Setting a picture as the desktop's wallpaper, against the real
// components where Debian has them: GSettings with its keyfile backend and
// the real schemas, xfconfd on a private bus, feh on an X server of our
// own; Plasma's shell faked on the private bus, as it is not packaged here.
#include <csignal>

#include <unistd.h>
#include <cstdio>
#include <optional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDir>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/desktop_tool.h"
#include "desktop/desktop_wallpaper.h"
#include "desktop/monitors.h"
#include "demo_site.h"
#include "support/command_line.h"
#include "support/files.h"
#include "support/session_bus.h"
#include "x_server.h"

Q_DECLARE_METATYPE(WallpaperBackend)

namespace {

SessionBus *bus = nullptr;

// Plasma's shell as far as we use it: it keeps the scripts it is given
// and answers what its two desktops print, the address the script names,
// or, when it is stuck, the picture they had.
class FakePlasmaShell final : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")

public:
    QStringList scripts;
    bool stuck = false;
    bool silent = false; // never answers, as a hung shell

    // The address the script sets, read as JavaScript reads the literal.
    static QString uriOf(const QString &script)
    {
        static const QRegularExpression uriLine("^var uri = (.*);$", QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = uriLine.match(script);
        return QJsonDocument::fromJson(("[" + match.captured(1) + "]").toUtf8()).array().at(0).toString();
    }

public slots:
    QString evaluateScript(const QString &script)
    {
        scripts.append(script);
        if (silent) {
            setDelayedReply(true);
            return QString();
        }
        // Two screens, the second upright; each desktop prints what it holds.
        if (script.contains("screenGeometry"))
            return QStringLiteral("0 0 0 1920 1080\n1 1920 0 1080 1920\n");
        static const QRegularExpression urisLine("^var uris = (.*);$", QRegularExpression::MultilineOption);
        if (const QRegularExpressionMatch uris = urisLine.match(script); uris.hasMatch()) {
            const QJsonObject byScreen = QJsonDocument::fromJson(uris.captured(1).toUtf8()).object();
            QString printed;
            for (auto screen = byScreen.begin(); screen != byScreen.end(); ++screen)
                printed += screen.key() + ' ' + screen.value().toString() + '\n';
            return printed;
        }
        const QString held = stuck ? QStringLiteral("file:///usr/share/wallpapers/Next.png") : uriOf(script);
        return held + "\n" + held + "\n";
    }
};

// Who runs sway, which refuses root: nobody when the tests run as root,
// else the user running them, who cannot hand a process to another.
struct SwayUser
{
    bool asNobody;
    static SwayUser forThisProcess() { return {::geteuid() == 0}; }
    // The command that starts sway so, and whether its files must be given away.
    QStringList command(const QString &config) const
    {
        if (asNobody)
            return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sway", "-c", config};
        return {"sway", "-c", config};
    }
};

// A headless sway of our own (as SwayUser says), with two outputs: a
// landscape 1280x720 and a 1024x768 turned upright.
struct SwaySession
{
    QTemporaryDir dir;
    QProcess sway;
    QString socket;

    bool start()
    {
        const QByteArray config = "output HEADLESS-1 mode 1280x720 position 0 0\n"
                                  "output HEADLESS-2 mode 1024x768 position 1280 0 transform 90\n";
        if (!dir.isValid() || !QDir().mkpath(dir.filePath("run")) || !QDir().mkpath(dir.filePath("pictures"))
            || !writeFile(dir.filePath("config"), config))
            return false;
        const SwayUser user = SwayUser::forThisProcess();
        for (const QString &path :
             {dir.path(), dir.filePath("run"), dir.filePath("pictures"), dir.filePath("config")}) {
            if (user.asNobody && ::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
                return false;
        }
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("HOME", dir.path());
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
        env.insert("WLR_BACKENDS", "headless");
        env.insert("WLR_HEADLESS_OUTPUTS", "2");
        env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
        env.insert("WLR_RENDERER", "pixman");
        sway.setProcessEnvironment(env);
        sway.setStandardOutputFile(dir.filePath("sway.log"));
        sway.setStandardErrorFile(dir.filePath("sway.log"));
        QStringList command = user.command(dir.filePath("config"));
        const QString program = command.takeFirst();
        sway.start(program, command);
        if (!sway.waitForStarted(5000))
            return false;
        // Its socket is there once it listens: waited for as the folder changes.
        QFileSystemWatcher watcher({dir.filePath("run")});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
        for (int i = 0; i < 20 && socket.isEmpty(); ++i) {
            const QStringList sockets = QDir(dir.filePath("run")).entryList({"sway-ipc.*.sock"}, QDir::System);
            if (!sockets.isEmpty())
                socket = dir.filePath("run/" + sockets.first());
            else if (!changed.wait(1000) && sway.state() == QProcess::NotRunning)
                break;
        }
        return !socket.isEmpty();
    }
    ~SwaySession()
    {
        if (sway.state() != QProcess::NotRunning) {
            ::kill(pid_t(sway.processId()), SIGTERM);
            sway.waitForFinished(5000);
        }
    }
    // What each output's swaybg shows, by output: "-o NAME -i PATH -m MODE";
    // only this sway's, which runs them in its own runtime folder.
    QMap<QString, QString> backgrounds() const
    {
        QMap<QString, QString> shown;
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            const QList<QByteArray> command = readFile("/proc/" + pid + "/cmdline").split('\0');
            if (command.isEmpty() || !command.first().endsWith("swaybg"))
                continue;
            const QList<QByteArray> environment = readFile("/proc/" + pid + "/environ").split('\0');
            if (!environment.contains("XDG_RUNTIME_DIR=" + QFile::encodeName(dir.filePath("run"))))
                continue;
            for (qsizetype i = 0; i + 5 < command.size(); ++i) {
                if (command.at(i) == "-o" && command.at(i + 2) == "-i")
                    shown.insert(QString::fromUtf8(command.at(i + 1)),
                                 QString::fromUtf8(command.at(i + 3)) + ' ' + QString::fromUtf8(command.at(i + 5)));
            }
        }
        return shown;
    }
};

// Our own X server with two RandR monitors side by side: LEFT, 800x600,
// and RIGHT, 480x1024, upright.
bool startTwoMonitors(XServer &x)
{
    if (!x.start())
        return false;
    QProcessEnvironment display = QProcessEnvironment::systemEnvironment();
    display.insert("DISPLAY", x.display());
    for (const QStringList &monitor : {QStringList {"--setmonitor", "LEFT", "800/200x600/150+0+0", "none"},
                                       QStringList {"--setmonitor", "RIGHT", "480/120x1024/256+800+0", "none"}}) {
        QProcess xrandr;
        xrandr.setProcessEnvironment(display);
        xrandr.start("xrandr", monitor);
        if (!xrandr.waitForFinished(10000) || xrandr.exitCode() != 0)
            return false;
    }
    return true;
}

// A name a picture may have that no shell or script should ever run.
const QString HostileName = QStringLiteral("it's \"a\" \\ test\n'); desktops()[0].wallpaperPlugin = 'x'; ('.png");

// The exit code, with what it says kept from the test's output.
int quietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return QStringLiteral("(no answer)");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

// xfconfd with its settings under home, on the private bus; stopped by its
// PID.
struct Xfconf
{
    explicit Xfconf(const QString &home)
        : home(home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home);
        daemon.setProcessEnvironment(env);
        daemon.start("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd", {});
    }
    ~Xfconf()
    {
        ::kill(pid_t(daemon.processId()), SIGTERM);
        daemon.waitForFinished(5000);
    }
    // The picture of a monitor's first workspace; empty when none is set.
    QString lastImage(const QString &monitor) const
    {
        QProcess query;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home);
        query.setProcessEnvironment(env);
        query.start("xfconf-query",
                    {"-c", "xfce4-desktop", "-p",
                     QStringLiteral("/backdrop/screen0/monitor%1/workspace0/last-image").arg(monitor)});
        query.waitForFinished(10000);
        return query.exitCode() == 0 ? QString::fromUtf8(query.readAllStandardOutput()).trimmed() : QString();
    }
    QString home;
    QProcess daemon;
};

class TestDesktopWallpaper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_picture;

    // Sets the picture; the error, empty on success.
    QString set(const QString &path)
    {
        DesktopWallpaper wallpaper;
        QSignalSpy finished(&wallpaper, &DesktopWallpaper::finished);
        wallpaper.set(path);
        if (finished.isEmpty() && !finished.wait(20000))
            return QStringLiteral("(no end)");
        return finished.first().at(1).toString();
    }

    static void setDesktop(const char *desktop, const char *session = "x11")
    {
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        qputenv("XDG_SESSION_TYPE", session);
    }

private slots:
    // sway runs as nobody only where we are root; an ordinary user runs it
    // as themselves, as only root may hand a process to another user.
    void swaysUser()
    {
        const QStringList asNobody = SwayUser {true}.command("/c");
        QCOMPARE(asNobody.first(), QStringLiteral("setpriv"));
        QVERIFY(asNobody.contains("--reuid=65534"));
        QCOMPARE(SwayUser {false}.command("/c"), (QStringList {"sway", "-c", "/c"}));
        QCOMPARE(SwayUser::forThisProcess().asNobody, ::geteuid() == 0);
    }

    void initTestCase()
    {
        m_picture = m_dir.filePath(HostileName);
        QVERIFY(writeFile(m_picture, DemoSite::imageBytes("w1", 4096)));
    }

    void theBackendOfEachDesktop_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QStringList>("onPath");
        QTest::addColumn<WallpaperBackend>("backend");
        const QStringList both {"feh", "xwallpaper"};
        QTest::newRow("GNOME") << "GNOME"
                               << "wayland" << both << WallpaperBackend::Gnome;
        QTest::newRow("Ubuntu") << "ubuntu:GNOME"
                                << "x11" << both << WallpaperBackend::Gnome;
        QTest::newRow("Budgie") << "Budgie:GNOME"
                                << "x11" << both << WallpaperBackend::Gnome;
        QTest::newRow("Pantheon") << "Pantheon"
                                  << "x11" << both << WallpaperBackend::Gnome;
        QTest::newRow("Unity") << "Unity"
                               << "x11" << both << WallpaperBackend::Gnome;
        QTest::newRow("Cinnamon") << "X-Cinnamon"
                                  << "x11" << both << WallpaperBackend::Cinnamon;
        QTest::newRow("MATE") << "MATE"
                              << "x11" << both << WallpaperBackend::Mate;
        QTest::newRow("KDE") << "KDE"
                             << "wayland" << both << WallpaperBackend::Plasma;
        QTest::newRow("Xfce") << "XFCE"
                              << "x11" << both << WallpaperBackend::Xfce;
        QTest::newRow("LXQt") << "LXQt"
                              << "x11" << both << WallpaperBackend::Lxqt;
        QTest::newRow("sway") << "sway"
                              << "wayland" << both << WallpaperBackend::Sway;
        QTest::newRow("i3 with feh") << "i3"
                                     << "x11" << both << WallpaperBackend::Feh;
        QTest::newRow("no name, xwallpaper only")
            << ""
            << "x11" << QStringList {"xwallpaper"} << WallpaperBackend::Xwallpaper;
        QTest::newRow("X11 without a tool") << "i3"
                                            << "x11" << QStringList() << WallpaperBackend::None;
        QTest::newRow("another Wayland desktop") << "Hyprland"
                                                 << "wayland" << both << WallpaperBackend::None;
    }

    void theBackendOfEachDesktop()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, session);
        QFETCH(QStringList, onPath);
        QFETCH(WallpaperBackend, backend);
        QCOMPARE(wallpaperBackendFor(desktop, session, [&](const QString &p) { return onPath.contains(p); }), backend);
    }

    // Only a picture of ours is handed to a desktop.
    void whatIsNoPictureIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal"); // how it ends; empty: taken
        QTest::newRow("a picture") << "wallpaper-1.png" << DemoSite::imageBytes("1", 2048) << "";
        QTest::newRow("a script") << "wallpaper-2.png" << QByteArray("#!/bin/sh\nrm -rf ~\n") << "is not an image";
        QTest::newRow("empty") << "wallpaper-3.png" << QByteArray() << "is not an image";
        QTest::newRow("hidden") << ".wallpaper-4.png" << DemoSite::imageBytes("4", 2048) << "is no picture of ours";
        QTest::newRow("missing") << "" << QByteArray() << "does not exist";
    }

    void whatIsNoPictureIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(name.isEmpty() ? "gone.png" : name);
        if (!name.isEmpty())
            QVERIFY(writeFile(path, bytes));
        const QString why = wallpaperRefusal(path);
        QVERIFY2(refusal.isEmpty() ? why.isEmpty() : why.endsWith(refusal), qPrintable(why));
        QVERIFY(QFile::link(m_picture, dir.filePath("link.png")));
        QVERIFY(wallpaperRefusal(dir.filePath("link.png")).endsWith("is not a regular file"));
        QVERIFY(wallpaperRefusal(dir.path()).endsWith("is not a regular file"));
    }

    void gnomeThroughGSettings()
    {
        QTemporaryDir config;
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        setDesktop("ubuntu:GNOME", "wayland");
        QCOMPARE(set(m_picture), QString());
        const QString uri = QUrl::fromLocalFile(m_picture).toString(QUrl::FullyEncoded);
        // gsettings prints a string with a ' in double quotes.
        for (const char *key : {"picture-uri", "picture-uri-dark"})
            QCOMPARE(output("gsettings", {"get", "org.gnome.desktop.background", key}), '"' + uri + '"');
        qunsetenv("GSETTINGS_BACKEND");
        qunsetenv("XDG_CONFIG_HOME");
    }

    void xfceThroughXfconf()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QProcess xfconfd;
        xfconfd.start("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd", {});
        QVERIFY(xfconfd.waitForStarted(5000));
        const QStringList monitors {"/backdrop/screen0/monitorVirtual1/workspace0/last-image",
                                    "/backdrop/screen0/monitorVirtual1/workspace1/last-image",
                                    "/backdrop/screen0/monitorHDMI-1/workspace0/last-image"};
        for (const QString &property : monitors)
            QCOMPARE(QProcess::execute("xfconf-query",
                                       {"-c", "xfce4-desktop", "-p", property, "-n", "-t", "string", "-s", "/old.png"}),
                     0);
        setDesktop("XFCE");
        QCOMPARE(set(m_picture), QString());
        for (const QString &property : monitors)
            QCOMPARE(output("xfconf-query", {"-c", "xfce4-desktop", "-p", property}), m_picture);
        ::kill(pid_t(xfconfd.processId()), SIGTERM);
        xfconfd.waitForFinished(5000);
        qunsetenv("XDG_CONFIG_HOME");
    }

    // The path reaches Plasma as a file address in a string of the
    // script, whatever it holds, its %, ? and # escaped; what the desktops
    // then hold is read back.
    void plasmaThroughItsShell_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("uriEnd");
        QTest::addColumn<bool>("stuck");
        QTest::newRow("a hostile name") << HostileName << QString() << false;
        QTest::newRow("%, ? and #") << "100% sure?#1.png"
                                    << "/100%25%20sure%3F%231.png" << false;
        QTest::newRow("a shell whose desktops kept theirs") << "wallpaper-k.png" << QString() << true;
    }

    void plasmaThroughItsShell()
    {
        QFETCH(QString, name);
        QFETCH(QString, uriEnd);
        QFETCH(bool, stuck);
        const QString picture = m_dir.filePath(name);
        QVERIFY(QFile::exists(picture) || writeFile(picture, DemoSite::imageBytes("p1", 4096)));
        FakePlasmaShell shell;
        shell.stuck = stuck;
        QDBusConnection session = QDBusConnection::sessionBus();
        QVERIFY(session.registerObject("/PlasmaShell", &shell, QDBusConnection::ExportAllSlots));
        QVERIFY(session.registerService("org.kde.plasmashell"));
        setDesktop("KDE", "wayland");
        const QString error = set(picture);
        session.unregisterService("org.kde.plasmashell");
        session.unregisterObject("/PlasmaShell");
        QCOMPARE(shell.scripts.size(), 1);
        const QString script = shell.scripts.first();
        const QString uri = FakePlasmaShell::uriOf(script);
        QCOMPARE(QUrl(uri).toLocalFile(), picture);
        if (!uriEnd.isEmpty())
            QVERIFY2(uri.endsWith(uriEnd), qPrintable(uri));
        QVERIFY(script.contains("d.writeConfig(\"Image\", uri);"));
        QCOMPARE(script.count(u'\n'), 9); // a line break in the name is escaped
        if (stuck)
            QCOMPARE(error, QStringLiteral("a Plasma desktop still holds file:///usr/share/wallpapers/Next.png"));
        else
            QCOMPARE(error, QString());
    }

    // A desktop tool that never answers holds nothing: past the deadline
    // it is killed by its PID, and the error names it and what it said.
    void aToolThatNeverAnswers_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("tool");
        QTest::newRow("GNOME") << "GNOME"
                               << "wayland"
                               << "gsettings";
        QTest::newRow("Cinnamon") << "X-Cinnamon"
                                  << "x11"
                                  << "gsettings";
        QTest::newRow("MATE") << "MATE"
                              << "x11"
                              << "gsettings";
        QTest::newRow("Xfce") << "XFCE"
                              << "x11"
                              << "xfconf-query";
        QTest::newRow("LXQt") << "LXQt"
                              << "x11"
                              << "pcmanfm-qt";
        QTest::newRow("LXDE") << "LXDE"
                              << "x11"
                              << "pcmanfm";
        QTest::newRow("sway") << "sway"
                              << "wayland"
                              << "swaymsg";
        QTest::newRow("feh, looking at the root window") << "i3"
                                                         << "x11"
                                                         << "xwininfo";
        QTest::newRow("each monitor: xrandr") << "monitors"
                                              << "x11"
                                              << "xrandr";
        QTest::newRow("each monitor: sway") << "monitors-sway"
                                            << "wayland"
                                            << "swaymsg";
    }

    void aToolThatNeverAnswers()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, session);
        QFETCH(QString, tool);
        QTemporaryDir bin;
        const QString pidFile = bin.filePath("pid");
        QVERIFY(writeFile(bin.filePath(tool),
                          "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\necho stuck >&2\nexec sleep 600\n"));
        QVERIFY(QFile::setPermissions(bin.filePath(tool), QFile::ReadOwner | QFile::ExeOwner));
        // The other tool of a pair, so its desktop is the one chosen.
        for (const QString other : {"pcmanfm-qt", "pcmanfm", "feh"}) {
            if (other != tool && !QFile::exists(bin.filePath(other))) {
                QVERIFY(writeFile(bin.filePath(other), "#!/bin/sh\nexit 0\n"));
                QVERIFY(QFile::setPermissions(bin.filePath(other), QFile::ReadOwner | QFile::ExeOwner));
            }
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
        qputenv("DISPLAY", ":9999");
        DesktopTool::setDeadline(std::chrono::milliseconds(300));
        QString error;
        if (desktop.startsWith("monitors")) {
            MonitorDiscovery discovery;
            QSignalSpy finished(&discovery, &MonitorDiscovery::finished);
            discovery.start(desktop == "monitors" ? WallpaperBackend::Feh : WallpaperBackend::Sway);
            QVERIFY(finished.wait(10000));
            error = finished.first().at(1).toString();
        } else {
            setDesktop(desktop.toLatin1().constData(), session.toLatin1().constData());
            error = set(m_picture);
        }
        DesktopTool::setDeadline(DesktopTool::Deadline);
        qputenv("PATH", path);
        qunsetenv("DISPLAY");
        QCOMPARE(error, tool + " did not answer within 0.3 s; it said: stuck");
        const QByteArray pid = readFile(pidFile).trimmed();
        QVERIFY(!pid.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists("/proc/" + QString::fromLatin1(pid)), 10000);
    }

    // Plasma's shell that never answers its D-Bus call: the same.
    void plasmaThatNeverAnswers()
    {
        FakePlasmaShell shell;
        shell.silent = true;
        // A connection of its own: a call to ourselves could not wait.
        QDBusConnection session = QDBusConnection::connectToBus(bus->address(), "silent-plasma");
        QVERIFY(session.isConnected());
        QVERIFY(session.registerObject("/PlasmaShell", &shell, QDBusConnection::ExportAllSlots));
        QVERIFY(session.registerService("org.kde.plasmashell"));
        setDesktop("KDE", "wayland");
        DesktopTool::setDeadline(std::chrono::milliseconds(300));
        const QString error = set(m_picture);
        MonitorDiscovery discovery;
        QSignalSpy finished(&discovery, &MonitorDiscovery::finished);
        discovery.start(WallpaperBackend::Plasma);
        QVERIFY(finished.wait(10000));
        DesktopTool::setDeadline(DesktopTool::Deadline);
        session.unregisterService("org.kde.plasmashell");
        session.unregisterObject("/PlasmaShell");
        QDBusConnection::disconnectFromBus("silent-plasma");
        QCOMPARE(error, QStringLiteral("Plasma's shell did not answer within 0.3 s"));
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Plasma's shell did not answer within 0.3 s"));
    }

    // gsettings says nothing when the settings service is out of reach;
    // reading back tells, and the command line says it, -q or not.
    void gsettingsThatDidNotTakeIt()
    {
        QTemporaryDir config;
        const QStringList deadBus {"GSETTINGS_BACKEND=dconf", "XDG_CONFIG_HOME=" + config.path(),
                                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + config.filePath("no-bus"),
                                   "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland"};
        for (const QStringList &quiet : {QStringList(), QStringList {"-q"}}) {
            CommandLine cli(quiet + QStringList {"--set-wallpaper-only", m_picture}, deadBus);
            QVERIFY(cli.finish());
            QCOMPARE(cli.exitCode(), 1);
            QVERIFY2(cli.err.contains("Could not set the wallpaper: org.gnome.desktop.background picture-uri still "
                                      "holds "),
                     qPrintable(cli.err));
            QVERIFY2(cli.err.contains("(the settings service did not answer)"), qPrintable(cli.err));
            QVERIFY(!cli.err.contains("Wallpaper set"));
        }
    }

    // An X11 desktop that draws a window of its own over the root: feh
    // would paint where nobody sees it, so it is refused by name.
    void anX11DesktopWindowIsNotPaintedUnder()
    {
        XServer x;
        QVERIFY2(x.start(), qPrintable(x.error()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.display());
        QProcess desktopWindow;
        desktopWindow.setProcessEnvironment(env);
        desktopWindow.start("xmessage", {"-name", "pcmanfm", "desktop"});
        QVERIFY(desktopWindow.waitForStarted(5000));
        qputenv("DISPLAY", x.display().toLocal8Bit());
        // Once it is mapped, it becomes the desktop's window.
        QTRY_VERIFY_WITH_TIMEOUT(quietly("xprop",
                                         {"-name", "pcmanfm", "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
                                          "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"})
                                     == 0,
                                 5000);
        setDesktop("LXDE-like", "x11");
        const QString error = set(m_picture);
        desktopWindow.kill();
        desktopWindow.waitForFinished(5000);
        qunsetenv("DISPLAY");
        QVERIFY2(error.startsWith("the desktop is drawn by a window of its own (pcmanfm)"), qPrintable(error));
    }

    // pcmanfm-qt keeps its own mode; "none" shows nothing, which is said.
    void lxqtReadsBackItsSettings_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("zoom") << "zoom"
                              << "";
        QTest::newRow("none") << "none"
                              << "LXQt's wallpaper mode is \"none\", so no picture shows";
    }

    void lxqtReadsBackItsSettings()
    {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        // pcmanfm-qt is not packaged here: a stand-in writes its settings
        // as it does, keeping the mode the user chose.
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath("bin")));
        QVERIFY(writeFile(home.filePath("bin/pcmanfm-qt"),
                          "#!/bin/sh\nmkdir -p \"$XDG_CONFIG_HOME/pcmanfm-qt/lxqt\"\n"
                          "printf '[Desktop]\\nWallpaper=%s\\nWallpaperMode="
                              + mode.toUtf8() + "\\n' \"$2\" > \"$XDG_CONFIG_HOME/pcmanfm-qt/lxqt/settings.conf\"\n"));
        QVERIFY(QFile::setPermissions(home.filePath("bin/pcmanfm-qt"), QFile::ReadOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(home.filePath("bin")) + ":" + path);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
        setDesktop("LXQt", "x11");
        const QString picture = home.filePath("wallpaper-lx.png");
        QVERIFY(writeFile(picture, DemoSite::imageBytes("lx", 4096)));
        const QString said = set(picture);
        qputenv("PATH", path);
        qunsetenv("XDG_CONFIG_HOME");
        QVERIFY2(error.isEmpty() ? said.isEmpty() : said.startsWith(error), qPrintable(said));
    }

    // Any other X11 session: feh paints the root window.
    void anyX11ThroughFeh()
    {
        XServer x;
        QVERIFY2(x.start(), qPrintable(x.error()));
        QTemporaryDir home;
        qputenv("DISPLAY", x.display().toLocal8Bit());
        qputenv("HOME", QFile::encodeName(home.path()));
        setDesktop("", "x11");
        QCOMPARE(set(m_picture), QString());
        // feh's own record of the background it set, read at the next login.
        const QString fehbg = QString::fromUtf8(readFile(home.filePath(".fehbg")));
        QVERIFY2(fehbg.contains("--bg-fill"), qPrintable(fehbg));
        QVERIFY2(fehbg.contains("desktops()[0].wallpaperPlugin"), qPrintable(fehbg)); // the picture, quoted by feh
        qunsetenv("DISPLAY");
    }

    // Two monitors on our own X server, a landscape 800x600 and an upright
    // 480x1024: each gets a wallpaper searched for its size and ratio, set
    // on it alone, on Xfce (xfconf on the private bus) and through feh.
    void eachMonitorItsOwn_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::newRow("Xfce") << "XFCE";
        QTest::newRow("feh") << "";
    }

    void eachMonitorItsOwn()
    {
        QFETCH(QString, desktop);
        XServer x;
        QVERIFY2(startTwoMonitors(x), qPrintable(x.error()));
        QTemporaryDir home;
        std::optional<Xfconf> xfconf;
        if (!desktop.isEmpty()) {
            xfconf.emplace(home.path());
            QVERIFY(xfconf->daemon.waitForStarted(5000));
        }
        DemoSite site;
        QVERIFY(site.listen());
        QTemporaryDir folder;
        CommandLine cli({"--each-monitor", "-d", folder.path(), "--site-host", site.host()},
                        {"DISPLAY=" + x.display(), "XDG_CURRENT_DESKTOP=" + desktop, "XDG_SESSION_TYPE=x11",
                         "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path(),
                         "DBUS_SESSION_BUS_ADDRESS=" + bus->address()});
        QVERIFY(cli.finish(60000));
        QVERIFY2(cli.exitCode() == 0, qPrintable(cli.err));
        QCOMPARE(cli.paths().size(), 2);
        const QString left = cli.paths().at(0);
        const QString right = cli.paths().at(1);
        // Searched for each monitor: at least its size, its ratio.
        const QStringList listings = site.requestedPaths("/random/");
        QVERIFY2(listings.size() == 2 && listings.at(0).contains("/gteq/800x600/1.33/")
                     && listings.at(1).contains("/gteq/480x1024/0.99/"),
                 qPrintable(listings.join(' ')));
        QVERIFY2(cli.err.contains("Wallpaper set on LEFT (800x600): " + left + "\n")
                     && cli.err.contains("Wallpaper set on RIGHT (480x1024): " + right + "\n"),
                 qPrintable(cli.err));
        if (xfconf) {
            QCOMPARE(xfconf->lastImage("LEFT"), left);
            QCOMPARE(xfconf->lastImage("RIGHT"), right);
        } else {
            // feh gives its pictures to the monitors in the X server's order.
            const QString fehbg = QString::fromUtf8(readFile(home.filePath(".fehbg")));
            const qsizetype first = fehbg.indexOf(QFileInfo(left).fileName());
            const qsizetype second = fehbg.indexOf(QFileInfo(right).fileName());
            QVERIFY2(first > 0 && second > first, qPrintable(fehbg));
        }
    }

    // One monitor's run saves nothing: where the desktop sets monitors one
    // by one (Xfce) the other gets its picture and this one keeps what it
    // shows; where it takes one picture for all (feh, GNOME), nothing is
    // changed. Either way the last lines say each monitor's, and exit 1.
    void aMonitorWithoutItsPicture_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::newRow("Xfce") << "XFCE";
        QTest::newRow("feh") << "";
        QTest::newRow("GNOME") << "GNOME";
    }

    void aMonitorWithoutItsPicture()
    {
        QFETCH(QString, desktop);
        XServer x;
        QVERIFY2(startTwoMonitors(x), qPrintable(x.error()));
        QTemporaryDir home;
        std::optional<Xfconf> xfconf;
        if (desktop == "XFCE") {
            xfconf.emplace(home.path());
            QVERIFY(xfconf->daemon.waitForStarted(5000));
        }
        DemoSite site;
        QVERIFY(site.listen());
        // The left monitor's run gets L1; every later image is missing.
        site.queueListing({"L1"});
        site.addFault("/images/wallpaper-1", DemoFault::answer(404, "Not Found"));
        QTemporaryDir folder;
        CommandLine cli({"--each-monitor", "-d", folder.path(), "--site-host", site.host()},
                        {"DISPLAY=" + x.display(), "XDG_CURRENT_DESKTOP=" + desktop, "XDG_SESSION_TYPE=x11",
                         "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path(), "GSETTINGS_BACKEND=keyfile",
                         "DBUS_SESSION_BUS_ADDRESS=" + bus->address()});
        QVERIFY(cli.finish(60000));
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(cli.paths().size(), 1);
        const QString left = cli.paths().at(0);
        QVERIFY2(cli.err.contains("Wallpaper kept on RIGHT (480x1024): its run saved no picture\n"),
                 qPrintable(cli.err));
        if (desktop == "XFCE") {
            QVERIFY2(cli.err.contains("Wallpaper set on LEFT (800x600): " + left + "\n"), qPrintable(cli.err));
            QCOMPARE(xfconf->lastImage("LEFT"), left);
            QCOMPARE(xfconf->lastImage("RIGHT"), QString());
        } else {
            QVERIFY2(cli.err.contains("Wallpaper not set on LEFT (800x600): this desktop shows one picture over all "
                                      "monitors, and not every monitor has its own\n"),
                     qPrintable(cli.err));
            // Nothing was handed to the desktop.
            QVERIFY(!QFile::exists(home.filePath(".fehbg")));
            QVERIFY(!QFile::exists(home.filePath("glib-2.0/settings/keyfile")));
        }
    }

    // sway's outputs, each with its own picture, as its swaybg shows them.
    void swayOutputsEachTheirOwn()
    {
        SwaySession sway;
        QVERIFY2(sway.start(), qPrintable(QString::fromUtf8(readFile(sway.dir.filePath("sway.log")))));
        DemoSite site;
        QVERIFY(site.listen());
        const QString folder = sway.dir.filePath("pictures");
        CommandLine cli({"--each-monitor", "-d", folder, "--site-host", site.host()},
                        {"XDG_CURRENT_DESKTOP=sway", "XDG_SESSION_TYPE=wayland", "SWAYSOCK=" + sway.socket});
        QVERIFY(cli.finish(60000));
        QVERIFY2(cli.exitCode() == 0, qPrintable(cli.err));
        QCOMPARE(cli.paths().size(), 2);
        const QStringList listings = site.requestedPaths("/random/");
        QVERIFY2(listings.size() == 2 && listings.at(0).contains("/gteq/1280x720/1.77/")
                     && listings.at(1).contains("/gteq/768x1024/0.99/"),
                 qPrintable(listings.join(' ')));
        QTRY_COMPARE_WITH_TIMEOUT(sway.backgrounds().value("HEADLESS-1"), cli.paths().at(0) + " fill", 10000);
        QTRY_COMPARE_WITH_TIMEOUT(sway.backgrounds().value("HEADLESS-2"), cli.paths().at(1) + " fill", 10000);
        QVERIFY2(cli.err.contains("Wallpaper set on HEADLESS-2 (768x1024): " + cli.paths().at(1)), qPrintable(cli.err));
    }

    // sway sets its outputs one by one: the one whose run saved nothing
    // keeps what it shows.
    void swayKeepsAnOutputWithoutItsPicture()
    {
        SwaySession sway;
        QVERIFY2(sway.start(), qPrintable(QString::fromUtf8(readFile(sway.dir.filePath("sway.log")))));
        DemoSite site;
        QVERIFY(site.listen());
        site.queueListing({"S1"});
        site.addFault("/images/wallpaper-1", DemoFault::answer(404, "Not Found"));
        const QString folder = sway.dir.filePath("pictures");
        const QMap<QString, QString> before = sway.backgrounds();
        CommandLine cli({"--each-monitor", "-d", folder, "--site-host", site.host()},
                        {"XDG_CURRENT_DESKTOP=sway", "XDG_SESSION_TYPE=wayland", "SWAYSOCK=" + sway.socket});
        QVERIFY(cli.finish(60000));
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(cli.paths().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sway.backgrounds().value("HEADLESS-1"), cli.paths().at(0) + " fill", 10000);
        QCOMPARE(sway.backgrounds().value("HEADLESS-2"), before.value("HEADLESS-2"));
        QVERIFY2(cli.err.contains("Wallpaper kept on HEADLESS-2 (768x1024): its run saved no picture"),
                 qPrintable(cli.err));
    }

    // Plasma's screens, each with its own picture, through the shell.
    void plasmaScreensEachTheirOwn()
    {
        FakePlasmaShell shell;
        QDBusConnection session = QDBusConnection::sessionBus();
        QVERIFY(session.registerObject("/PlasmaShell", &shell, QDBusConnection::ExportAllSlots));
        QVERIFY(session.registerService("org.kde.plasmashell"));
        DemoSite site;
        QVERIFY(site.listen());
        QTemporaryDir folder;
        CommandLine cli(
            {"--each-monitor", "-d", folder.path(), "--site-host", site.host()},
            {"XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_TYPE=wayland", "DBUS_SESSION_BUS_ADDRESS=" + bus->address()});
        const bool finished = cli.finish(60000);
        session.unregisterService("org.kde.plasmashell");
        session.unregisterObject("/PlasmaShell");
        QVERIFY(finished);
        QVERIFY2(cli.exitCode() == 0, qPrintable(cli.err));
        const QStringList listings = site.requestedPaths("/random/");
        QVERIFY2(listings.size() == 2 && listings.at(0).contains("/gteq/1920x1080/1.77/")
                     && listings.at(1).contains("/gteq/1080x1920/0.99/"),
                 qPrintable(listings.join(' ')));
        QCOMPARE(shell.scripts.size(), 2);
        QVERIFY(shell.scripts.last().contains("uris[String(d.screen)]"));
        QVERIFY2(cli.err.contains("Wallpaper set on 1 (1080x1920): " + cli.paths().value(1)), qPrintable(cli.err));
    }

    // GNOME shows one picture on all monitors: one is drawn of each
    // monitor's, laid out as they stand, and shown spanned. Checked pixel
    // by pixel at the monitors' rectangles.
    void gnomeGetsOnePictureOfAllMonitors()
    {
        XServer x;
        QVERIFY2(startTwoMonitors(x), qPrintable(x.error()));
        auto solid = [](QSize size, QColor colour) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(colour);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return png;
        };
        DemoSite site;
        QVERIFY(site.listen());
        // The first monitor's run gets L1; the second, the site's next.
        site.queueListing({"L1"});
        // Pictures of other ratios than their monitors': each is cropped to cover.
        site.setPage("/images/wallpaper-L1.png", solid(QSize(1600, 900), Qt::red), "image/png");
        for (int id = 1000; id < 1030; ++id)
            site.setPage(QStringLiteral("/images/wallpaper-%1.png").arg(id), solid(QSize(600, 1000), Qt::blue),
                         "image/png");
        QTemporaryDir folder;
        QTemporaryDir config;
        QTemporaryDir data;
        // A picture drawn by an earlier run: it goes once the new one is set.
        QVERIFY(QDir().mkpath(data.filePath("murovia-downloader/spanned")));
        QVERIFY(writeFile(data.filePath("murovia-downloader/spanned/spanned-old+older.png"),
                          solid(QSize(8, 8), Qt::green)));
        CommandLine cli({"--each-monitor", "-d", folder.path(), "--site-host", site.host()},
                        {"DISPLAY=" + x.display(), "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=x11",
                         "GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + config.path(),
                         "XDG_DATA_HOME=" + data.path()});
        QVERIFY(cli.finish(60000));
        QVERIFY2(cli.exitCode() == 0, qPrintable(cli.err));
        QProcessEnvironment settings = QProcessEnvironment::systemEnvironment();
        settings.insert("GSETTINGS_BACKEND", "keyfile");
        settings.insert("XDG_CONFIG_HOME", config.path());
        auto get = [&](const QString &key) {
            QProcess gsettings;
            gsettings.setProcessEnvironment(settings);
            gsettings.start("gsettings", {"get", "org.gnome.desktop.background", key});
            gsettings.waitForFinished(10000);
            return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
        };
        QCOMPARE(get("picture-options"), QStringLiteral("'spanned'"));
        const QString right = QFileInfo(cli.paths().value(1)).completeBaseName();
        const QString spanned = data.filePath("murovia-downloader/spanned/spanned-wallpaper-L1+" + right + ".png");
        // The wallpaper folder holds the wallpapers only; the data folder, the one in use.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 2);
        QCOMPARE(QDir(data.filePath("murovia-downloader/spanned")).entryList(QDir::Files),
                 QStringList {QFileInfo(spanned).fileName()});
        QCOMPARE(get("picture-uri"), "'" + QUrl::fromLocalFile(spanned).toString(QUrl::FullyEncoded) + "'");
        const QImage image(spanned);
        QCOMPARE(image.size(), QSize(1280, 1024));
        for (const QPoint &p : {QPoint(0, 0), QPoint(400, 300), QPoint(799, 599)})
            QCOMPARE(image.pixelColor(p), QColor(Qt::red));
        for (const QPoint &p : {QPoint(800, 0), QPoint(1040, 512), QPoint(1279, 1023)})
            QCOMPARE(image.pixelColor(p), QColor(Qt::blue));
        QCOMPARE(image.pixelColor(QPoint(400, 800)), QColor(Qt::black)); // below the left monitor: no monitor
        QVERIFY2(cli.err.contains("Wallpaper set on LEFT (800x600): "), qPrintable(cli.err));
    }

    // The command line: the last picture of a run becomes the wallpaper.
    void afterARun()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.queueListing({"r1", "r2", "r3"});
        QTemporaryDir folder;
        QTemporaryDir config;
        const QStringList desktop {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + config.path(),
                                   "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland"};
        CommandLine cli({"-n", "2", "-d", folder.path(), "--set-wallpaper", "--site-host", site.host()}, desktop);
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.paths().size(), 2);
        QCOMPARE(cli.lastLine(), "Wallpaper set: " + cli.paths().last());
        QProcess get;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.insert("XDG_CONFIG_HOME", config.path());
        get.setProcessEnvironment(env);
        get.start("gsettings", {"get", "org.gnome.desktop.background", "picture-uri"});
        QVERIFY(get.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(get.readAllStandardOutput()).trimmed(),
                 "'" + QUrl::fromLocalFile(cli.paths().last()).toString(QUrl::FullyEncoded) + "'");

        // A desktop we cannot set: the run is kept, the exit code says so.
        CommandLine unknown({"-n", "1", "-d", folder.path(), "--set-wallpaper", "--site-host", site.host()},
                            {"XDG_CURRENT_DESKTOP=Hyprland", "XDG_SESSION_TYPE=wayland"});
        QVERIFY(unknown.finish());
        QCOMPARE(unknown.exitCode(), 1);
        QCOMPARE(unknown.paths().size(), 1);
        QVERIFY2(unknown.lastLine().startsWith("Could not set the wallpaper: this desktop (Hyprland) is not supported"),
                 qPrintable(unknown.lastLine()));
    }
};

int main(int argc, char *argv[])
{
    SessionBus session;
    if (!session.start()) {
        std::fprintf(stderr, "cannot start dbus-daemon\n");
        return 1;
    }
    bus = &session;
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.address().toLatin1());
    QCoreApplication app(argc, argv);
    TestDesktopWallpaper test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_wallpaper.moc"
