// A screen reader's view of the real program: at-spi's bus and registry on
// a private session bus, the program on an X server of its own, and an
// at-spi client (pyatspi) that reads the tree and hears a whole run
// started from it.
#include <csignal>
#include <cstdio>

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "demo_site.h"
#include "support/session_bus.h"
#include "x_server.h"

namespace {

// at-spi-bus-launcher, which starts the accessibility bus and the
// registry; all of them in a process group of their own, stopped by its id.
class AccessibilityBus
{
public:
    bool start(const QString &sessionBus)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        env.insert("XDG_RUNTIME_DIR", m_dir.path()); // its socket lives there
        m_launcher.setProcessEnvironment(env);
        m_launcher.setStandardErrorFile(m_dir.filePath("at-spi.log"));
        m_launcher.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_launcher.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
        return m_launcher.waitForStarted(5000);
    }
    ~AccessibilityBus()
    {
        if (m_launcher.processId() > 0)
            ::kill(-pid_t(m_launcher.processId()), SIGTERM);
        m_launcher.waitForFinished(5000);
    }
    QString runtimeDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QProcess m_launcher;
};

SessionBus *sessionBus = nullptr;
AccessibilityBus *accessibilityBus = nullptr;
XServer *xServer = nullptr;

QProcessEnvironment desktopEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus->address());
    env.insert("XDG_RUNTIME_DIR", accessibilityBus->runtimeDir());
    env.insert("DISPLAY", xServer->display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    // As when a screen reader runs: the toolkit talks to at-spi.
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.insert("NO_AT_BRIDGE", "0");
    env.remove("QT_ACCESSIBILITY");
    return env;
}

// The WM_CLASS of the window of that title, as xwininfo shows it:
// ("instance" "Class").
QString windowClassOf(const QString &title)
{
    QProcess xwininfo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", xServer->display());
    xwininfo.setProcessEnvironment(env);
    xwininfo.start("xwininfo", {"-root", "-tree"});
    if (!xwininfo.waitForFinished(10000))
        return QString();
    for (const QString &line : QString::fromUtf8(xwininfo.readAllStandardOutput()).split(u'\n')) {
        if (line.contains("\"" + title + "\": ("))
            return line.section(": (", 1).section(u')', 0, 0);
    }
    return QString();
}

} // namespace

class TestScreenReader : public QObject
{
    Q_OBJECT

private slots:
    void aWholeRunIsHeard()
    {
        DemoSite site;
        QVERIFY(site.listen());
        // Each status stays long enough to be read, as it does on a real site.
        DemoFault slow;
        slow.delayMs = 400;
        for (const char *path : {"/random/", "/wallpaper/", "/images/"})
            site.addFault(path, slow);
        QTemporaryDir home;
        QProcess program;
        QProcessEnvironment env = desktopEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_PICTURES_DIR", home.filePath("Pictures"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(PROGRAM_PATH), {"--site-host", site.host()});
        QVERIFY(program.waitForStarted(5000));

        QProcess reader;
        reader.setProcessEnvironment(desktopEnvironment());
        reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QSignalSpy readerDone(&reader, &QProcess::finished);
        reader.start("/usr/bin/python3", {QStringLiteral(READER_PATH), "2"});
        QVERIFY(readerDone.wait(60000));
        const QString windowClass = windowClassOf("Murovia Downloader 0.1");
        program.terminate();
        program.waitForFinished(5000);
        QCOMPARE(reader.exitCode(), 0);

        QList<QJsonObject> nodes;
        QJsonObject outcome;
        bool switched = false;
        for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.contains("node"))
                nodes.append(o);
            if (o.contains("switch"))
                switched = o.value("switch").toBool();
            if (o.contains("heard"))
                outcome = o;
            QVERIFY2(!o.contains("error"), line.constData());
        }
        auto find = [&nodes](const QString &role, const QString &name) {
            for (const QJsonObject &o : nodes)
                if (o.value("role").toString() == role && o.value("node").toString() == name)
                    return o;
            return QJsonObject();
        };

        // Every control a user can reach is there with its role and name.
        const QStringList controls[] = {
            {"check box", "Wallpapers / General"},
            {"check box", "Anime / Manga"},
            {"check box", "High Resolution Images"},
            {"check box", "Clean wallpaper"},
            {"check box", "Soft/erotic poses, blood etc."},
            {"push button", "At least"},
            {"combo box", "Resolution"},
            {"combo box", "Aspect ratio"},
            {"text", "Destination folder"},
            {"push button", "Choose destination folder"},
            {"text", "Number of pictures"},
            {"push button", "Start Download"},
            {"push button", "Stop"},
        };
        for (const QStringList &control : controls) {
            const QJsonObject o = find(control.at(0), control.at(1));
            QVERIFY2(!o.isEmpty(), qPrintable(control.join(": ")));
            QVERIFY2(o.value("showing").toBool(), qPrintable(control.join(": ")));
        }
        for (const QJsonObject &o : nodes) {
            if (o.value("showing").toBool() && o.value("focusable").toBool())
                QVERIFY2(!o.value("node").toString().isEmpty(), qPrintable(o.value("role").toString()));
            // What is never shown is not there.
            QVERIFY(o.value("node").toString() != "Not safe for work");
        }
        const QJsonObject toggle = find("push button", "At least");
        QVERIFY(toggle.value("focusable").toBool());
        QVERIFY(toggle.value("actions").toVariant().toStringList().contains("Press"));
        QVERIFY(switched);

        // The desktop groups the window under its launcher: the class the X
        // server holds is the one the desktop entry names.
        QFile entry(QStringLiteral(DESKTOP_ENTRY));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString startupClass =
            QString::fromUtf8(entry.readAll()).section("StartupWMClass=", 1).section(u'\n', 0, 0);
        QVERIFY(!startupClass.isEmpty());
        QVERIFY2(windowClass.startsWith("\"" + startupClass + "\""), qPrintable(windowClass));

        // Every status of the run, as a screen reader hears it.
        QCOMPARE(outcome.value("heard").toVariant().toStringList(),
                 (QStringList {"Making list...", "Downloading 1 of 2", "Complited 2 of 2"}));
    }
};

int main(int argc, char *argv[])
{
    SessionBus bus;
    AccessibilityBus accessibility;
    XServer x;
    if (!bus.start() || !accessibility.start(bus.address()) || !x.start()) {
        std::fprintf(stderr, "cannot start the session bus, at-spi or Xvfb: %s\n", qPrintable(x.error()));
        return 1;
    }
    sessionBus = &bus;
    accessibilityBus = &accessibility;
    xServer = &x;
    QCoreApplication app(argc, argv);
    TestScreenReader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen_reader.moc"
