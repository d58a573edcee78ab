#include <QProcess>
#include <QTest>

// The real program binary, started as a user starts it.
class TestProgram : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    static Run run(const QStringList &arguments)
    {
        QProcess p;
        p.start(QStringLiteral(PROGRAM_PATH), arguments);
        Run r;
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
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
        QVERIFY2(r.out.startsWith("Usage: ") && r.out.section(u'\n', 0, 0).endsWith("murovia-downloader [options]"), qPrintable(r.out));
        QVERIFY(r.out.contains("--site-host"));
        QVERIFY(r.out.contains("--version"));
    }

    void version()
    {
        const Run r = run({"--version"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.trimmed(), QStringLiteral("murovia-downloader 0.1"));
    }

    void badOption()
    {
        const Run r = run({"--no-such-option"});
        QVERIFY(r.exitCode != 0 && r.exitCode > 0);
        QVERIFY2(r.err.contains("Unknown option 'no-such-option'"), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
