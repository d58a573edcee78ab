/*
 * Decides whether an ended attempt is followed by another, and after how many seconds. next()
 * counts busy answers and lost connections separately, each against its own limit, and the counts
 * last as long as the policy object. For a busy answer, secondsAsked() turns the site's header
 * into a wait. Other outcomes, or a used-up limit, get a default Decision.
 */
#include "net/retry_policy.h"

#include <algorithm>
#include <limits>

#include <QDateTime>

int Retry::secondsAsked(const QByteArray &retryAfter, const QDateTime &now)
{
    const QByteArray value = retryAfter.trimmed();
    // Digits only: a number of seconds, however many digits it has.
    if (!value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool fits = false;
        const qint64 seconds = value.toLongLong(&fits);
        // A number too large is capped at the largest int, which next() takes as a sign to quote
        // the header's own text.
        return fits ? int(std::min<qint64>(seconds, std::numeric_limits<int>::max())) : std::numeric_limits<int>::max();
    }
    // "Wed, 21 Oct 2015 07:28:00 GMT"
    QByteArray date = value;
    // The zone becomes a numeric offset, as RFC 2822 dates carry it.
    if (date.endsWith(" GMT")) {
        date.chop(4);
        date += " +0000";
    }
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(date), Qt::RFC2822Date);
    // An empty or unreadable value ends here too; next() then uses its own table of waits.
    if (!when.isValid())
        return -1;
    const qint64 ms = now.msecsTo(when);
    // Rounded up so the request is not early: 1500 ms gives 2 s. A date already past gives 0.
    return ms <= 0 ? 0 : int(std::min<qint64>((ms + 999) / 1000, std::numeric_limits<int>::max()));
}

RetryPolicy::Decision RetryPolicy::next(const Outcome &outcome, const QDateTime &now)
{
    using Action = Decision::Action;
    if (outcome.completed && (outcome.status == 429 || outcome.status == 503)) {
        const int asked = Retry::secondsAsked(outcome.retryAfter, now);
        if (asked > Retry::MaxWaitSeconds) {
            const QString seconds = asked == std::numeric_limits<int>::max()
                ? QString::fromLatin1(outcome.retryAfter.trimmed().left(24))
                : QString::number(asked);
            return {Action::GiveUp, 0,
                    QStringLiteral("%1; the site asks to wait too long (%2 s)").arg(outcome.statusLine, seconds)};
        }
        // Reached only when the wait is acceptable, so an overlong one gives up even with retries
        // left.
        if (m_busyRetries < m_limits.busy) {
            // Past the table, the last wait again.
            const int seconds =
                asked >= 0 ? asked : Retry::BusyBackoffSeconds[std::min(m_busyRetries, Retry::MaxBusyRetries - 1)];
            ++m_busyRetries;
            return {Action::Wait, seconds, QString()};
        }
    } else if (!outcome.completed && outcome.connectionLost && m_dropRetries < m_limits.dropped) {
        ++m_dropRetries;
        return {Action::Wait, Retry::DropRetrySeconds, QString()};
    }
    return {};
}
