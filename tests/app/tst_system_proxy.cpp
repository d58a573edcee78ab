#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QStandardPaths>

#include "support/form_fixture.h"

// A whole run through a real proxy server (tinyproxy), named the way users
// name one: in the environment.
class TestSystemProxy : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QProcess m_proxy;
    quint16 m_port = 0;

    QString proxyLog() const { return QString::fromUtf8(readFile(m_dir.filePath("tinyproxy.log"))); }

    // The addresses the proxy was asked for.
    QStringList proxiedRequests() const
    {
        QStringList urls;
        for (const QString &line : proxyLog().split(u'\n')) {
            const qsizetype at = line.indexOf("): GET ");
            if (line.contains("Request (") && at > 0)
                urls.append(line.mid(at + 7).section(u' ', 0, 0));
        }
        return urls;
    }

    // Downloads two wallpapers; returns the site's paths that were asked for.
    QStringList runTwoPictures(FormFixture &f)
    {
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("2");
        [&] { QVERIFY(done.wait(20000)); }();
        [&] { QCOMPARE(f.savedFiles().size(), 2); }();
        [&] { QVERIFY2(f.dialogs.errors.isEmpty(), qPrintable(f.dialogs.errors.join("; "))); }();
        QStringList paths;
        for (const DemoRequest &r : f.site.requests())
            paths.append(r.path);
        return paths;
    }

private slots:
    void initTestCase()
    {
        const QString tinyproxy = QStandardPaths::findExecutable("tinyproxy", {"/usr/bin", "/usr/sbin"});
        if (tinyproxy.isEmpty())
            QFAIL("tinyproxy is not installed (scripts/install-deps installs it)");
        QTcpServer probe; // a free port, given back for the proxy to take
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        m_port = probe.serverPort();
        probe.close();

        QFile config(m_dir.filePath("tinyproxy.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                                    "LogLevel Info\nLogFile \"%2\"\nPidFile \"%3\"\n")
                         .arg(m_port)
                         .arg(m_dir.filePath("tinyproxy.log"), m_dir.filePath("tinyproxy.pid"))
                         .toUtf8());
        config.close();
        m_proxy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proxy.start(tinyproxy, {"-d", "-c", config.fileName()});
        QVERIFY(m_proxy.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(proxyLog().contains("Accepting connections"), 10000);
    }

    void cleanupTestCase()
    {
        m_proxy.terminate();
        if (!m_proxy.waitForFinished(5000))
            m_proxy.kill();
    }

    void everyRequestGoesThroughTheProxy()
    {
        FormFixture f;
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(m_port).toLatin1());
        qunsetenv("no_proxy");
        const QStringList paths = runTwoPictures(f);
        QStringList expected;
        for (const QString &path : paths)
            expected.append("http://" + f.site.host() + path);
        const QStringList proxied = proxiedRequests();
        for (const QString &url : expected)
            QVERIFY2(proxied.contains(url), qPrintable(url + " did not go through the proxy"));
        QVERIFY(paths.filter("/random/").size() >= 1);
        QCOMPARE(paths.filter("/wallpaper/").size(), 2);
        QCOMPARE(paths.filter("/images/").size(), 2);
    }

    void noProxyNamesTheSite()
    {
        FormFixture f;
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(m_port).toLatin1());
        qputenv("no_proxy", "127.0.0.1");
        const qsizetype before = proxiedRequests().size();
        runTwoPictures(f);
        QCOMPARE(proxiedRequests().size(), before);
    }
};

QTEST_MAIN(TestSystemProxy)
#include "tst_system_proxy.moc"
