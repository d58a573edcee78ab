// The daily runs the package and the documentation offer, run as their
// schedulers run them: the timer's service as systemd starts it, and the
// crontab lines of the user guide and the man page in cron's bare
// environment; the site is only in the user's settings file.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "demo_site.h"
#include "support/files.h"
#include "x_server.h"

namespace {

// A user's home with the settings file that names the site, and a folder
// standing in for /usr/bin with the program the package installs there.
struct UserHome
{
    explicit UserHome(const QString &site)
    {
        QDir().mkpath(home.filePath(".config/murovia-downloader"));
        configured = writeFile(home.filePath(".config/murovia-downloader/murovia-downloader.conf"),
                               "# the site, as a new user writes it\nsite-host = " + site.toUtf8() + "\n");
        QDir().mkpath(home.filePath("bin"));
        linked = QFile::link(QStringLiteral(PROGRAM_PATH), home.filePath("bin/murovia-downloader"));
    }
    bool isValid() const { return home.isValid() && configured && linked; }
    QString path(const QString &relative) const { return home.filePath(relative); }
    QStringList files(const QString &folder) const
    {
        return QDir(path(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir home;
    bool configured = false;
    bool linked = false;
};

// The environment a scheduler gives a job: nothing of ours, nothing of
// the session.
QProcessEnvironment bareEnvironment(const UserHome &user, const QString &path)
{
    QProcessEnvironment env;
    env.insert("HOME", user.home.path());
    env.insert("LOGNAME", "murovia");
    env.insert("USER", "murovia");
    env.insert("SHELL", "/bin/sh");
    env.insert("PATH", path);
    env.insert("LANG", "C.UTF-8");
    return env;
}

struct Finished
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits in the event loop, where the demo site answers.
Finished run(QProcess &process)
{
    Finished done;
    QSignalSpy finished(&process, &QProcess::finished);
    if (process.state() != QProcess::NotRunning && !finished.wait(60000)) {
        process.kill();
        process.waitForFinished();
        return done;
    }
    done.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    done.out = process.readAllStandardOutput();
    done.err = process.readAllStandardError();
    return done;
}

// The value of key in the unit file's section, as written.
QString unitValue(const QString &unit, const QString &key)
{
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key), QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(readFile(unit))).captured(1).trimmed();
}

// The service's ExecStart for user: its specifiers expanded, the
// program the one user's folder stands in for /usr/bin.
QString serviceCommand(const UserHome &user)
{
    QString command = unitValue(QStringLiteral(UNITS_DIR "/murovia-downloader.service"), "ExecStart");
    command.replace("/usr/bin/murovia-downloader", user.path("bin/murovia-downloader"));
    command.replace("%S", user.path(".local/state")); // the user's state folder
    command.replace("%h", user.home.path());
    return command;
}

// The service run as systemd's user manager runs it: its output on the
// journal's stream; display, when given, what the session gave the manager.
Finished runTheService(const UserHome &user, const QString &display = {})
{
    QStringList arguments = QProcess::splitCommand(serviceCommand(user));
    const QString program = arguments.takeFirst();
    QProcess service;
    QProcessEnvironment env = bareEnvironment(user, "/usr/local/bin:/usr/bin:/bin");
    env.insert("XDG_RUNTIME_DIR", user.path("runtime"));
    env.insert("INVOCATION_ID", "0123456789abcdef0123456789abcdef");
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    service.setProcessEnvironment(env);
    service.setWorkingDirectory(user.home.path());
    service.start(program, arguments);
    return run(service);
}

} // namespace

class TestScheduledRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_site.listen()); }

    // systemd takes both units as they are.
    void theUnitsAreValid()
    {
        QTemporaryDir units;
        QVERIFY(units.isValid());
        QVERIFY(QDir().mkpath(units.filePath("runtime")));
        // systemd checks that the program is there: the build's stands in.
        QByteArray service = readFile(QStringLiteral(UNITS_DIR "/murovia-downloader.service"));
        service.replace("/usr/bin/murovia-downloader", PROGRAM_PATH);
        QVERIFY(writeFile(units.filePath("murovia-downloader.service"), service));
        QVERIFY(QFile::copy(QStringLiteral(UNITS_DIR "/murovia-downloader.timer"),
                            units.filePath("murovia-downloader.timer")));
        QProcess verify;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", units.filePath("runtime"));
        verify.setProcessEnvironment(env);
        verify.setWorkingDirectory(units.path());
        // The man page is the package's; it is not installed here.
        verify.start(QStringLiteral("systemd-analyze"),
                     {"verify", "--user", "--man=no", "./murovia-downloader.service", "./murovia-downloader.timer"});
        const Finished done = run(verify);
        QVERIFY2(done.exitCode == 0 && done.err.isEmpty(), done.err.constData());
        QCOMPARE(unitValue(QStringLiteral(UNITS_DIR "/murovia-downloader.service"), "Type"), QStringLiteral("oneshot"));
        // A oneshot's start has no bound of its own: a stuck run would
        // skip every later one.
        QCOMPARE(unitValue(QStringLiteral(UNITS_DIR "/murovia-downloader.service"), "TimeoutStartSec"),
                 QStringLiteral("30min"));
        QCOMPARE(unitValue(QStringLiteral(UNITS_DIR "/murovia-downloader.timer"), "Persistent"),
                 QStringLiteral("true"));
    }

    // The service's ExecStart, its specifiers expanded and its output on
    // the journal's stream, in the environment of systemd's user manager.
    // Quiet when all is well, and the next day's run brings new pictures.
    void theTimersServiceRuns()
    {
        UserHome user(m_site.host());
        QVERIFY(user.isValid());
        QVERIFY(unitValue(QStringLiteral(UNITS_DIR "/murovia-downloader.service"), "ExecStart")
                    .startsWith("/usr/bin/murovia-downloader "));
        QVERIFY2(!serviceCommand(user).contains(u'%'), qPrintable(serviceCommand(user)));
        for (int day = 1; day <= 2; ++day) {
            const Finished done = runTheService(user);
            QVERIFY2(done.exitCode == 0, done.err.constData());
            QCOMPARE(done.err, QByteArray()); // nothing in the journal on a good day
            QCOMPARE(done.out.count('\n'), 10);
            QCOMPARE(user.files("Pictures/Wallpapers").size(), 10 * day);
            QCOMPARE(readFile(user.path(".local/state/murovia-downloader/archive")).count('\n'), 10 * day);
        }
    }

    // What a daily user writes in the settings file: the timer's run sets
    // the wallpaper (feh, on an X server of ours) and keeps the newest.
    void theTimersServiceSetsTheWallpaperAndKeepsTheNewest()
    {
        XServer x;
        QVERIFY2(x.start(), qPrintable(x.error()));
        UserHome user(m_site.host());
        QVERIFY(user.isValid());
        QVERIFY(writeFile(user.path(".config/murovia-downloader/murovia-downloader.conf"),
                          "site-host = " + m_site.host().toUtf8() + "\nset-wallpaper = yes\nkeep = 15\n"));
        for (int day = 1; day <= 2; ++day) {
            const Finished done = runTheService(user, x.display());
            QVERIFY2(done.exitCode == 0, done.err.constData());
            QCOMPARE(done.err, QByteArray());
            const QStringList saved = QString::fromUtf8(done.out).split(u'\n', Qt::SkipEmptyParts);
            QCOMPARE(saved.size(), 10);
            // feh holds the last picture saved.
            const QString fehbg = QString::fromUtf8(readFile(user.path(".fehbg")));
            QVERIFY2(fehbg.contains("'" + saved.last() + "'"), qPrintable(fehbg));
            QCOMPARE(user.files("Pictures/Wallpapers").size(), day == 1 ? 10 : 15);
            for (const QString &path : saved)
                QVERIFY(QFile::exists(path)); // the newest stay
        }
    }

    // each-monitor in the settings file: the timer's run fits a picture to
    // each monitor (the X server's one) and sets it, whatever its --number.
    void theTimersServiceFitsEachMonitor()
    {
        XServer x;
        QVERIFY2(x.start(), qPrintable(x.error()));
        UserHome user(m_site.host());
        QVERIFY(user.isValid());
        QVERIFY(writeFile(user.path(".config/murovia-downloader/murovia-downloader.conf"),
                          "site-host = " + m_site.host().toUtf8() + "\neach-monitor = yes\n"));
        const Finished done = runTheService(user, x.display());
        QVERIFY2(done.exitCode == 0, done.err.constData());
        const QStringList saved = QString::fromUtf8(done.out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(saved.size(), 1);
        const QString fehbg = QString::fromUtf8(readFile(user.path(".fehbg")));
        QVERIFY2(fehbg.contains("'" + saved.first() + "'"), qPrintable(fehbg));
    }

    // The crontab lines as written in the user guide and the man page, run
    // by sh in cron's environment: HOME, LOGNAME, SHELL and PATH only.
    void theCrontabLinesRun_data()
    {
        QTest::addColumn<QString>("document");
        QTest::newRow("the user guide") << QStringLiteral(SOURCE_DIR "/docs/user-guide.md");
        QTest::newRow("the man page") << QStringLiteral(SOURCE_DIR "/src/app/murovia-downloader.1");
    }

    void theCrontabLinesRun()
    {
        QFETCH(QString, document);
        QString text = QString::fromUtf8(readFile(document));
        text.replace(QStringLiteral("\\-"), QStringLiteral("-")); // troff's minus
        // The first line for every morning: ten new wallpapers.
        static const QRegularExpression cronLine(QStringLiteral("^\\s*0 7 \\* \\* \\*\\s+(murovia-downloader .*)$"),
                                                 QRegularExpression::MultilineOption);
        const QString command = cronLine.match(text).captured(1);
        QVERIFY2(command.contains("-n 10"), qPrintable(command));
        UserHome user(m_site.host());
        QVERIFY(user.isValid());
        QProcess cron;
        cron.setProcessEnvironment(bareEnvironment(user, user.path("bin") + ":/usr/bin:/bin"));
        cron.setWorkingDirectory(user.home.path());
        cron.start("/bin/sh", {"-c", command});
        const Finished done = run(cron);
        QVERIFY2(done.exitCode == 0, done.err.constData());
        QCOMPARE(done.err, QByteArray()); // cron mails what is said; a good run says nothing
        // Named by the line, or the default: Wallpapers in the pictures folder.
        QCOMPARE(user.files("Pictures/Wallpapers").size(), 10);
        QCOMPARE(readFile(user.path(".local/state/murovia-downloader/archive")).count('\n'), 10);
    }

private:
    DemoSite m_site;
};

QTEST_GUILESS_MAIN(TestScheduledRuns)
#include "tst_scheduled_runs.moc"
