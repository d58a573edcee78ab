/*
 * Runs the downloader, from its command line and once from its window, against one nginx that
 * listens on twelve loopback ports, each port a site with its own certificate, redirect or
 * content. initTestCase() makes the certificates, chooses the ports, writes the pages and starts
 * the server; the tests then share it all. They judge a run by its exit code, its output and the
 * saved files, and by what nginx logged. The logs grow through all the tests, so a test that reads
 * one first notes where its own part begins.
 */
#include <algorithm>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "support/command_line.h"
#include "support/form_fixture.h"
#include "free_port.h"
#include "nginx_server.h"
#include "test_certificates.h"

// Whole runs against a real TLS server: nginx with certificates of a
// private CA made for the test, serving a static copy of the demo site.
class TestHttpsSite : public QObject
{
    Q_OBJECT

private:
    TestCertificates m_certs;
    NginxServer m_nginx;
    // The folders nginx serves from; they have to stay for as long as the tests run.
    QTemporaryDir m_roots;
    // The secure site (HTTP/2) and the plain one that moves to it.
    quint16 m_secure = 0, m_plain = 0;
    // Certificates that fail, redirects that are not a move to https.
    quint16 m_expired = 0, m_wrongName = 0, m_selfSigned = 0;
    quint16 m_toOtherHost = 0, m_toOtherPath = 0, m_toOtherPort = 0;
    // A secure site whose images lead back to http, the plain site they
    // lead to, and a secure site with nothing on it.
    quint16 m_downgrading = 0, m_plainImages = 0, m_empty = 0, m_goaway = 0;
    // Lets a data row name its server and the test look up the port, which is known only at run
    // time. A name that is not in it gives port 0.
    QHash<QString, quint16> m_ports; // the same, by name

    static QString host(quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); }
    QString caSetting() const { return "SSL_CERT_FILE=" + m_certs.caFile(); }

    // The requests nginx answered since the last call, as "SCHEME PORT
    // PROTOCOL STATUS URI".
    QStringList newRequests()
    {
        const QStringList log = m_nginx.accessLog();
        const QStringList fresh = log.mid(m_seen);
        m_seen = int(log.size());
        return fresh;
    }
    // Log lines already handed out. With 5 here and 8 lines in the log, newRequests() returns the
    // last three and leaves 8. Tests also call it just to drop what earlier runs left.
    int m_seen = 0;

    bool writeFile(const QString &path, const QByteArray &bytes)
    {
        // Makes the folders above the file, so that pages such as /wallpaper/by-redirect need no
        // preparation.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Two wallpapers on https whose images would take the run to http:
    // one by a redirect, one by its address.
    bool writeDowngradingSite(const QString &root)
    {
        // The pages hold full addresses with ports, so m_downgrading and m_plainImages must be
        // chosen before this is called.
        const QByteArray secure = "https://" + host(m_downgrading).toLatin1();
        const QByteArray plain = "http://" + host(m_plainImages).toLatin1();
        QByteArray listing = "<html><body>\n";
        // The listing offers one wallpaper more than noDowngrade() asks for. No page is written
        // for "spare", so a run that turns to it gets no picture either, and the count of saved
        // ones stays 0.
        for (const char *id : {"by-redirect", "by-address", "spare"})
            listing += "<a href=\"" + secure + "/wallpaper/" + id + "\" id=\"drg_thumb\"></a>\n";
        auto page = [](const QByteArray &image) { return "<html><body><img src=\"" + image + "\"></body></html>\n"; };
        return writeFile(root + "/listing.html", listing + "</body></html>\n")
            && writeFile(root + "/wallpaper/by-redirect", page(secure + "/down/wallpaper-1000.png"))
            && writeFile(root + "/wallpaper/by-address", page(plain + "/images/wallpaper-1001.png"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_certs.make(), qPrintable(m_certs.error()));
        // Pointers, so that one loop can fill both the members and m_ports. The names are those
        // the data rows use.
        const QList<std::pair<QString, quint16 *>> ports {{"secure", &m_secure},
                                                          {"plain", &m_plain},
                                                          {"expired", &m_expired},
                                                          {"wrongName", &m_wrongName},
                                                          {"selfSigned", &m_selfSigned},
                                                          {"toOtherHost", &m_toOtherHost},
                                                          {"toOtherPath", &m_toOtherPath},
                                                          {"toOtherPort", &m_toOtherPort},
                                                          {"downgrading", &m_downgrading},
                                                          {"plainImages", &m_plainImages},
                                                          {"empty", &m_empty},
                                                          {"goaway", &m_goaway}};
        // A port found free may be taken by someone else before nginx
        // binds it: then the whole set is chosen again, a few times.
        QString error = QStringLiteral("no free loopback port");
        auto startServers = [&]() -> bool {
            QSet<quint16> taken;
            for (const auto &[name, port] : ports) {
                *port = 0; // a fresh one at every attempt
                // Nothing is bound while the ports are being collected, so the same free port can
                // come up twice; a repeat or a 0 is drawn again, up to twenty times. Starting from
                // 0 makes the first draw happen.
                for (int attempt = 0; attempt < 20 && (*port == 0 || taken.contains(*port)); ++attempt)
                    *port = freeLoopbackPort();
                if (*port == 0 || taken.contains(*port))
                    return false;
                taken.insert(*port);
                m_ports.insert(name, *port);
            }

            const QString secureRoot = m_roots.filePath("secure");
            const QString downgradingRoot = m_roots.filePath("downgrading");
            const QString goawayRoot = m_roots.filePath("goaway");
            // Written again at every attempt, since the addresses given here contain the ports
            // just chosen.
            if (!DemoSite().writeStatic(secureRoot, "https://" + host(m_secure), 20, 10)
                || !DemoSite().writeStatic(goawayRoot, "https://" + host(m_goaway), 20, 10)
                || !writeDowngradingSite(downgradingRoot) || !QDir().mkpath(m_roots.filePath("empty")))
                return false;

            auto tls = [&](quint16 port, const TestCertificates::Pair &pair, const QString &root, bool http2) {
                NginxSite site;
                site.port = port;
                site.root = root;
                site.certificate = pair.certificate;
                site.key = pair.key;
                site.http2 = http2;
                return site;
            };
            // nginx puts the path and query of the request in place of $request_uri. A target that
            // is only scheme and host thus keeps the address, while one ending in /elsewhere turns
            // /random/21/ into /elsewhere/random/21/.
            auto redirect = [](quint16 port, const QString &target) {
                NginxSite site;
                site.port = port;
                site.directives = QStringLiteral("        location / { return 301 %1$request_uri; }\n").arg(target);
                return site;
            };
            // The image's address on the page is https and on this same site; only the answer to
            // it points to http.
            NginxSite downgrading = tls(m_downgrading, m_certs.good(), downgradingRoot, true);
            downgrading.directives =
                QStringLiteral("        location /down/ { return 302 http://%1/images/wallpaper-1000.png; }\n")
                    .arg(host(m_plainImages));
            // Its connections end after nine requests, with a GOAWAY.
            NginxSite goaway = tls(m_goaway, m_certs.good(), goawayRoot, true);
            goaway.directives = QStringLiteral("        keepalive_requests 9;\n");
            // Serves the secure site's files without TLS, so wallpaper-1000.png and
            // wallpaper-1001.png really are there. Were the run to go to http, it would get a
            // picture, and noDowngrade() would notice.
            NginxSite plainImages;
            plainImages.port = m_plainImages;
            plainImages.root = secureRoot;
            const QList<NginxSite> sites {
                tls(m_secure, m_certs.good(), secureRoot, true),
                redirect(m_plain, "https://" + host(m_secure)),
                tls(m_expired, m_certs.expired(), secureRoot, false),
                tls(m_wrongName, m_certs.wrongName(), secureRoot, false),
                tls(m_selfSigned, m_certs.selfSigned(), secureRoot, false),
                redirect(m_toOtherHost, QStringLiteral("https://localhost:%1").arg(m_secure)),
                redirect(m_toOtherPath, "https://" + host(m_secure) + "/elsewhere"),
                redirect(m_toOtherPort, "http://" + host(m_secure)),
                downgrading,
                plainImages,
                tls(m_empty, m_certs.good(), m_roots.filePath("empty"), true),
                goaway,
            };
            if (m_nginx.start(sites))
                return true;
            // The message is kept for the QVERIFY2 at the end, which reports the last failed start
            // when no attempt succeeds.
            error = m_nginx.error();
            m_nginx.stop();
            return false;
        };
        bool started = false;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            m_ports.clear();
            started = startServers();
        }
        // When this fails, Qt Test runs none of the test functions, so they can rely on every port
        // being served.
        QVERIFY2(started, qPrintable(error));
    }

    // Who vouches for the site's certificate, and what a user reads when
    // nobody does.
    void trust_data()
    {
        QTest::addColumn<QString>("server");
        // A value of CA or CADIR is a marker: trust() replaces it with the path of the test CA's
        // file or folder, which the row need not know.
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("failure"); // empty: both pictures saved

        const QString missing = "/nonexistent/ca.pem";
        QTest::newRow("private CA through SSL_CERT_FILE") << "secure" << QStringList {"SSL_CERT_FILE=CA"} << "";
        QTest::newRow("private CA through CURL_CA_BUNDLE") << "secure" << QStringList {"CURL_CA_BUNDLE=CA"} << "";
        QTest::newRow("private CA through SSL_CERT_DIR") << "secure" << QStringList {"SSL_CERT_DIR=CADIR"} << "";
        // The second setting names a file that does not exist, so the run can succeed only if the
        // first one wins.
        QTest::newRow("CURL_CA_BUNDLE before SSL_CERT_FILE")
            << "secure" << QStringList {"CURL_CA_BUNDLE=CA", "SSL_CERT_FILE=" + missing} << "";
        QTest::newRow("the system's store does not know the CA")
            << "secure" << QStringList()
            << "The certificate of 127.0.0.1 is not trusted: its issuer is not a known authority";
        QTest::newRow("self-signed") << "selfSigned" << QStringList {"SSL_CERT_FILE=CA"}
                                     << "The certificate of 127.0.0.1 is not trusted: self-signed certificate.";
        // The CA is known in this row and the next, so the date or the name is the only thing left
        // to refuse.
        QTest::newRow("expired") << "expired" << QStringList {"SSL_CERT_FILE=CA"}
                                 << "The certificate of 127.0.0.1 has expired.";
        QTest::newRow("wrong name") << "wrongName" << QStringList {"SSL_CERT_FILE=CA"}
                                    << "The certificate of 127.0.0.1 is for another name.";
        // Here the certificate is good and the store is unreadable; the user must read about the
        // store, not that the site is untrusted.
        QTest::newRow("no store")
            << "secure" << QStringList {"SSL_CERT_FILE=" + missing}
            << "Cannot check the certificate of 127.0.0.1: the trusted certificates could not be read"
               " (error setting certificate file: /nonexistent/ca.pem)";
    }

    void trust()
    {
        QFETCH(QString, server);
        const quint16 port = m_ports.value(server);
        QFETCH(QStringList, settings);
        QFETCH(QString, failure);
        // The $ ties each marker to the end of the setting: "=CA" does not match inside "=CADIR",
        // and the path of the missing file is left as it is.
        settings.replaceInStrings(QRegularExpression("=CA$"), "=" + m_certs.caFile());
        settings.replaceInStrings(QRegularExpression("=CADIR$"), "=" + m_certs.caFolder());
        QTemporaryDir folder;
        CommandLine run({"--number", "2", "--folder", folder.path(), "--site-host", "https://" + host(port)}, settings);
        QVERIFY(run.finish());
        if (failure.isEmpty()) {
            QVERIFY2(run.exitCode() == 0, qPrintable(run.err));
            QCOMPARE(run.paths().size(), 2);
            // Comparing every byte also catches a picture cut short or an error page saved under
            // its name.
            QCOMPARE(readFile(run.paths().at(0)), DemoSite::imageBytes("1000", 16 * 1024));
            return;
        }
        QCOMPARE(run.exitCode(), 1);
        QVERIFY(run.out.isEmpty());
        // Only the start is compared, so a row may leave out how the message goes on.
        QVERIFY2(run.lastLine().startsWith("murovia-downloader: " + failure), qPrintable(run.err));
    }

    // The address as pasted from a browser.
    void aPastedHttpsAddress()
    {
        QTemporaryDir folder;
        // The scheme in capitals and the closing slash must both be accepted; the picture still
        // has to arrive from the right address.
        CommandLine run({"--number", "1", "--folder", folder.path(), "--site-host", "HTTPS://" + host(m_secure) + "/"},
                        {caSetting()});
        QVERIFY(run.finish());
        QVERIFY2(run.exitCode() == 0, qPrintable(run.err));
        QCOMPARE(run.paths(), QStringList {folder.path() + "/wallpaper-1000.png"});
    }

    // The listing's answer is a redirect: followed when it is the same
    // address on https, an error with its status line otherwise.
    void moves_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("followed");
        QTest::newRow("to https, same address") << "plain" << true;
        QTest::newRow("to https on another host") << "toOtherHost" << false;
        QTest::newRow("to https, another path") << "toOtherPath" << false;
        QTest::newRow("to another port, still http") << "toOtherPort" << false;
    }

    void moves()
    {
        QFETCH(QString, server);
        const quint16 port = m_ports.value(server);
        QFETCH(bool, followed);
        QTemporaryDir folder;
        // Drops the lines of earlier tests, so that the first request below is this run's own.
        newRequests();
        CommandLine run({"--number", "2", "--folder", folder.path(), "--site-host", host(port)}, {caSetting()});
        QVERIFY(run.finish());
        const QStringList requests = newRequests();
        // The leading space makes endsWith() match the whole address in the log line, not just its
        // tail. It is cut off again where the expected lines are built.
        const QString listing = " /random/21/gteq/1920x1080/0/110/60/";
        // value(0) gives an empty string when nothing was logged, so the check fails with a
        // message instead of reading past the end.
        QVERIFY2(requests.value(0).startsWith(QStringLiteral("http %1 HTTP/1.1 301").arg(port)),
                 qPrintable(requests.join('\n')));
        QVERIFY(requests.value(0).endsWith(listing));
        if (!followed) {
            QCOMPARE(run.exitCode(), 1);
            QCOMPARE(run.lastLine(), "murovia-downloader: HTTP/1.1 301 Moved Permanently.");
            // All sites write to the same log, so a single line means that no request reached the
            // redirect's target.
            QCOMPARE(requests.size(), 1);
            return;
        }
        QVERIFY2(run.exitCode() == 0, qPrintable(run.err));
        QCOMPARE(run.paths().size(), 2);
        // Everything after the move is on https, pages and images too; the
        // second page goes while the first image downloads, so the two may
        // end in either order.
        const QString secure = QStringLiteral("https %1 HTTP/2.0 200 ").arg(m_secure);
        // Leaves out the 301 itself, which was checked above.
        QStringList after = requests.mid(1);
        // The listing stays in front, since nothing can be asked before it is read. The other four
        // are sorted, which puts /images/ before /wallpaper/ as in the expected list.
        std::sort(after.begin() + 1, after.end());
        QCOMPARE(after,
                 QStringList({secure + listing.mid(1), secure + "/images/wallpaper-1000.png",
                              secure + "/images/wallpaper-1001.png", secure + "/wallpaper/1000",
                              secure + "/wallpaper/1001"}));
    }

    // The window follows the move the same way.
    void theWindowFollowsTheMove()
    {
        // The window runs inside this process, so the CA has to be in the test's own environment;
        // a CommandLine gets it as a setting instead.
        qputenv("SSL_CERT_FILE", QFile::encodeName(m_certs.caFile()));
        ScriptedDialogs dialogs;
        QTemporaryDir folder;
        TForm1 form(SiteAddress(host(m_plain)), dialogs, {5000ms, 5000ms, 5000ms, {20ms}});
        form.findChild<QLineEdit *>("leDestFolder")->setText(folder.path());
        form.findChild<QLineEdit *>("leNumber")->setText("2");
        // Watching starts before the click, so the signal cannot be missed however soon the run
        // ends.
        QSignalSpy done(&form, &TForm1::runFinished);
        form.BtDownloadClick();
        QVERIFY(done.wait(20000));
        qunsetenv("SSL_CERT_FILE");
        QVERIFY2(dialogs.errors.isEmpty(), qPrintable(dialogs.errors.join("; ")));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList({"wallpaper-1000.png", "wallpaper-1001.png"}));
        // The run's own state must have moved as well, both port and scheme: otherwise later
        // addresses would be built from the http site.
        QCOMPARE(form.run().state().SiteHost, SiteAddress(host(m_secure), "https"));
        QVERIFY(form.run().state().SearchUrl.startsWith("https://" + host(m_secure) + "/random/"));
    }

    // nginx offers HTTP/2 over TLS: its answers have no reason phrase.
    void http2()
    {
        QTemporaryDir folder;
        newRequests();
        // This site's folder is empty, so the listing itself gets the 404. With no phrase to show,
        // the message ends right after the number, unlike the "301 Moved Permanently" that moves()
        // reads over HTTP/1.1.
        CommandLine run({"--number", "1", "--folder", folder.path(), "--site-host", "https://" + host(m_empty)},
                        {caSetting()});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode(), 1);
        QCOMPARE(run.lastLine(), "murovia-downloader: HTTP/2 404.");
        QCOMPARE(
            newRequests(),
            QStringList {QStringLiteral("https %1 HTTP/2.0 404 /random/21/gteq/1920x1080/0/110/60/").arg(m_empty)});
    }

    // Several wallpapers at once are streams of one HTTP/2 connection.
    void severalWallpapersOnOneConnection()
    {
        QTemporaryDir folder;
        // This log is separate from the one newRequests() reads, so m_seen does not apply and the
        // test notes its length itself.
        const qsizetype seen = m_nginx.connectionLog().size();
        CommandLine run(
            {"--number", "8", "--parallel", "4", "--folder", folder.path(), "--site-host", "https://" + host(m_secure)},
            {caSetting()});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(run.paths().size(), 8);
        QSet<QString> connections;
        const QStringList requests = m_nginx.connectionLog().mid(seen);
        for (const QString &line : requests) {
            // A line starts with the port and then the connection's number. There is a line for
            // each request, so the numbers go into a set to count the connections.
            QCOMPARE(line.section(u' ', 0, 0), QString::number(m_secure));
            connections.insert(line.section(u' ', 1, 1));
        }
        QCOMPARE(requests.size(), 17); // the listing, and a page and an image each
        // Four wallpapers at a time on connections of their own would give more than one number
        // here.
        QCOMPARE(connections.size(), 1);
    }

    // After a GOAWAY the streams the site refused go over one new
    // connection, not one each.
    void aGoawayOpensOneConnection()
    {
        QTemporaryDir folder;
        const qsizetype seen = m_nginx.connectionLog().size();
        CommandLine run(
            {"--number", "8", "--parallel", "4", "--folder", folder.path(), "--site-host", "https://" + host(m_goaway)},
            {caSetting()});
        QVERIFY(run.finish());
        QVERIFY2(run.exitCode() == 0, qPrintable(run.err));
        QCOMPARE(run.paths().size(), 8);
        QSet<QString> connections;
        const QStringList requests = m_nginx.connectionLog().mid(seen);
        for (const QString &line : requests)
            connections.insert(line.section(u' ', 1, 1));
        QCOMPARE(requests.size(), 17);
        // Seventeen requests at nine to a connection need at least two. A third would mean that
        // refused streams had opened connections separately.
        QCOMPARE(connections.size(), 2); // nine requests, then eight
    }

    // A run on https never goes back to http: not by a redirect, not by
    // an image's address.
    void noDowngrade()
    {
        QTemporaryDir folder;
        newRequests();
        CommandLine run({"--number", "2", "--folder", folder.path(), "--site-host", "https://" + host(m_downgrading)},
                        {caSetting()});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode(), 1);
        QVERIFY(run.out.isEmpty());
        // Hidden files are looked for too, so a partial download left under a dotted name would
        // fail the test.
        QVERIFY(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        // The redirect is reported with both addresses: the https one that was asked for and the
        // http one it led to.
        QVERIFY2(
            run.err.contains(QStringLiteral("https://%1/down/wallpaper-1000.png: Refused a redirect from https to http "
                                            "(http://%2/images/wallpaper-1000.png)")
                                 .arg(host(m_downgrading), host(m_plainImages))),
            qPrintable(run.err));
        // The other wallpaper fails earlier: its page already names an http image, so no request
        // for the image is made at all.
        QVERIFY2(
            run.err.contains(
                QStringLiteral("http://%1/images/wallpaper-1001.png: an http address on an https page; not fetched")
                    .arg(host(m_plainImages))),
            qPrintable(run.err));
        QVERIFY2(run.lastLine().startsWith("Saved 0 of 2 wallpapers into " + folder.path()
                                           + "; 2 could not be saved; the first: "),
                 qPrintable(run.err));
        // The messages alone would not show a request whose answer was thrown away; the log would,
        // as the plain site writes to it too.
        for (const QString &request : newRequests())
            QVERIFY2(request.startsWith("https "), qPrintable(request));
    }
};

// The test that opens TForm1 needs a full GUI application, so the variant without one will not do
// here.
QTEST_MAIN(TestHttpsSite)
#include "tst_https_site.moc"
