#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include "demo_site.h"
#include "net/http_session.h"
#include "net/http_transfer.h"

using namespace std::chrono_literals;

namespace {

// A "second" of waiting, short enough for tests and long enough to see.
constexpr auto Second = 10ms;

QByteArray httpDate(const QDateTime &when)
{
    return QLocale::c().toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " GMT";
}

// Our site, a session with short seconds, and a request that retries.
struct Retrying
{
    Retrying()
    {
        site.listen();
        session.setRetryTiming({Second});
        request.url = "http://" + site.host() + "/wallpaper/r";
        request.retry = true;
        // Silence and a rate window that would end at the same moment.
        request.inactivityTimeout = 300ms;
        request.minBytesPerWindow = 1024;
        request.rateWindow = 300ms;
    }

    void addFaults(const QList<DemoFault> &faults)
    {
        for (const DemoFault &fault : faults)
            site.addFault("/wallpaper/r", fault, 1);
    }

    // Runs a transfer of the request to its end.
    bool run(HttpTransfer &transfer)
    {
        QSignalSpy finished(&transfer, &HttpTransfer::finished);
        transfer.start();
        return finished.wait(20000);
    }

    DemoSite site;
    HttpSession session;
    HttpRequest request;
    QSignalSpy waits {&session, &HttpSession::waitingForBusySite};
};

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
        QTest::newRow("past 32 bits") << QByteArray("2147483648") << std::numeric_limits<int>::max();
        QTest::newRow("past any clock") << QByteArray("99999999999999999999") << std::numeric_limits<int>::max();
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
        const DemoFault later =
            DemoFault::answer(503, "Service Unavailable", httpDate(QDateTime::currentDateTimeUtc().addSecs(2)));
        DemoFault cut;
        cut.resetMidBody = true;
        QTest::newRow("429 then 200") << QList<DemoFault> {busy} << 2 << 200 << "" << 1;
        QTest::newRow("503 with seconds then 200") << QList<DemoFault> {unavailable} << 2 << 200 << "" << 1;
        QTest::newRow("503 with a date then 200") << QList<DemoFault> {later} << 2 << 200 << "" << 1;
        QTest::newRow("three 429, then 200") << QList<DemoFault> {busy, busy, busy} << 4 << 200 << "" << 3;
        QTest::newRow("four 429: the last is the answer")
            << QList<DemoFault> {busy, busy, busy, busy} << 4 << 429 << "" << 3;
        QTest::newRow("a wait of an hour is not waited for")
            << QList<DemoFault> {DemoFault::answer(429, "Too Many Requests", "3600")} << 1 << 0
            << "HTTP/1.1 429 Too Many Requests; the site asks to wait too long (3600 s)" << 0;
        QTest::newRow("a wait past any clock is not waited for")
            << QList<DemoFault> {DemoFault::answer(503, "Service Unavailable", "99999999999999999999")} << 1 << 0
            << "HTTP/1.1 503 Service Unavailable; the site asks to wait too long (99999999999999999999 s)" << 0;
        QTest::newRow("404 is final") << QList<DemoFault> {DemoFault::answer(404, "Not Found")} << 1 << 404 << "" << 0;
        QTest::newRow("500 is final") << QList<DemoFault> {DemoFault::answer(500, "Oops")} << 1 << 500 << "" << 0;
        QTest::newRow("dropped once") << QList<DemoFault> {DemoFault::dropped()} << 2 << 200 << "" << 0;
        QTest::newRow("cut off once") << QList<DemoFault> {cut} << 2 << 200 << "" << 0;
        QTest::newRow("dropped twice") << QList<DemoFault> {DemoFault::dropped(), DemoFault::dropped()} << 2 << 0 << ""
                                       << 0;
        QTest::newRow("cut off twice") << QList<DemoFault> {cut, cut} << 2 << 0 << "" << 0;
        // The rate rule never ends a silent answer first: it gets its try.
        QTest::newRow("silent twice") << QList<DemoFault> {DemoFault::silence(), DemoFault::silence()} << 2 << 0
                                      << "Timed out: no answer from 127.0.0.1 for 0.3 s" << 0;
        QTest::newRow("dropped, then busy, then fine")
            << QList<DemoFault> {DemoFault::dropped(), busy} << 3 << 200 << "" << 1;
    }

    void answers()
    {
        QFETCH(QList<DemoFault>, faults);
        QFETCH(int, asked);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, busyWaits);
        Retrying r;
        r.addFaults(faults);
        HttpTransfer transfer(&r.session, r.request);
        QSignalSpy retried(&transfer, &HttpTransfer::retrying);
        QVERIFY(r.run(transfer));
        QCOMPARE(r.site.requestedPaths("/wallpaper/r").size(), asked);
        QCOMPARE(retried.size(), asked - 1);
        if (status) {
            QVERIFY2(transfer.answer().completed, qPrintable(transfer.answer().error));
            QCOMPARE(transfer.answer().status, status);
        } else {
            QVERIFY(!transfer.answer().completed);
            QVERIFY2(transfer.answer().error.startsWith(error), qPrintable(transfer.answer().error));
        }
        if (status == 200) { // the whole page, nothing of a failed try
            HttpTransfer again(&r.session, r.request);
            QVERIFY(r.run(again));
            QCOMPARE(transfer.answer().body, again.answer().body);
        }
        QCOMPARE(r.waits.size(), busyWaits);
    }

    // Without a Retry-After the waits grow: 5, 15 and 45 seconds. The
    // site sees the gaps give or take how long a request takes to reach
    // it, hence the slack.
    void backoff()
    {
        Retrying r;
        r.session.setRetryTiming({20ms});
        const DemoFault busy = DemoFault::answer(429, "Too Many Requests");
        r.addFaults({busy, busy, busy});
        HttpTransfer transfer(&r.session, r.request);
        QVERIFY(r.run(transfer));
        QCOMPARE(transfer.answer().status, 200);
        QCOMPARE(r.waits.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(r.waits.at(i).at(1).toInt(), Retry::BusyBackoffSeconds[i]);
        const QList<DemoRequest> asked = r.site.requests();
        QCOMPARE(asked.size(), 4);
        for (int i = 0; i < 3; ++i) {
            const qint64 gap = asked.at(i + 1).receivedMs - asked.at(i).receivedMs;
            QVERIFY2(gap >= Retry::BusyBackoffSeconds[i] * 20 - 15, qPrintable(QString::number(gap)));
        }
    }

    // After a 429 every request to the site starts at least a second after
    // the one before, the retry too, even when the site asks for no wait.
    void pacingAfterA429()
    {
        Retrying r;
        r.session.setRetryTiming({200ms});
        r.addFaults({DemoFault::answer(429, "Too Many Requests", "0")});
        HttpTransfer transfer(&r.session, r.request);
        QVERIFY(r.run(transfer));
        QCOMPARE(transfer.answer().status, 200);
        HttpTransfer next(&r.session, r.request);
        QVERIFY(r.run(next));
        const QList<DemoRequest> asked = r.site.requests();
        QCOMPARE(asked.size(), 3);
        for (int i = 1; i < asked.size(); ++i) {
            const qint64 gap = asked.at(i).receivedMs - asked.at(i - 1).receivedMs;
            QVERIFY2(gap >= Retry::PacingSeconds * 200 - 20, qPrintable(QString::number(gap)));
        }
        // A new run forgets it.
        r.session.resetPacing();
        HttpTransfer fresh(&r.session, r.request);
        QVERIFY(r.run(fresh));
        QCOMPARE(r.site.requests().size(), 4);
    }

    // Stopping during a wait asks nothing more.
    void abortDuringAWait()
    {
        Retrying r;
        r.addFaults({DemoFault::answer(503, "Service Unavailable", "500")});
        auto *transfer = new HttpTransfer(&r.session, r.request);
        QSignalSpy finished(transfer, &HttpTransfer::finished);
        transfer->start();
        QVERIFY(r.waits.wait(10000));
        QCOMPARE(r.waits.first().at(1).toInt(), 500);
        transfer->abort();
        QVERIFY(!transfer->isRunning());
        delete transfer;
        QCOMPARE(r.site.requests().size(), 1);
        QCOMPARE(finished.size(), 0);
    }

    // A request without retry is the same as before.
    void withoutRetryOneAnswerIsFinal()
    {
        Retrying r;
        r.addFaults({DemoFault::answer(429, "Too Many Requests", "1")});
        r.request.retry = false;
        HttpTransfer transfer(&r.session, r.request);
        QVERIFY(r.run(transfer));
        QCOMPARE(transfer.answer().status, 429);
        QCOMPARE(r.site.requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHttpRetry)
#include "tst_http_retry.moc"
