#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "cli/headless_run.h"
#include "options/program_options.h"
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
        // A port found free may be taken before tinyproxy binds it: then
        // another, a few times.
        for (int attempt = 0; attempt < 3; ++attempt) {
            QTcpServer probe; // a free port, given back for the proxy to take
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            m_port = probe.serverPort();
            probe.close();

            QFile config(m_dir.filePath("tinyproxy.conf"));
            QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
            config.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                                        "LogLevel Info\nLogFile \"%2\"\nPidFile \"%3\"\n")
                             .arg(m_port)
                             .arg(m_dir.filePath("tinyproxy.log"), m_dir.filePath("tinyproxy.pid"))
                             .toUtf8());
            config.close();
            QFile::remove(m_dir.filePath("tinyproxy.log"));
            m_proxy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_proxy.start(tinyproxy, {"-d", "-c", config.fileName()});
            QVERIFY(m_proxy.waitForStarted(10000));
            // Accepting, or gone because the port was taken meanwhile.
            QTRY_VERIFY_WITH_TIMEOUT(
                proxyLog().contains("Accepting connections") || m_proxy.state() == QProcess::NotRunning, 10000);
            if (m_proxy.state() == QProcess::Running)
                return;
        }
        QFAIL("tinyproxy could not listen on a free port");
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

    // What the proxy says itself is the proxy's: named so, with its
    // address and reason, and never waited for as a busy site.
    void theProxysOwnAnswers_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("an error page for a site that is down") << false;
        QTest::newRow("a tunnel it would not open") << true;
    }

    void theProxysOwnAnswers()
    {
        QFETCH(bool, https);
        QTcpServer closed; // a site that is down: a port nobody listens on
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 downPort = closed.serverPort();
        closed.close();
        FormFixture f;
        f.form = std::make_unique<TForm1>(SiteAddress(QStringLiteral("127.0.0.1:%1").arg(downPort),
                                                      https ? QStringLiteral("https") : QStringLiteral("http")),
                                          f.dialogs, NetworkTimeouts {5000ms, 5000ms, 5000ms, {20ms}});
        f.edit("leDestFolder")->setText(f.folder.path());
        const QString proxy = QStringLiteral("http://someone:s3cret@127.0.0.1:%1").arg(m_port);
        qputenv(https ? "https_proxy" : "http_proxy", proxy.toLatin1());
        qunsetenv("no_proxy");
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("1");
        QVERIFY(done.wait(20000));
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
        QCOMPARE(f.dialogs.errors.size(), 1);
        const QString expected = https
            ? QStringLiteral("The proxy http://127.0.0.1:%1 would not connect to 127.0.0.1: "
                             "it answered 500.")
                  .arg(m_port)
            : QStringLiteral("The proxy http://127.0.0.1:%1 answered for 127.0.0.1: HTTP/1.1 "
                             "500 Unable to connect.")
                  .arg(m_port);
        QCOMPARE(f.dialogs.errors.first(), expected);
    }

    // An address's user name and password go with that address alone:
    // not to the next request on the same handle, even after the proxy
    // refused the tunnel for the address that had them.
    void credentialsStayWithTheirAddress()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 downPort = closed.serverPort();
        closed.close();
        FormFixture f;
        f.site.queueListing({"c1", "c2"});
        f.site.setPage("/wallpaper/c1",
                       QStringLiteral("<img src='https://user:secret@127.0.0.1:%1/a/wallpaper-1.png'>"
                                      "<img src='http://127.0.0.1:%2/images/wallpaper-2.png'>")
                           .arg(downPort)
                           .arg(f.site.port())
                           .toUtf8());
        const QByteArray proxy = QStringLiteral("http://127.0.0.1:%1").arg(m_port).toLatin1();
        qputenv("http_proxy", proxy);
        qputenv("https_proxy", proxy);
        qunsetenv("no_proxy");
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("2");
        QVERIFY(done.wait(20000));
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
        QStringList asked;
        for (const DemoRequest &r : f.site.requests()) {
            asked.append(r.path);
            QVERIFY2(r.header("authorization").isEmpty(),
                     qPrintable(r.path + " carried " + QString::fromLatin1(r.header("authorization"))));
        }
        QVERIFY2(asked.contains("/images/wallpaper-2.png"), qPrintable(asked.join(' ')));
    }

    // --proxy, as curl's -x: in place of the environment's (which names a
    // proxy that is down here), for a run without a window; its password
    // is never shown, not even when the proxy is down.
    void theProxyOption_data()
    {
        QTest::addColumn<bool>("up");
        QTest::newRow("through it") << true;
        QTest::newRow("a proxy that is down") << false;
    }

    void theProxyOption()
    {
        QFETCH(bool, up);
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 downPort = closed.serverPort();
        closed.close();
        DemoSite site;
        QVERIFY(site.listen());
        QTemporaryDir folder;
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(downPort).toLatin1());
        qunsetenv("no_proxy");
        ProgramOptions options;
        const QString proxy = QStringLiteral("someone:s3cret@127.0.0.1:%1").arg(up ? m_port : downPort);
        QVERIFY(options.parse({"murovia-downloader", "-n", "1", "-d", folder.path(), "--site-host", site.host(), "-x",
                               proxy, "--retries", "0"}));
        QTemporaryFile out, err;
        QVERIFY(out.open() && err.open());
        HeadlessRun run(options.headlessRequest(folder.path()), options.site(), nullptr,
                        NetworkTimeouts {5000ms, 5000ms, 5000ms, {20ms}}, out.handle(), err.handle());
        QSignalSpy done(&run, &HeadlessRun::done);
        run.start();
        QVERIFY(done.wait(20000));
        run.finishOutput();
        qunsetenv("http_proxy");
        const QString said = QString::fromUtf8(readFile(err.fileName()));
        QVERIFY2(!said.contains("s3cret"), qPrintable(said));
        if (!up) {
            QCOMPARE(done.first().first().toInt(), 1);
            QVERIFY(site.requests().isEmpty());
            return;
        }
        QVERIFY2(done.first().first().toInt() == 0, qPrintable(said));
        const QStringList proxied = proxiedRequests().filter("http://" + site.host() + "/");
        QVERIFY2(proxied.filter("/random/").size() >= 1 && proxied.filter("/images/").size() == 1,
                 qPrintable(proxied.join(' ')));
    }

    // A proxy that plays a busy site, as a caching proxy does for a site
    // that is down: its 503 fails at once.
    void aProxysBusyAnswerIsNotWaitedFor()
    {
        FormFixture proxySite; // answers every proxied request itself
        proxySite.site.addFault("http://", DemoFault::answer(503, "Service Unavailable"));
        FormFixture f;
        qputenv("http_proxy", QStringLiteral("http://%1").arg(proxySite.site.host()).toLatin1());
        qunsetenv("no_proxy");
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("1");
        QVERIFY(done.wait(20000));
        qunsetenv("http_proxy");
        QCOMPARE(proxySite.site.requests().size(), 1);
        QCOMPARE(f.dialogs.errors,
                 QStringList {QStringLiteral("The proxy http://%1 answered for 127.0.0.1: HTTP/1.1 503 "
                                             "Service Unavailable.")
                                  .arg(proxySite.site.host())});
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
