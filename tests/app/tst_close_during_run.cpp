#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "demo_site.h"

// Closing the window of the real program while a run goes on ends the
// program at once with 0, though the site never answers the picture under
// way, and leaves nothing partial behind.
class TestCloseDuringRun : public QObject
{
    Q_OBJECT

private slots:
    void closingEndsTheProgramAtOnce()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.queueListing({"w1", "w2", "w3", "w4"});
        DemoFault hang;
        hang.neverAnswer = true;
        site.addFault("/images/wallpaper-w2.png", hang);
        QTemporaryDir folder;

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MUROVIA_TEST_FOLDER", folder.path());
        program.setProcessEnvironment(env);
        QSignalSpy finished(&program, &QProcess::finished);
        program.start(QStringLiteral(HELPER_PATH), {"--site-host", site.host()});
        QVERIFY(finished.wait(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"wallpaper-w1.png"});
        // The wallpapers after it were on their way; nothing of them is
        // saved, not even a temporary file, and none beyond the three asked
        // was opened.
        QVERIFY(site.requestedPaths("/wallpaper/w4").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCloseDuringRun)
#include "tst_close_during_run.moc"
