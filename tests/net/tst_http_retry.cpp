#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include "demo_site.h"
#include "http_session.h"
#include "http_transfer.h"

using namespace std::chrono_literals;

namespace {

// A "second" of waiting, short enough for tests and long enough to see.
constexpr auto Second = 10ms;

QByteArray httpDate(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " GMT";
}

} // namespace

// Requests that ride out a busy site and a dropped connection.
class TestHttpRetry : public QObject
{
    Q_OBJECT

private slots:
    void secondsAsked_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("seconds");
        const QDateTime now = QDateTime::fromString("2026-12-16T12:00:00Z", Qt::ISODate);
        QTest::newRow("seconds") << QByteArray("120") << 120;
        QTest::newRow("none") << QByteArray("0") << 0;
        QTest::newRow("blanks") << QByteArray(" 7 ") << 7;
        QTest::newRow("a date ahead") << httpDate(now.addSecs(90)) << 90;
        QTest::newRow("a date past") << httpDate(now.addSecs(-90)) << 0;
        QTest::newRow("negative") << QByteArray("-5") << -1;
        QTest::newRow("no value") << QByteArray("soon") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }

    void secondsAsked()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, seconds);
        const QDateTime now = QDateTime::fromString("2026-12-16T12:00:00Z", Qt::ISODate);
        QCOMPARE(Retry::secondsAsked(value, now), seconds);
    }

    // What each answer earns: how often the site is asked, and how the
    // request ends.
    void answers_data()
    {
        QTest::addColumn<QList<DemoFault>>("faults"); // one answer each, then normal ones
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("status");    // of a completed request; 0: failed
        QTest::addColumn<QString>("error"); // how a failure begins
        QTest::addColumn<int>("busyWaits");
        const DemoFault busy = DemoFault::answer(429, "Too Many Requests");
        const DemoFault unavailable = DemoFault::answer(503, "Service Unavailable", "1");
        const DemoFault later = DemoFault::answer(503, "Service Unavailable", httpDate(QDateTime::currentDateTimeUtc().addSecs(2)));
        DemoFault cut;
        cut.resetMidBody = true;
        QTest::newRow("429 then 200") << QList<DemoFault>{busy} << 2 << 200 << "" << 1;
        QTest::newRow("503 with seconds then 200") << QList<DemoFault>{unavailable} << 2 << 200 << "" << 1;
        QTest::newRow("503 with a date then 200") << QList<DemoFault>{later} << 2 << 200 << "" << 1;
        QTest::newRow("three 429, then 200") << QList<DemoFault>{busy, busy, busy} << 4 << 200 << "" << 3;
        QTest::newRow("four 429: the last is the answer") << QList<DemoFault>{busy, busy, busy, busy} << 4 << 429 << "" << 3;
        QTest::newRow("a wait of an hour is not waited for")
            << QList<DemoFault>{DemoFault::answer(429, "Too Many Requests", "3600")} << 1 << 0
            << "HTTP/1.1 429 Too Many Requests; the site asks to wait 3600 s" << 0;
        QTest::newRow("404 is final") << QList<DemoFault>{DemoFault::answer(404, "Not Found")} << 1 << 404 << "" << 0;
        QTest::newRow("500 is final") << QList<DemoFault>{DemoFault::answer(500, "Oops")} << 1 << 500 << "" << 0;
        QTest::newRow("dropped once") << QList<DemoFault>{DemoFault::dropped()} << 2 << 200 << "" << 0;
        QTest::newRow("cut off once") << QList<DemoFault>{cut} << 2 << 200 << "" << 0;
        QTest::newRow("dropped twice") << QList<DemoFault>{DemoFault::dropped(), DemoFault::dropped()} << 2 << 0 << "" << 0;
        QTest::newRow("cut off twice") << QList<DemoFault>{cut, cut} << 2 << 0 << "" << 0;
        QTest::newRow("dropped, then busy, then fine") << QList<DemoFault>{DemoFault::dropped(), busy} << 3 << 200 << "" << 1;
    }

    void answers()
    {
        QFETCH(QList<DemoFault>, faults);
        QFETCH(int, asked);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, busyWaits);
        DemoSite site;
        QVERIFY(site.listen());
        for (const DemoFault &fault : faults)
            site.addFault("/wallpaper/r", fault, 1);
        HttpSession session;
        session.setRetryTiming({Second});
        QSignalSpy waits(&session, &HttpSession::waitingForBusySite);
        HttpRequest request;
        request.url = "http://" + site.host() + "/wallpaper/r";
        request.retry = true;
        HttpTransfer transfer(&session, request);
        QSignalSpy retried(&transfer, &HttpTransfer::retrying);
        QSignalSpy finished(&transfer, &HttpTransfer::finished);
        transfer.start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(site.requestedPaths("/wallpaper/r").size(), asked);
        QCOMPARE(retried.size(), asked - 1);
        if (status) {
            QVERIFY2(transfer.completed(), qPrintable(transfer.error()));
            QCOMPARE(transfer.status(), status);
        } else {
            QVERIFY(!transfer.completed());
            QVERIFY2(transfer.error().startsWith(error), qPrintable(transfer.error()));
        }
        if (status == 200) { // the whole page, nothing of a failed try
            HttpTransfer again(&session, request);
            QSignalSpy done(&again, &HttpTransfer::finished);
            again.start();
            QVERIFY(done.wait(10000));
            QCOMPARE(transfer.body(), again.body());
        }
        QCOMPARE(waits.size(), busyWaits);
    }

    // Without a Retry-After the waits grow: 5, 15 and 45 seconds; after a
    // 429 every later request to the site starts at least a second after
    // the one before.
    void backoffAndPacing()
    {
        DemoSite site;
        QVERIFY(site.listen());
        const DemoFault busy = DemoFault::answer(429, "Too Many Requests");
        site.addFault("/wallpaper/r", busy, 3);
        HttpSession session;
        session.setRetryTiming({Second});
        QSignalSpy waits(&session, &HttpSession::waitingForBusySite);
        HttpRequest request;
        request.url = "http://" + site.host() + "/wallpaper/r";
        request.retry = true;
        HttpTransfer transfer(&session, request);
        QSignalSpy finished(&transfer, &HttpTransfer::finished);
        transfer.start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(transfer.status(), 200);
        QCOMPARE(waits.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(waits.at(i).at(1).toInt(), Retry::BusyBackoffSeconds[i]);
        const QList<DemoRequest> asked = site.requests();
        QCOMPARE(asked.size(), 4);
        for (int i = 0; i < 3; ++i) {
            const qint64 gap = asked.at(i + 1).receivedMs - asked.at(i).receivedMs;
            QVERIFY2(gap >= Retry::BusyBackoffSeconds[i] * Second.count() * 9 / 10, qPrintable(QString::number(gap)));
        }

        // The next request to the same site waits its turn.
        HttpTransfer next(&session, request);
        QSignalSpy nextFinished(&next, &HttpTransfer::finished);
        next.start();
        QVERIFY(nextFinished.wait(20000));
        const qint64 gap = site.requests().last().receivedMs - asked.last().receivedMs;
        QVERIFY2(gap >= Retry::PacingSeconds * Second.count() * 9 / 10, qPrintable(QString::number(gap)));
    }

    // Stopping during a wait asks nothing more.
    void abortDuringAWait()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.addFault("/wallpaper/r", DemoFault::answer(503, "Service Unavailable", "500"), 1);
        HttpSession session;
        session.setRetryTiming({Second});
        QSignalSpy waits(&session, &HttpSession::waitingForBusySite);
        HttpRequest request;
        request.url = "http://" + site.host() + "/wallpaper/r";
        request.retry = true;
        auto *transfer = new HttpTransfer(&session, request);
        QSignalSpy finished(transfer, &HttpTransfer::finished);
        transfer->start();
        QVERIFY(waits.wait(10000));
        QCOMPARE(waits.first().at(1).toInt(), 500);
        transfer->abort();
        QVERIFY(!transfer->isRunning());
        delete transfer;
        QCOMPARE(site.requests().size(), 1);
        QCOMPARE(finished.size(), 0);
    }

    // A request without retry is the same as before.
    void withoutRetryOneAnswerIsFinal()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.addFault("/wallpaper/r", DemoFault::answer(429, "Too Many Requests", "1"), 1);
        HttpSession session;
        session.setRetryTiming({Second});
        HttpRequest request;
        request.url = "http://" + site.host() + "/wallpaper/r";
        HttpTransfer transfer(&session, request);
        QSignalSpy finished(&transfer, &HttpTransfer::finished);
        transfer.start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(transfer.status(), 429);
        QCOMPARE(site.requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHttpRetry)
#include "tst_http_retry.moc"
