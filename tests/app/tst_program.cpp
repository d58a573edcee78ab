/*
 * Starts the built program, and a helper that prints what the window shows, as child processes,
 * and judges them by exit code, standard output and standard error. Most tests go through run(),
 * which clears the display variables, adds the test's own settings and waits for the end. Tests
 * that need a real window start an XServer first and pass its display in the environment. Settings
 * files are written into temporary folders, which HOME or XDG_CONFIG_HOME then points to, before
 * the child starts. The test of the error box drives its own QProcess, because it has to look at
 * the program while it is still running.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "x_server.h"

// The real program binary, started as a user starts it.
class TestProgram : public QObject
{
    Q_OBJECT

private:
    // exitCode stays -1 when the program did not start or did not end in time, and is -2 after a
    // crash. No test expects either value, so both fail a comparison with 0, 1 or 2.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Without a display unless the environment given has one.
    static Run run(const QStringList &arguments, const QString &program = QStringLiteral(PROGRAM_PATH),
                   const QStringList &environment = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Taken out first, so that the session the tests run in cannot lend the child a display;
        // the caller's settings come after and may put them back.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        // Split at the first '=' only, so a value may hold more of them: "DISPLAY=:7999" gives
        // DISPLAY and ":7999".
        for (const QString &setting : environment)
            env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        Run r;
        // After 20 seconds the child is killed and waited for, so no process outlives the test;
        // its output is dropped and r goes back with its defaults.
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // exitCode() means nothing after a crash, hence the separate value.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

private slots:
    void help()
    {
        const Run r = run({"--help"});
        QCOMPARE(r.exitCode, 0);
        // Only the start and the end of the first line are fixed, so the program's name may have a
        // path in front of it.
        QVERIFY2(r.out.startsWith("Usage: ") && r.out.section(u'\n', 0, 0).endsWith("murovia-downloader [options]"),
                 qPrintable(r.out));
        QVERIFY(r.out.contains("--site-host"));
        QVERIFY(r.out.contains("--version"));
        // Paths are never broken inside: a long one stands alone on its line.
        QVERIFY(r.out.contains("~/.local/state/murovia-downloader/archive"));
        QVERIFY(r.out.contains("/murovia-downloader/murovia-downloader.conf"));
        // The option list alone: what follows the "Options:" heading, up to the first blank line.
        const QString options = r.out.section(QStringLiteral("\nOptions:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
        // A line over 79 characters passes only if it is a single word once trimmed, as a long
        // path is; one with a space inside could have been wrapped there.
        for (const QString &line : options.split(u'\n')) {
            if (line.size() > 79)
                QVERIFY2(!line.trimmed().contains(u' '), qPrintable(line));
        }
    }

    void version()
    {
        const Run r = run({"--version"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.trimmed(), QStringLiteral("murovia-downloader 0.1"));
    }

    void helpAllNamesQtsOptions()
    {
        const Run r = run({"--help-all"});
        QCOMPARE(r.exitCode, 0);
        // The first two are the program's own options, which must still be listed beside Qt's.
        for (const char *option :
             {"--number", "--site-host", "-style <style>", "-platform <name[:options]>", "-reverse"})
            QVERIFY2(r.out.contains(QLatin1String(option)), option);
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList {"--no-such-option"} << "Unknown option 'no-such-option'.";
        QTest::newRow("stray argument") << QStringList {"pictures"} << "Unexpected argument 'pictures'.";
        // -style takes "fusion" as its value and -reverse takes none, so only "x" is left over to
        // complain about.
        QTest::newRow("stray argument after Qt's options")
            << QStringList {"-style", "fusion", "-reverse", "x"} << "Unexpected argument 'x'.";
        // Read as a cluster of one-letter options: each character up to and including '=' is
        // named, and "xcb" is not.
        QTest::newRow("a Qt option in a form Qt does not take")
            << QStringList {"-platform=xcb"} << "Unknown options: p, l, a, t, f, o, r, m, =.";
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run r = run(arguments);
        QCOMPARE(r.exitCode, 2);
        // Only the first line is compared, so more text may follow the message.
        QCOMPARE(r.err.section(u'\n', 0, 0), "murovia-downloader: " + message);
    }

    // Qt's own options reach QApplication, in each of their spellings.
    void qtOptionsReachTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The helper's first line of output: style, layout direction, platform.
        QTest::addColumn<QString>("seen");
        QTest::newRow("one dash") << QStringList {"-platform", "offscreen", "-style", "windows", "-reverse"}
                                  << "windows right-to-left offscreen";
        QTest::newRow("two dashes, and =")
            << QStringList {"--platform", "offscreen", "-style=fusion"} << "fusion left-to-right offscreen";
    }

    void qtOptionsReachTheWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, seen);
        QTemporaryDir config; // no settings file
        // The empty folder as XDG_CONFIG_HOME keeps the settings of whoever runs the tests from
        // changing the window.
        const Run r = run(arguments, QStringLiteral(WINDOW_HELPER_PATH), {"XDG_CONFIG_HOME=" + config.path()});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.section(u'\n', 0, 0), seen);
    }

    // The window opens with the settings file's folder and filters in its
    // controls, a size or ratio of no item as the custom item with its
    // caption; the window's defaults where the file names nothing.
    void theWindowTakesTheSettingsFile_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QStringList>("shown"); // HOME: the home folder
        // In categories and purity each digit is one choice, 1 for on: below, "hires" alone gives
        // 001 and "clean" alone gives 100.
        QTest::newRow("nothing named: the window's own")
            << ""
            << QStringList {"categories 110", "purity 110", "At least 1920x1080", "ratio 0 All",
                            "caption  Resolution and aspect ratio "};
        QTest::newRow("every filter, items of the lists")
            << "folder = ~/Walls\ncategories = hires\npurity = clean\nresolution = 2560x1440\nexactly\n"
               "ratio = 16:9\n"
            << QStringList {"folder HOME/Walls", "categories 001", "purity 100",
                            "Exactly 2560x1440", "ratio 3 16:9",   "caption  Resolution and aspect ratio "};
        // 21:9 is shown as its quotient, 21 / 9 = 2.33. Without the "exactly" line the size stays
        // a minimum.
        QTest::newRow("a size and a ratio of no item")
            << "resolution = 3000x2000\nratio = 21:9\n"
            << QStringList {"At least 3000x2000", "ratio 9 2.33", "caption  Resolution and aspect ratio (custom) "};
    }

    void theWindowTakesTheSettingsFile()
    {
        QFETCH(QString, lines);
        QFETCH(QStringList, shown);
        XServer x;
        QVERIFY2(x.start(), qPrintable(x.error()));
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath(".config/murovia-downloader")));
        QFile settings(home.filePath(".config/murovia-downloader/murovia-downloader.conf"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(lines.toUtf8());
        settings.close();
        // HOME moves along with XDG_CONFIG_HOME, so that "~/Walls" resolves inside the temporary
        // home and the expected "folder HOME/Walls" can be filled in below.
        const Run r = run({}, QStringLiteral(WINDOW_HELPER_PATH),
                          {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "HOME=" + home.path(),
                           "XDG_CONFIG_HOME=" + home.filePath(".config")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // Whole lines are compared, not parts of them, so the spaces at the ends of the captions
        // count.
        const QStringList lines_ = r.out.split(u'\n');
        // A copy, since the placeholder is replaced in it.
        for (QString line : shown) {
            line.replace("HOME", home.path());
            QVERIFY2(lines_.contains(line), qPrintable(line + " not in\n" + r.out));
        }
    }

    void noDisplayIsOneLineAndExitCodeOne_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("line");
        QTest::newRow("no DISPLAY") << QStringList {"QT_QPA_PLATFORM=xcb"}
                                    << "murovia-downloader: cannot open the display (DISPLAY is not set); use --number "
                                       "to run without a window.";
        QTest::newRow("a display that is not there")
            << QStringList {"QT_QPA_PLATFORM=xcb", "DISPLAY=:7999"}
            << "murovia-downloader: cannot open the display \":7999\"; use --number to run without a window.";
        // run() has removed QT_QPA_PLATFORM too, so here Qt picks the platform itself; the message
        // must be the same as with xcb.
        QTest::newRow("no platform named") << QStringList()
                                           << "murovia-downloader: cannot open the display (DISPLAY is not set); use "
                                              "--number to run without a window.";
    }

    void noDisplayIsOneLineAndExitCodeOne()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, line);
        const Run r = run({}, QStringLiteral(PROGRAM_PATH), environment);
        QCOMPARE(r.exitCode, 1);
        // All of standard error is compared, so any extra line, such as one from Qt, fails the
        // test.
        QCOMPARE(r.err, line + u'\n');
    }

    // A mistake in the settings file, the program started as the menu
    // starts it (no arguments, no terminal anyone reads): an error box
    // says it, naming the file, the line and the key; standard error
    // says it too; the program ends once the box is closed.
    void aSettingsMistakeShownToAMenuUser()
    {
        XServer x;
        QVERIFY2(x.start(), qPrintable(x.error()));
        QTemporaryDir config;
        QVERIFY(QDir().mkpath(config.filePath("murovia-downloader")));
        const QString file = config.filePath("murovia-downloader/murovia-downloader.conf");
        QFile settings(file);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // The misspelt key is on the second line, which is where the ":2:" in the expected message
        // comes from.
        settings.write("site-host = 127.0.0.1:1\nfoler = ~/x\n");
        settings.close();
        // Not run(), which returns only after the program has ended; the box has to be seen while
        // it is open.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x.display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", config.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PROGRAM_PATH), {});
        // Asks the X server for its window tree afresh on each call, so it can be polled until the
        // box appears.
        auto windows = [&x] {
            QProcess tree;
            tree.start(QStringLiteral("xwininfo"), {"-display", x.display(), "-root", "-tree"});
            tree.waitForFinished(10000);
            return QString::fromLocal8Bit(tree.readAllStandardOutput());
        };
        // The box, captioned with the application's title.
        QTRY_VERIFY_WITH_TIMEOUT(windows().contains("\"murovia-downloader\""), 15000);
        QCOMPARE(p.state(), QProcess::Running); // waiting for the box to be closed
        // Ends the program without a click on the box. The wait comes before the read, so that
        // everything written to standard error has arrived.
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        QVERIFY2(QString::fromLocal8Bit(p.readAllStandardError())
                     .contains(file + ":2: no such setting 'foler'; did you mean 'folder'?"),
                 "the error on standard error");
    }

    // The window is a module beside the program; without it the program
    // says so, and a run without a window still works.
    void aMissingWindowModule()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath("murovia-downloader");
        // A copy alone in a new folder has no window module beside it.
        QVERIFY(QFile::copy(QStringLiteral(PROGRAM_PATH), program));
        // The offscreen platform needs no display, so the failure to open one, which also exits
        // with 1, cannot take the place of the error wanted here.
        const Run window = run({}, program, {"QT_QPA_PLATFORM=offscreen"});
        QCOMPARE(window.exitCode, 1);
        QVERIFY2(window.err.startsWith("murovia-downloader: cannot load the window: ") && window.err.count(u'\n') == 1,
                 qPrintable(window.err));
        QCOMPARE(run({"--version"}, program).exitCode, 0);
    }
};

// No GUI application is needed in the test process: every window belongs to a child.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
