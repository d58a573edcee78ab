#include <functional>

#include <QSignalSpy>
#include <QTest>

#include "demo_site.h"
#include "net/http_session.h"
#include "net/http_transfer.h"

using namespace std::chrono_literals;

// Makes the site's answer, and our request, what a row tests.
using Arrange = std::function<void(DemoFault &fault, HttpRequest &request)>;
Q_DECLARE_METATYPE(Arrange)

// The HTTP layer itself: what the site sees and what comes back.
class TestHttpTransfer : public QObject
{
    Q_OBJECT

private:
    // Runs one transfer to its end.
    static void run(HttpTransfer &transfer)
    {
        QSignalSpy finished(&transfer, &HttpTransfer::finished);
        transfer.start();
        QCOMPARE(finished.size(), 0); // never from inside start
        QVERIFY(finished.wait(10000));
    }

    HttpSession &session() { return m_session; }
    HttpSession m_session;

    static HttpRequest request(const QString &url)
    {
        HttpRequest r;
        r.url = url;
        return r;
    }

private slots:
    // A site cannot hold us or fill our memory: each bound ends the
    // transfer with a message naming the host.
    void boundsOfAnAnswer_data()
    {
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<QString>("message"); // how the error begins
        QTest::addColumn<QString>("ending");  // and how it ends
        QTest::newRow("endless body") << Arrange([](DemoFault &f, HttpRequest &) { f.endlessBody = true; })
                                      << "The answer from 127.0.0.1 is larger than 1 MiB"
                                      << "";
        QTest::newRow("decompression bomb") << Arrange([](DemoFault &f, HttpRequest &) {
            f.body = QByteArray(16 << 20, '\0');
            f.deflate = true;
        }) << "The answer from 127.0.0.1 is larger than 1 MiB"
                                            << "";
        QTest::newRow("endless redirect body") << Arrange([](DemoFault &f, HttpRequest &r) {
            f.redirectTo = "/wallpaper/c";
            f.endlessBody = true;
            r.followRedirects = true;
        }) << "The answer from 127.0.0.1 is larger than 1 MiB"
                                               << "";
        QTest::newRow("drip below the rate") << Arrange([](DemoFault &f, HttpRequest &r) {
            f.body = QByteArray(200, 'x');
            f.dripMs = 20; // 50 bytes a second
            r.minBytesPerWindow = 100;
            r.rateWindow = 400ms;
        }) << "127.0.0.1 is too slow: "
                                             << " bytes in 0.4 s";
        QTest::newRow("past the deadline") << Arrange([](DemoFault &f, HttpRequest &r) {
            f.body = QByteArray(200, 'x');
            f.dripMs = 5; // fast enough for the rate, too slow in all
            r.minBytesPerWindow = 10;
            r.rateWindow = 100ms;
            r.deadline = 400ms;
        }) << "127.0.0.1 did not finish answering within 0.4 s"
                                           << "";
        QTest::newRow("endless trailers") << Arrange([](DemoFault &f, HttpRequest &) { f.endlessTrailers = true; })
                                          << "The answer from 127.0.0.1 has more than 256 KiB of headers"
                                          << "";
        QTest::newRow("endless headers") << Arrange([](DemoFault &f, HttpRequest &) { f.endlessHeaders = true; })
                                         << "The answer from 127.0.0.1 has more than 256 KiB of headers"
                                         << "";
        QTest::newRow("a 1 MB header line") << Arrange([](DemoFault &f, HttpRequest &) {
            f.rawAnswer = "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(1 << 20, 'h') + "\r\nContent-Length: 0\r\n\r\n";
        }) << "The answer from 127.0.0.1 has a header line longer than 100 KiB"
                                            << "";
    }

    void boundsOfAnAnswer()
    {
        QFETCH(Arrange, arrange);
        QFETCH(QString, message);
        QFETCH(QString, ending);
        DemoSite site;
        QVERIFY(site.listen());
        HttpRequest r = request("http://" + site.host() + "/wallpaper/b");
        r.maxBodyBytes = 1 << 20;
        DemoFault fault;
        arrange(fault, r);
        site.addFault("/wallpaper/b", fault);
        HttpTransfer transfer(&session(), r);
        run(transfer);
        QVERIFY(!transfer.answer().completed);
        const QString error = transfer.answer().error;
        QVERIFY2(error.startsWith(message) && error.endsWith(ending), qPrintable(error));
    }

    void keepsTheConnectionAcrossRequests()
    {
        DemoSite site;
        QVERIFY(site.listen());
        HttpSession session;
        for (const char *path : {"/random/a", "/wallpaper/1", "/images/wallpaper-1.png", "/wallpaper/2"}) {
            HttpTransfer transfer(&session, request("http://" + site.host() + path));
            run(transfer);
            QVERIFY2(transfer.answer().completed && transfer.answer().isSuccess(), qPrintable(transfer.answer().error));
        }
        QCOMPARE(site.requests().size(), 4);
        QCOMPARE(site.connectionCount(), 1);
    }

    // Under a rate cap the answer pauses and goes on, and arrives whole;
    // what the pauses cost is for the benchmark to measure.
    void aCappedAnswerArrivesWhole_data()
    {
        QTest::addColumn<bool>("sink"); // a sink that pauses now and then too
        QTest::newRow("kept in memory") << false;
        QTest::newRow("through a pausing sink") << true;
    }

    void aCappedAnswerArrivesWhole()
    {
        QFETCH(bool, sink);
        DemoSite site;
        QVERIFY(site.listen());
        site.setImageBytes(300 << 10);
        HttpSession session;
        session.setMaxReceiveRate(2 << 20);
        HttpTransfer transfer(&session, request("http://" + site.host() + "/images/wallpaper-c.png"));
        QByteArray taken;
        int pieces = 0;
        if (sink)
            transfer.setBodySink([&](const char *data, size_t size) {
                if (++pieces % 3 == 0) {
                    QTimer::singleShot(5, &transfer, &HttpTransfer::resume);
                    return HttpTransfer::Take::Pause;
                }
                taken.append(data, qsizetype(size));
                return HttpTransfer::Take::Taken;
            });
        run(transfer);
        QVERIFY2(transfer.answer().completed && transfer.answer().isSuccess(), qPrintable(transfer.answer().error));
        QCOMPARE(sink ? taken : transfer.answer().body, site.imageBytes("c"));
    }

    void acceptsCompressedAnswers()
    {
        DemoSite site;
        QVERIFY(site.listen());
        const QByteArray page = QByteArray("<html><body>") + QByteArray(5000, 'x') + "</body></html>";
        site.setPage("/wallpaper/z", page);
        DemoFault deflate;
        deflate.deflate = true;
        site.addFault("/wallpaper/z", deflate);
        HttpSession session;
        HttpTransfer transfer(&session, request("http://" + site.host() + "/wallpaper/z"));
        run(transfer);
        QVERIFY2(transfer.answer().completed, qPrintable(transfer.answer().error));
        QCOMPARE(transfer.answer().body, page);
        const QByteArray accepted = site.requests().value(0).header("accept-encoding");
        QVERIFY2(accepted.contains("gzip") && accepted.contains("deflate"), accepted.constData());
    }

    void oneCookieStorePerSession()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault cookie;
        cookie.setCookie = "visit=42; Path=/";
        site.addFault("/random/", cookie, 1);
        HttpSession session;
        HttpTransfer listing(&session, request("http://" + site.host() + "/random/1"));
        run(listing);

        // A later request of the same session sends it; another session
        // has a store of its own.
        HttpTransfer page(&session, request("http://" + site.host() + "/wallpaper/5"));
        run(page);
        HttpSession other;
        HttpTransfer transfer(&other, request("http://" + site.host() + "/wallpaper/6"));
        run(transfer);

        QCOMPARE(site.requests().value(1).header("cookie"), QByteArray("visit=42"));
        QCOMPARE(site.requests().value(2).header("cookie"), QByteArray());
    }

    // A flood of cookies is bounded: what we send (curl's Cookie header
    // cap) and what we keep (a share a site, the oldest dropped first).
    void aCookieFloodStaysBounded()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault flood;
        flood.cookieFlood = 50; // 50 cookies of 4 KB with every answer
        site.addFault("/random/", flood);
        HttpSession session;
        for (int i = 0; i < 10; ++i) {
            HttpTransfer transfer(&session, request("http://" + site.host() + "/random/" + QString::number(i)));
            run(transfer);
            QVERIFY2(transfer.answer().completed, qPrintable(transfer.answer().error));
        }
        qsizetype longest = 0;
        for (const DemoRequest &r : site.requests())
            longest = std::max(longest, r.header("cookie").size());
        QVERIFY2(longest > 0 && longest <= 8 * 1024, qPrintable(QString::number(longest)));
        QCOMPARE(session.cookieCount(), CookieStoreBounds::PerSite);
    }

    void anAnswerThatCannotBeDecoded()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault broken;
        broken.rawAnswer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
                           "Content-Length: 64\r\n\r\n"
            + QByteArray(64, 'z');
        site.addFault("/wallpaper/", broken);
        HttpSession session;
        HttpTransfer transfer(&session, request("http://" + site.host() + "/wallpaper/g"));
        run(transfer);
        QCOMPARE(transfer.answer().error, QStringLiteral("Could not decode the answer from 127.0.0.1 (gzip)"));
    }

    // A held session keeps every body waiting, without a timeout, until
    // it is released.
    void aHeldSessionWaitsForRelease()
    {
        DemoSite site;
        QVERIFY(site.listen());
        HttpSession session;
        session.hold();
        HttpRequest r = request("http://" + site.host() + "/images/wallpaper-held.png");
        r.inactivityTimeout = std::chrono::milliseconds(200);
        HttpTransfer transfer(&session, r);
        QSignalSpy finished(&transfer, &HttpTransfer::finished);
        transfer.start();
        QTRY_COMPARE_WITH_TIMEOUT(site.requests().size(), 1, 10000);
        QVERIFY(!finished.wait(600)); // held past its inactivity timeout
        session.release();
        QVERIFY(finished.wait(10000));
        QVERIFY2(transfer.answer().completed, qPrintable(transfer.answer().error));
        QCOMPARE(transfer.answer().body, site.imageBytes("held"));
    }

    void abortIsSilentAndLeavesTheSessionUsable()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.addFault("/wallpaper/held", DemoFault::held());
        QSignalSpy held(&site, &DemoSite::requestHeld);
        HttpSession session;
        HttpTransfer aborted(&session, request("http://" + site.host() + "/wallpaper/held"));
        QSignalSpy abortedFinished(&aborted, &HttpTransfer::finished);
        aborted.start();
        QVERIFY(held.wait(10000));
        aborted.abort();
        QVERIFY(!aborted.isRunning());

        HttpTransfer next(&session, request("http://" + site.host() + "/wallpaper/7"));
        run(next);
        QVERIFY(next.answer().completed && next.answer().isSuccess());
        site.releaseHeld();
        QCOMPARE(abortedFinished.size(), 0);
    }

    // Where a redirect leads is what a browser makes of its Location,
    // resolved against the address that answered by the URL Standard, not
    // what curl would make of it: a backslash is a slash, tabs and
    // newlines go, and what the standard rejects fails the request.
    void redirectsAreResolvedAsABrowserDoes_data()
    {
        QTest::addColumn<QString>("location"); // SITE and OTHER: the two sites' ports
        QTest::addColumn<QString>("reached");  // "site", "other" or "" when the request fails
        QTest::addColumn<QString>("path");     // what the site reached was asked for
        QTest::newRow("a backslash before an @") << "http://127.0.0.1:SITE\\@127.0.0.1:OTHER/images/wallpaper-1.png"
                                                 << "site"
                                                 << "/@127.0.0.1:OTHER/images/wallpaper-1.png";
        QTest::newRow("slash backslash: another host") << "/\\127.0.0.1:OTHER/images/wallpaper-2.png"
                                                       << "other"
                                                       << "/images/wallpaper-2.png";
        QTest::newRow("two backslashes: another host") << "\\\\127.0.0.1:OTHER/images/wallpaper-3.png"
                                                       << "other"
                                                       << "/images/wallpaper-3.png";
        QTest::newRow("a tab in the host") << "http://127.0.0.\t1:OTHER/images/wallpaper-4.png"
                                           << "other"
                                           << "/images/wallpaper-4.png";
        QTest::newRow("a relative path with dots") << "../images/./wallpaper-5.png"
                                                   << "site"
                                                   << "/images/wallpaper-5.png";
        QTest::newRow("no address the standard takes") << "http://[::1/x"
                                                       << ""
                                                       << "";
    }

    void redirectsAreResolvedAsABrowserDoes()
    {
        QFETCH(QString, location);
        QFETCH(QString, reached);
        QFETCH(QString, path);
        DemoSite site;
        DemoSite other;
        QVERIFY(site.listen());
        QVERIFY(other.listen());
        location.replace("SITE", QString::number(site.port())).replace("OTHER", QString::number(other.port()));
        path.replace("OTHER", QString::number(other.port()));
        DemoFault move;
        move.status = 302;
        move.reason = "Found";
        move.redirectTo = location.toUtf8();
        site.addFault("/wallpaper/", move, 1);
        HttpRequest r = request("http://" + site.host() + "/wallpaper/moved");
        r.followRedirects = true;
        HttpTransfer transfer(&session(), r);
        run(transfer);
        const HttpAnswer &answer = transfer.answer();
        if (reached.isEmpty()) {
            QVERIFY(!answer.completed);
            QVERIFY2(answer.error.contains("a redirect to an address that cannot be read"), qPrintable(answer.error));
            QVERIFY(other.requests().isEmpty());
            return;
        }
        QVERIFY2(answer.completed, qPrintable(answer.error));
        DemoSite &asked = reached == "site" ? site : other;
        QCOMPARE(asked.requests().last().path, path);
        if (reached == "site")
            QVERIFY(other.requests().isEmpty());
    }

    // A transfer that fails before any request went, as one whose session
    // is gone, is silent once aborted too.
    void abortBeforeTheRequestWentIsSilent()
    {
        DemoSite site;
        QVERIFY(site.listen());
        auto session = std::make_unique<HttpSession>();
        HttpTransfer transfer(session.get(), request("http://" + site.host() + "/wallpaper/1"));
        session.reset();
        QSignalSpy finished(&transfer, &HttpTransfer::finished);
        transfer.start();
        transfer.abort();
        // The same failure, not aborted, is told: it is waited for here.
        HttpTransfer told(nullptr, request("http://" + site.host() + "/wallpaper/1"));
        QSignalSpy toldFinished(&told, &HttpTransfer::finished);
        told.start();
        QVERIFY(toldFinished.wait(10000));
        QCOMPARE(finished.size(), 0);
    }

    void deletingTheSessionFirstIsSafe()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault hang;
        hang.neverAnswer = true;
        site.addFault("/", hang);
        QSignalSpy received(&site, &DemoSite::requestReceived);
        auto session = std::make_unique<HttpSession>();
        HttpTransfer transfer(session.get(), request("http://" + site.host() + "/wallpaper/1"));
        transfer.start();
        QVERIFY(received.wait(10000));
        session.reset();
        QVERIFY(!transfer.isRunning());
    }

    // The session goes while a request waits to be asked again: the
    // request ends with an error when its time comes, never a crash.
    void deletingTheSessionDuringAWait()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.addFault("/wallpaper/1", DemoFault::answer(503, "Service Unavailable", "1"), 1);
        auto session = std::make_unique<HttpSession>();
        session->setRetryTiming({20ms});
        HttpRequest r = request("http://" + site.host() + "/wallpaper/1");
        r.retry = true;
        HttpTransfer transfer(session.get(), r);
        QSignalSpy retrying(&transfer, &HttpTransfer::retrying);
        QSignalSpy finished(&transfer, &HttpTransfer::finished);
        transfer.start();
        QVERIFY(retrying.wait(10000));
        session.reset();
        QVERIFY(finished.wait(10000));
        QVERIFY(!transfer.answer().completed);
        QCOMPARE(transfer.answer().error, QStringLiteral("The request was dropped: its HTTP session is gone"));
        QCOMPARE(site.requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHttpTransfer)
#include "tst_http_transfer.moc"
