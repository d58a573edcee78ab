#include <cstdio>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include "desktop/desktop_wallpaper.h"
#include "gui/desktop_notifier.h"
#include "support/form_fixture.h"
#include "support/session_bus.h"

namespace {

// The notification service as a desktop runs it, reduced to what we use.
class FakeNotifications final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        QString appName, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Shown> shown;

public slots:
    uint Notify(const QString &appName, uint, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        shown.append({appName, icon, summary, body, actions, hints});
        emit notified();
        return uint(shown.size());
    }
    QStringList GetCapabilities() { return {"body", "actions", "body-markup"}; }

signals:
    void ActionInvoked(uint id, const QString &action);
    void notified();
};

// Waits for an answer from the bus; whatever was asked before it has been
// answered by then, and the answers handled.
bool roundTrip()
{
    QDBusMessage ping = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetId");
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(ping));
    QSignalSpy answered(&watcher, &QDBusPendingCallWatcher::finished);
    return answered.wait(5000);
}

// Records what the desktop would open.
class Opener final : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

QString gsettingsPicture()
{
    QProcess get;
    get.start("gsettings", {"get", "org.gnome.desktop.background", "picture-uri"});
    get.waitForFinished(10000);
    return QString::fromUtf8(get.readAllStandardOutput()).trimmed();
}

class TestNotifications : public QObject
{
    Q_OBJECT

public:
    explicit TestNotifications(const SessionBus &bus)
        : m_bus(bus)
    {
    }

private:
    const SessionBus &m_bus;
    FakeNotifications *m_service = nullptr;
    QDBusConnection m_serviceConnection {QString()};

    void registerService()
    {
        m_service = new FakeNotifications;
        m_serviceConnection = QDBusConnection::connectToBus(m_bus.address(), "fake-notifications");
        QVERIFY(m_serviceConnection.isConnected());
        QVERIFY(m_serviceConnection.registerService(DesktopNotifier::Service));
        QVERIFY(m_serviceConnection.registerObject(
            DesktopNotifier::Path, m_service, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }

    void unregisterService()
    {
        m_serviceConnection.unregisterObject(DesktopNotifier::Path);
        m_serviceConnection.unregisterService(DesktopNotifier::Service);
        QDBusConnection::disconnectFromBus("fake-notifications");
        delete std::exchange(m_service, nullptr);
    }

private slots:
    void initTestCase() { QVERIFY(QDBusConnection::sessionBus().isConnected()); }

    void init() { registerService(); }
    void cleanup() { unregisterService(); }

    // One notification per run that ends while the window is not active.
    void aRunEndingElsewhere_data()
    {
        QTest::addColumn<DemoFault>("fault");
        QTest::addColumn<QString>("faultAt");
        QTest::addColumn<bool>("stop");    // Stop once faultAt is asked for
        QTest::addColumn<QString>("body"); // FOLDER stands for the folder
        QTest::addColumn<int>("pool");     // the site's wallpapers, when it has only so many
        QTest::newRow("completed") << DemoFault() << "" << false << "Saved 2 wallpapers into FOLDER." << -1;
        QTest::newRow("a picture not saved")
            << DemoFault::answer(404, "Not Found") << "/images/wallpaper-n1.png" << false
            << "Saved 1 wallpaper into FOLDER. 1 of 2 wallpapers could not be saved; the first: " << -1;
        QTest::newRow("the listing failed")
            << DemoFault::answer(404, "Not Found") << "/random/" << false << "HTTP/1.1 404 Not Found." << -1;
        QTest::newRow("markup in a reason phrase")
            << DemoFault::answer(404, "<a href=\"https://elsewhere.example/\">Not Found</a>") << "/random/" << false
            << "HTTP/1.1 404 &lt;a href=&quot;https://elsewhere.example/&quot;&gt;Not Found&lt;/a&gt;" << -1;
        QTest::newRow("stopped") << DemoFault::silence() << "/images/wallpaper-n2.png" << true
                                 << "Stopped. Saved 1 wallpaper into FOLDER." << -1;
        QTest::newRow("the site ran dry")
            << DemoFault() << "" << false << "Saved 1 wallpaper into FOLDER. Only 1 wallpaper found for these filters."
            << 1;
    }

    void aRunEndingElsewhere()
    {
        QFETCH(DemoFault, fault);
        QFETCH(QString, faultAt);
        QFETCH(bool, stop);
        QFETCH(QString, body);
        QFETCH(int, pool);
        FormFixture f;
        if (pool >= 0)
            f.site.setPool(pool);
        else
            f.site.queueListing({"n1", "n2", "n3"});
        if (!faultAt.isEmpty())
            f.site.addFault(faultAt, fault);
        QSignalSpy notified(m_service, &FakeNotifications::notified);
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("2");
        if (stop) {
            QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths(faultAt).isEmpty(), 10000);
            f.form->btStopClick();
        }
        if (done.isEmpty())
            QVERIFY(done.wait(20000));
        QVERIFY(notified.wait(5000));
        QCOMPARE(m_service->shown.size(), 1);
        const FakeNotifications::Shown &shown = m_service->shown.first();
        QCOMPARE(shown.summary, QStringLiteral("Murovia Downloader"));
        QVERIFY2(shown.body.startsWith(QString(body).replace("FOLDER", f.folder.path())), qPrintable(shown.body));
        // "default" is a click on the notification itself; a run that saved
        // a picture offers it as the wallpaper.
        QStringList actions {"default", "Open folder", "open-folder", "Open folder"};
        if (!f.savedFiles().isEmpty())
            actions += QStringList {"set-wallpaper", "Set as wallpaper"};
        QCOMPARE(shown.actions, actions);
        QCOMPARE(shown.icon, QStringLiteral("murovia-downloader"));
        QCOMPARE(shown.hints.value("desktop-entry").toString(), QStringLiteral("org.murovia.downloader"));
    }

    // The action, or a click on the notification itself, opens the folder;
    // another program's notification or another action opens nothing.
    void openFolderOpensTheFolder_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Open folder") << "open-folder";
        QTest::newRow("a click on the notification") << "default";
    }

    void openFolderOpensTheFolder()
    {
        QFETCH(QString, action);
        Opener opener;
        QDesktopServices::setUrlHandler("file", &opener, "open");
        FormFixture f;
        QSignalSpy notified(m_service, &FakeNotifications::notified);
        f.start("1");
        QVERIFY(notified.wait(20000));
        const uint id = uint(m_service->shown.size()); // the service numbers them from 1
        emit m_service->ActionInvoked(id + 100, action);
        emit m_service->ActionInvoked(id, "set-wallpaper");
        emit m_service->ActionInvoked(id, action);
        QTRY_COMPARE(opener.opened.size(), 1);
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(opener.opened.first(), QUrl::fromLocalFile(f.folder.path()));
    }

    // The folder box changed mid-run: the pictures after the change went
    // to the new folder, and the notification names both; Open folder
    // opens where the last ones went.
    void aFolderChangedMidRunIsNamed()
    {
        Opener opener;
        QDesktopServices::setUrlHandler("file", &opener, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
        FormFixture f;
        QTemporaryDir changed;
        f.site.queueListing({"m1", "m2", "m3"});
        f.site.addFault("/images/wallpaper-m2.png", DemoFault::held(), 1);
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        QSignalSpy notified(m_service, &FakeNotifications::notified);
        f.start("3");
        QVERIFY(held.wait(10000));
        // The first picture's turn is over: it is in the first folder.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f.folder.filePath("wallpaper-m1.png")), 10000);
        f.edit("leDestFolder")->setText(changed.path());
        f.site.releaseHeld();
        QVERIFY(notified.wait(20000));
        QCOMPARE(m_service->shown.first().body,
                 QStringLiteral("Saved 3 wallpapers into %1 and %2.").arg(f.folder.path(), changed.path()));
        QCOMPARE(QDir(changed.path()).entryList(QDir::Files), (QStringList {"wallpaper-m2.png", "wallpaper-m3.png"}));
        emit m_service->ActionInvoked(uint(m_service->shown.size()), "open-folder");
        QTRY_COMPARE(opener.opened.size(), 1);
        QCOMPARE(opener.opened.first(), QUrl::fromLocalFile(changed.path()));
    }

    // "Set as wallpaper" hands the run's last picture to the desktop.
    void setAsWallpaper()
    {
        QTemporaryDir config;
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        FormFixture f;
        f.site.queueListing({"z1", "z2", "z3"});
        QSignalSpy notified(m_service, &FakeNotifications::notified);
        f.start("2");
        QVERIFY(notified.wait(20000));
        auto *wallpaper = f.form->findChild<DesktopWallpaper *>();
        QVERIFY(wallpaper);
        QSignalSpy set(wallpaper, &DesktopWallpaper::finished);
        emit m_service->ActionInvoked(uint(m_service->shown.size()), "set-wallpaper");
        // Every gsettings it started has ended before the settings go.
        QVERIFY(set.wait(10000));
        QCOMPARE(set.first().at(1).toString(), QString());
        const QString uri = QUrl::fromLocalFile(f.folder.filePath("wallpaper-z2.png")).toString(QUrl::FullyEncoded);
        QCOMPARE(gsettingsPicture(), "'" + uri + "'");
        qunsetenv("GSETTINGS_BACKEND");
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    // "A wallpaper for each monitor" runs the program for it and tells its
    // outcome in a notification of its own.
    void aWallpaperForEachMonitor()
    {
        DesktopNotifier notifier;
        QSignalSpy notified(m_service, &FakeNotifications::notified);
        const QStringList run {"/bin/sh", "-c",
                               "echo 'For LEFT (800x600):' >&2; echo /f/a.png;"
                               " echo 'Wallpaper set on LEFT (800x600): /f/a.png' >&2;"
                               " echo 'Wallpaper set on RIGHT (480x1024): /f/b.png' >&2"};
        notifier.notify("Murovia Downloader", "Saved 1 wallpaper into /f.", "/f", "/f/x.png", run);
        QVERIFY(notified.wait(5000));
        QVERIFY(m_service->shown.last().actions.contains("each-monitor"));
        emit m_service->ActionInvoked(uint(m_service->shown.size()), "each-monitor");
        QVERIFY(notified.wait(10000));
        QCOMPARE(m_service->shown.last().body,
                 QStringLiteral("Wallpaper set on LEFT (800x600): /f/a.png\n"
                                "Wallpaper set on RIGHT (480x1024): /f/b.png"));
        // Without a command there is no such action.
        notifier.notify("Murovia Downloader", "Saved 1 wallpaper into /f.", "/f", "/f/x.png");
        QVERIFY(notified.wait(5000));
        QVERIFY(!m_service->shown.last().actions.contains("each-monitor"));
    }

    void noneWhileTheWindowIsActive()
    {
        FormFixture f;
        f.form->show();
        f.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("1");
        QVERIFY(done.wait(20000));
        QVERIFY(roundTrip());
        QVERIFY(roundTrip()); // the service's own answer, had it been asked
        QVERIFY(m_service->shown.isEmpty());
    }

    // No service on the bus: the run ends as ever, and nothing is said.
    void withoutAServiceNothingHappens()
    {
        unregisterService();
        QTest::failOnWarning(QRegularExpression(".*"));
        FormFixture f;
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("1");
        QVERIFY(done.wait(20000));
        QVERIFY(roundTrip()); // the bus's refusal has come and been handled
        QCOMPARE(f.savedFiles().size(), 1);
        QVERIFY(f.dialogs.errors.isEmpty());
        registerService(); // for cleanup
    }
};

int main(int argc, char *argv[])
{
    // The bus must be named before the application starts: Qt may open
    // the session bus while it starts.
    SessionBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "cannot start dbus-daemon\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLatin1());
    QApplication app(argc, argv);
    TestNotifications test(bus);
    return QTest::qExec(&test, argc, argv);
}
#include "tst_notifications.moc"
