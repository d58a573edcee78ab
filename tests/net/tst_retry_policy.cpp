/*
 * Feeds a retry policy the scripted outcomes of one request's attempts and compares its decisions,
 * spelled as short strings, with an expected list. Each row brings the outcomes, the decisions and
 * a retry limit. A fresh policy is built per row and asked once per outcome, in order, because its
 * answer depends on the attempts before. The clock is passed in as a fixed time, so no row really
 * waits.
 */
#include <QDateTime>
#include <QTest>

#include "net/retry_policy.h"

using Outcome = RetryPolicy::Outcome;
Q_DECLARE_METATYPE(RetryPolicy::Outcome)

// The decision after each attempt, without a server: the outcomes of one
// request's attempts in turn, and what the policy makes of each.
class TestRetryPolicy : public QObject
{
    Q_OBJECT

private:
    static Outcome answer(int status, const QByteArray &retryAfter = {})
    {
        // The status line is made from the status, so answer(429, "601") carries "HTTP/1.1 429
        // Reason", the text the give-up message must begin with.
        return {true, status, QStringLiteral("HTTP/1.1 %1 Reason").arg(status), retryAfter, false};
    }
    static Outcome failure(bool connectionLost) { return {false, 0, QString(), QByteArray(), connectionLost}; }

private slots:
    void decisions_data()
    {
        QTest::addColumn<QList<Outcome>>("attempts");
        QTest::addColumn<QStringList>("decisions");
        QTest::addColumn<int>("retries"); // --retries; -1: the defaults
        QTest::newRow("429 waits the seconds asked")
            << QList<Outcome> {answer(429, "7"), answer(200)} << QStringList {"wait 7", "finish"} << -1;
        QTest::newRow("503 without Retry-After: 5, 15, 45, then the answer")
            << QList<Outcome> {answer(503), answer(503), answer(503), answer(503)}
            << QStringList {"wait 5", "wait 15", "wait 45", "finish"} << -1;
        QTest::newRow("more than ten minutes is not waited for")
            << QList<Outcome> {answer(429, "601")}
            << QStringList {"give up: HTTP/1.1 429 Reason; the site asks to wait too long (601 s)"} << -1;
        // The limit itself is still waited for: 600 s gives a wait, 601 s in the row above gives
        // up.
        QTest::newRow("ten minutes are") << QList<Outcome> {answer(503, "600")} << QStringList {"wait 600"} << -1;
        QTest::newRow("a lost connection once more, then final")
            << QList<Outcome> {failure(true), failure(true)} << QStringList {"wait 2", "finish"} << -1;
        // Lost connections and busy answers are counted apart, so the wait of 2 s spends none of
        // the busy retries.
        QTest::newRow("busy after a lost connection still waits")
            << QList<Outcome> {failure(true), answer(503, "1")} << QStringList {"wait 2", "wait 1"} << -1;
        QTest::newRow("any other failure is final") << QList<Outcome> {failure(false)} << QStringList {"finish"} << -1;
        QTest::newRow("404 is final") << QList<Outcome> {answer(404)} << QStringList {"finish"} << -1;
        // --retries N: each kind N times at most, the last wait again.
        QTest::newRow("--retries 0") << QList<Outcome> {failure(true), answer(503)} << QStringList {"finish", "finish"}
                                     << 0;
        // Past the third wait the last one repeats: 5, 15, 45, 45, 45 are the five retries, and
        // the sixth busy answer is final.
        QTest::newRow("--retries 5, busy")
            << QList<Outcome> {answer(503), answer(503), answer(503), answer(503), answer(503), answer(503)}
            << QStringList {"wait 5", "wait 15", "wait 45", "wait 45", "wait 45", "finish"} << 5;
        QTest::newRow("--retries 2, lost connections") << QList<Outcome> {failure(true), failure(true), failure(true)}
                                                       << QStringList {"wait 2", "wait 2", "finish"} << 2;
    }

    void decisions()
    {
        QFETCH(QList<Outcome>, attempts);
        QFETCH(QStringList, decisions);
        QFETCH(int, retries);
        const QDateTime now = QDateTime::fromString("2026-12-16T12:00:00Z", Qt::ISODate);
        // A negative number takes the policy's own limits; otherwise both kinds of retry get the
        // same limit.
        RetryPolicy policy = retries < 0 ? RetryPolicy() : RetryPolicy({retries, retries});
        QStringList made;
        // The loop goes on after a Finish, which lets the "--retries 0" row check both kinds with
        // one policy.
        for (const Outcome &attempt : attempts) {
            const RetryPolicy::Decision d = policy.next(attempt, now);
            switch (d.action) {
            case RetryPolicy::Decision::Action::Finish:
                made.append("finish");
                break;
            case RetryPolicy::Decision::Action::Wait:
                made.append(QStringLiteral("wait %1").arg(d.seconds));
                break;
            case RetryPolicy::Decision::Action::GiveUp:
                made.append("give up: " + d.error);
                break;
            }
        }
        QCOMPARE(made, decisions);
    }
};

QTEST_APPLESS_MAIN(TestRetryPolicy)
#include "tst_retry_policy.moc"
