/*
 * Runs the listing client against a small HTTP site in the same process and checks what it sends
 * and what it reports. Each test sets up the site's answer, fetches one address through an
 * HttpSession, and looks at the text returned or at the requests the site recorded. A helper turns
 * the asynchronous fetch into a plain call by running the event loop until the finished signal
 * comes. The site has to listen before its host is used in an address.
 */
#include "net/http_session.h"
#include <QTcpServer>
#include <QTest>

#include "demo_site.h"
#include "search/listing_client.h"

using namespace std::chrono_literals;

class TestListingClient : public QObject
{
    Q_OBJECT

private:
    // Fetches url and returns the body, or the error message prefixed with "!".
    QString fetch(ListingClient &client, const QString &url)
    {
        // The handler is connected after get() returns, so this relies on finished coming later,
        // from the event loop. A signal sent inside get() would be missed and the wait would run
        // out.
        ListingFetch *f = client.get(url);
        QString result;
        bool done = false;
        connect(f, &ListingFetch::finished, this, [&](const ListingResult &r) {
            result = r.error.isEmpty() ? r.body : '!' + r.error;
            done = true;
        });
        // On failure the QTRY macro leaves its function with a bare return, which a function
        // returning QString cannot contain. The lambda gives it a void function to leave; the test
        // is still marked as failed, and an empty string goes back to the caller.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
        return result;
    }

private slots:
    void sendsTheListingHeaders()
    {
        DemoSite site;
        QVERIFY(site.listen());
        HttpSession session;
        ListingClient client(&session);
        const QString body = fetch(client, "http://" + site.host() + "/random/21/gteq/1920x1080/0/110/60/");
        QVERIFY(body.contains("drg_thumb"));

        // If no request came, value(0) gives an empty one, and the comparisons fail instead of
        // reading past the list.
        const DemoRequest r = site.requests().value(0);
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, QStringLiteral("/random/21/gteq/1920x1080/0/110/60/"));
        QCOMPARE(r.header("accept"), QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
        QCOMPARE(r.header("user-agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    }

    void statusLineAsTheServerSentIt_data()
    {
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("HTTP/1.0 stays 1.0") << QByteArray("HTTP/1.0 404 Not Found");
        QTest::newRow("own reason phrase") << QByteArray("HTTP/1.1 502 Back Soon, Try Later");
        // Without a reason phrase the message is just "HTTP/1.1 500": neither a standard phrase
        // nor a trailing blank may be added.
        QTest::newRow("no reason phrase") << QByteArray("HTTP/1.1 500");
        QTest::newRow("unusual code") << QByteArray("HTTP/1.1 418 I'm a teapot");
    }

    void statusLineAsTheServerSentIt()
    {
        QFETCH(QByteArray, statusLine);
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault raw;
        // The answer is written out by hand, so version and reason phrase are exactly those of the
        // row. The zero length and the close make it a complete answer without a body.
        raw.rawAnswer = statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        site.addFault("/random/", raw);
        HttpSession session;
        ListingClient client(&session);
        QCOMPARE(fetch(client, "http://" + site.host() + "/random/x"), '!' + QString::fromLatin1(statusLine));
    }

    void errorAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << 404 << QByteArray("Not Found") << QByteArray() << "HTTP/1.1 404 Not Found";
        QTest::newRow("500") << 500 << QByteArray("Internal Server Error") << QByteArray()
                             << "HTTP/1.1 500 Internal Server Error";
        QTest::newRow("redirect not followed")
            << 302 << QByteArray("Found") << QByteArray("/random/other") << "HTTP/1.1 302 Found";
        QTest::newRow("301") << 301 << QByteArray("Moved Permanently") << QByteArray("/elsewhere")
                             << "HTTP/1.1 301 Moved Permanently";
        // A 304 comes without an error code of the 400 or 500 range, yet it brings no listing, so
        // its status line is the error.
        QTest::newRow("304 is no success")
            << 304 << QByteArray("Not Modified") << QByteArray() << "HTTP/1.1 304 Not Modified";
    }

    void errorAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(QByteArray, location);
        QFETCH(QString, message);

        DemoSite site;
        QVERIFY(site.listen());
        DemoFault fault;
        fault.status = status;
        fault.reason = reason;
        fault.redirectTo = location;
        site.addFault("/random/", fault);
        HttpSession session;
        ListingClient client(&session);
        QCOMPARE(fetch(client, "http://" + site.host() + "/random/x"), '!' + message);
        // One request shows that the client neither went on to the redirect's target nor tried the
        // 500 again.
        QCOMPARE(site.requests().size(), 1);
    }

    void networkFailure()
    {
        HttpSession session;
        ListingClient client(&session);
        QTcpServer closed; // a port nobody listens on: take one and close it
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        const QString result = fetch(client, QStringLiteral("http://127.0.0.1:%1/random/").arg(port));
        // Only the mark and the word "refused" are checked; the rest of the message is left open.
        QVERIFY2(result.startsWith('!') && result.contains("refused", Qt::CaseInsensitive), qPrintable(result));
    }

    void timesOutWhenNothingArrives()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault hang;
        hang.neverAnswer = true;
        site.addFault("/random/", hang);
        HttpSession session;
        // The client gives up after 300 ms, far below the 10 s that fetch() waits, so the message
        // comes from the client's own limit.
        ListingClient client(&session, 300ms);
        const QString result = fetch(client, "http://" + site.host() + "/random/");
        QVERIFY2(result.startsWith("!Timed out"), qPrintable(result));
    }

    void decodesByDeclaredCharset_data()
    {
        // Every row must come out as the same word. Its last letter is the two bytes C3 A9 in
        // UTF-8 but the single byte E9 in Latin-1, so decoding with the wrong charset gives
        // another text.
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("utf-8 declared") << QByteArray("text/html; charset=utf-8") << QByteArray("caf\xc3\xa9");
        QTest::newRow("latin-1 declared") << QByteArray("text/html; charset=ISO-8859-1") << QByteArray("caf\xe9");
        QTest::newRow("quoted charset") << QByteArray("text/html; charset=\"iso-8859-1\"") << QByteArray("caf\xe9");
        QTest::newRow("none declared is utf-8") << QByteArray("text/html") << QByteArray("caf\xc3\xa9");
        QTest::newRow("unknown is utf-8") << QByteArray("text/html; charset=x-nothing") << QByteArray("caf\xc3\xa9");
    }

    void decodesByDeclaredCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, bytes);
        DemoSite site;
        QVERIFY(site.listen());
        site.setPage("/random/c", bytes, contentType);
        HttpSession session;
        ListingClient client(&session);
        QCOMPARE(fetch(client, "http://" + site.host() + "/random/c"), QString::fromUtf8("caf\xc3\xa9"));
    }

    void anEndlessAnswerEndsAtTheBound()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault endless;
        // The body never ends by itself, so only the client's limit on size can finish this fetch
        // before the helper's 10 s are over. The message names the host without its port.
        endless.endlessBody = true;
        site.addFault("/random/", endless);
        HttpSession session;
        ListingClient client(&session);
        QCOMPARE(fetch(client, "http://" + site.host() + "/random/"),
                 QStringLiteral("!The answer from 127.0.0.1 is larger than 32 MiB"));
    }

    void cookiesGoWithLaterRequests()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault cookie;
        cookie.setCookie = "session=abc123; Path=/";
        // The 1 limits the cookie to the first answer. The second request can have it only if the
        // session kept it.
        site.addFault("/random/", cookie, 1);
        HttpSession session;
        ListingClient client(&session);
        fetch(client, "http://" + site.host() + "/random/1");
        fetch(client, "http://" + site.host() + "/random/2");
        QCOMPARE(site.requests().value(0).header("cookie"), QByteArray());
        // The name and value alone go back; the Path attribute stays with the client.
        QCOMPARE(site.requests().value(1).header("cookie"), QByteArray("session=abc123"));
    }
};

// The network code needs an event loop and so an application object, but no graphical one.
QTEST_GUILESS_MAIN(TestListingClient)
#include "tst_listing_client.moc"
