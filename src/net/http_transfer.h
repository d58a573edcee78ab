#pragma once

#include <chrono>
#include <functional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

#include "net/http_answer.h"
#include "net/retry_policy.h"
#include "net/web_url.h"

class HttpSession;
struct CurlLibrary;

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

// One GET, in as many attempts as its RetryPolicy allows. start() returns
// at once; finished follows exactly once from the event loop, unless the
// transfer is aborted or deleted first, which stops it silently. A
// transfer whose session is gone ends with an error.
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
    bool isRunning() const { return m_handle != nullptr; }

    // Of the attempt under way, then of the last: what a sink may look at.
    const HttpAnswer &answer() const { return m_attempt.answer; }
    QString host() const { return m_attempt.answer.host(); }

signals:
    void finished(const HttpAnswer &answer);
    // The request is asked again: whatever of its body was taken is void.
    void retrying();

private:
    friend class HttpSession;

    // What one attempt knows; a new attempt starts from a fresh one.
    struct Attempt
    {
        HttpAnswer answer;
        int redirects = 0;
        bool hasLocation = false;
        bool skipBody = false; // the body of a redirect we follow
        bool paused = false;
        bool headersDone = false; // of the final answer
        QByteArray brokenLength;  // a Content-Length that is no length
        bool chunked = false;
        bool via = false;        // a proxy passed the answer on
        bool proxyError = false; // a proxy says it made the answer itself
        QByteArray retryAfter;
        qint64 headerBytes = 0;
        qint64 received = 0; // every body byte, skipped ones too
        qint64 receivedAtWindow = 0;
        // For the rate cap: bytes let through since the first came.
        qint64 letThrough = 0;
        std::chrono::steady_clock::time_point firstBodyByte;
        QString refusal; // why our own callbacks stopped it
        char errorBuffer[CURL_ERROR_SIZE] = {};
    };

    void beginAttempt();
    void requestUrl(const QString &url);
    void endAttempt(CURLcode code);
    void followRedirect(const QString &target);
    // Why the answer, or the failure, is the proxy's own and not the
    // site's; empty when it is not.
    QString proxyOwnAnswer(CURLcode code) const;
    // The attempt is over: another one, or the end of the request.
    void settle(bool completed, const QString &error, bool connectionLost = false,
                ErrorKind kind = ErrorKind::Connection);
    void finish(bool completed, const QString &error);
    void fail(ErrorKind kind, const QString &error);
    void releaseHandle();
    void failSoon(const QString &why);

    static size_t onHeader(char *data, size_t size, size_t count, void *transfer);
    static size_t onBody(char *data, size_t size, size_t count, void *transfer);
    void readHeaderLine(const char *data, size_t n);
    void headersDone();
    bool refuseBody(qint64 bytes);
    // True when bytes more would pass the session's rate cap: the
    // transfer pauses until they would not.
    bool holdBack(qint64 bytes);
    void bytesFlow();
    void checkActivity();
    void checkRate();
    void noteActivity() { m_lastActivity = std::chrono::steady_clock::now(); }

    QPointer<HttpSession> m_session;
    const CurlLibrary *m_curl = nullptr;
    HttpRequest m_request;
    BodySink m_sink;
    RetryPolicy m_retry;
    Attempt m_attempt;
    CURL *m_handle = nullptr;
    bool m_handleHadCredentials = false; // an address given to it had a user name
    curl_slist *m_headerList = nullptr;
    QTimer m_watchdog;
    QTimer m_rateTimer;
    QTimer m_deadlineTimer;
    QTimer m_againTimer; // a retry, or a start the session paces
    QTimer m_capTimer;   // goes on once the rate cap allows
    QTimer m_failTimer;  // a failure found before any request went
    QString m_failLater;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::chrono::steady_clock::time_point m_attemptStart; // for the log
};
