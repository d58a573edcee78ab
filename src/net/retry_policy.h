#pragma once

#include <chrono>

#include <QByteArray>
#include <QString>

class QDateTime;

// How a request with retry set rides out what sites do. A 429 or 503
// answer is asked again after its Retry-After (seconds or a date), or
// after 5, 15 and 45 s without one, three times at most; a wait over 10
// minutes is not waited for. A request that fails at the connection
// (refused, reset, cut off, no name, silence) is asked again once after
// 2 s. Any other complete answer is final. The session's RetryTiming
// says how long a second is.
namespace Retry {
constexpr int MaxBusyRetries = 3;
constexpr int BusyBackoffSeconds[MaxBusyRetries] = {5, 15, 45};
constexpr int DropRetrySeconds = 2;
constexpr int MaxWaitSeconds = 10 * 60;
// After a 429, requests to that host start at least this far apart.
constexpr int PacingSeconds = 1;

// The seconds a Retry-After value asks for, -1 when it is no such value;
// a number past what an int holds is the largest int.
int secondsAsked(const QByteArray &retryAfter, const QDateTime &now);
} // namespace Retry

struct RetryTiming
{
    std::chrono::milliseconds second {1000}; // tests make it shorter
};

// The decision after each attempt of one request: a pure function of the
// attempts so far, the attempt's outcome and the clock.
class RetryPolicy
{
public:
    struct Outcome
    {
        bool completed = false; // an answer came
        int status = 0;
        QString statusLine;
        QByteArray retryAfter;
        bool connectionLost = false; // none came, for a reason worth one more try
    };
    struct Decision
    {
        enum class Action { Finish, Wait, GiveUp };
        Action action = Action::Finish;
        int seconds = 0; // of a wait
        QString error;   // of giving up
    };

    // How many times each kind is asked again at most: a busy site
    // (MaxBusyRetries) and a lost connection (once), unless the user chose.
    struct Limits
    {
        int busy = Retry::MaxBusyRetries;
        int dropped = 1;
    };
    RetryPolicy() = default;
    explicit RetryPolicy(Limits limits)
        : m_limits(limits)
    {
    }

    // A new request: no attempts so far.
    void reset() { *this = RetryPolicy(m_limits); }
    Decision next(const Outcome &outcome, const QDateTime &now);

private:
    Limits m_limits;
    int m_busyRetries = 0;
    int m_dropRetries = 0;
};
