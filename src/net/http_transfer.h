#pragma once

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "net/http_answer.h"
#include "net/web_url.h"

class HttpSession;

// Redirects a followed request takes before it gives up.
constexpr int MaxRedirects = 10;

struct HttpRequest
{
    QString url;
    QList<QByteArray> headers; // "Name: value"
    // Follows http and https redirects; one from https down to http, to
    // another scheme or without a Location fails the request. Not
    // following, a redirect is the answer.
    bool followRedirects = false;
    // Fails when nothing has arrived for this long.
    std::chrono::milliseconds inactivityTimeout {60000};
    // Fails once the body, as decoded, grows past this; -1: no bound.
    qint64 maxBodyBytes = -1;
    // Once bytes flow, fails when fewer than minBytesPerWindow arrive
    // within one window, so a server dripping a byte now and then cannot
    // hold us; 0: no rule. Silence before that is the inactivity timeout's.
    qint64 minBytesPerWindow = 0;
    std::chrono::milliseconds rateWindow {60000};
    // Asks for gzip or deflate. Without, an answer that comes encoded
    // anyway is delivered as it came; see HttpAnswer::contentEncoding.
    bool acceptCompressed = true;
    // Fails when the whole answer has not come within this; 0: no limit.
    std::chrono::milliseconds deadline {0};
    // Rides out a busy site and a dropped connection; see RetryPolicy.
    bool retry = false;
    // url is written as a browser sends it (an address from a page, as
    // the URL Standard writes it): sent byte for byte, never encoded again.
    bool urlAsWritten = false;
};

// One GET, in as many attempts as its RetryPolicy allows: the record of a
// request that its session drives. start() returns at once; finished
// follows exactly once from the event loop, unless the transfer is aborted
// or deleted first, which stops it silently. A transfer whose session is
// gone ends with an error.
class HttpTransfer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpTransfer)

public:
    // Takes the body of the final answer piece by piece. Pause keeps the
    // piece, which comes again after resume(); Refuse aborts the transfer.
    enum class Take { Taken, Pause, Refuse };
    using BodySink = std::function<Take(const char *data, size_t size)>;

    // Every header and trailer line of an answer, together.
    static constexpr qint64 MaxHeaderBytes = 256 << 10;

    HttpTransfer(HttpSession *session, HttpRequest request, QObject *parent = nullptr);
    ~HttpTransfer() override;

    // Without a sink the body is kept in memory, in the answer.
    void setBodySink(BodySink sink) { m_sink = std::move(sink); }
    void start();
    void abort();
    // Goes on after the sink asked for a pause.
    void resume();
    bool isRunning() const { return m_running; }

    const HttpRequest &request() const { return m_request; }
    const BodySink &bodySink() const { return m_sink; }
    // Of the attempt under way, then of the last: what a sink may look at.
    const HttpAnswer &answer() const;
    QString host() const { return answer().host(); }

    // For its session: the attempt under way is this one's.
    void attemptStarted(const HttpAnswer *answer) { m_attempt = answer; }
    // For its session: how the request ended. Emits finished.
    void deliver(const HttpAnswer &answer);
    // For its session, which goes away: a request on the network never
    // finishes; one waiting to be asked fails, from the event loop.
    void sessionGone(bool waiting);

signals:
    void finished(const HttpAnswer &answer);
    // The request is asked again: whatever of its body was taken is void.
    void retrying();

private:
    QPointer<HttpSession> m_session;
    HttpRequest m_request;
    BodySink m_sink;
    HttpAnswer m_answer;                   // once it ended
    const HttpAnswer *m_attempt = nullptr; // the session's, while it runs
    bool m_running = false;
    QTimer m_noSession; // tells from the event loop that the session is gone
};
