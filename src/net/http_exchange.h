#pragma once

#include <chrono>

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

#include "net/http_answer.h"
#include "net/http_session.h"
#include "net/http_transfer.h"
#include "net/retry_policy.h"

// One transfer as its session drives it: the attempts, each on an easy
// handle of the session's, what each receives checked against the
// request's bounds, the clocks that judge silence and slowness, the
// retries and the redirects. Its transfer is only told how it ended.
class HttpSession::Exchange
{
public:
    Exchange(HttpSession &session, HttpTransfer &transfer);
    ~Exchange();
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    HttpTransfer &transfer() const { return m_transfer; }
    const HttpRequest &request() const { return m_transfer.request(); }
    const HttpAnswer &answer() const { return m_attempt.answer; }
    QString host() const { return m_attempt.answer.host(); }

    // A new attempt: now, unless its host must wait, which the session
    // decides. From the event loop only: nothing ends within.
    void beginAttempt();
    // curl is done with the attempt.
    void endAttempt(CURLcode code);
    void resume();
    bool isOnTheNetwork() const { return m_handle != nullptr; }
    // Every handle and timer given back; nothing more happens.
    void stop();

private:
    // What one attempt knows; a new attempt starts from a fresh one.
    struct Attempt
    {
        HttpAnswer answer;
        int redirects = 0;
        QByteArray location; // the Location header as sent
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

    void requestUrl(const QString &url);
    void followRedirect(const QString &target);
    // Why the answer, or the failure, is the proxy's own and not the
    // site's; empty when it is not.
    QString proxyOwnAnswer(CURLcode code) const;
    // The attempt is over: another one, or the end of the request.
    void settle(bool completed, const QString &error, bool connectionLost = false,
                ErrorKind kind = ErrorKind::Connection);
    void finish(bool completed, const QString &error);
    void fail(ErrorKind kind, const QString &error);
    void failSoon(const QString &why);
    void releaseHandle();

    static size_t onHeader(char *data, size_t size, size_t count, void *exchange);
    static size_t onBody(char *data, size_t size, size_t count, void *exchange);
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

    HttpSession &m_session;
    HttpTransfer &m_transfer;
    const CurlLibrary *m_curl = nullptr;
    RetryPolicy m_retry;
    Attempt m_attempt;
    CURL *m_handle = nullptr;
    bool m_handleHadCredentials = false; // an address given to it had a user name
    curl_slist *m_headerList = nullptr;
    QTimer m_watchdog;
    QTimer m_rateTimer;
    QTimer m_deadlineTimer;
    QTimer m_againTimer; // a retry the site asked for
    QTimer m_capTimer;   // goes on once the rate cap allows
    QTimer m_failTimer;  // a failure found before any request went
    QString m_failLater;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::chrono::steady_clock::time_point m_attemptStart; // for the log
};
