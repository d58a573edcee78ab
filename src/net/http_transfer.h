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

class HttpSession;
struct CurlLibrary;
class QDateTime;
class QUrl;

// Redirects a followed request takes before it gives up.
constexpr int MaxRedirects = 10;

// An absolute http or https address with a host: the only kind we fetch,
// so a page can never make us read a local file.
bool isWebUrl(const QUrl &url);

struct HttpRequest
{
    QString url;
    QList<QByteArray> headers;    // "Name: value"
    // Follows http and https redirects; one from https down to http fails
    // the request, any other redirect ends it with the redirect's own answer.
    bool followRedirects = false;
    // Fails when nothing has arrived for this long.
    std::chrono::milliseconds inactivityTimeout{60000};
    // Fails once the body, as decoded, grows past this; -1: no bound.
    qint64 maxBodyBytes = -1;
    // Fails when fewer than minBytesPerWindow arrive within one window,
    // so a server dripping a byte now and then cannot hold us; 0: no rule.
    qint64 minBytesPerWindow = 0;
    std::chrono::milliseconds rateWindow{60000};
    // Asks for gzip or deflate. Without, an answer that comes encoded
    // anyway is delivered as it came; see contentEncoding().
    bool acceptCompressed = true;
    // Fails when the whole answer has not come within this; 0: no limit.
    std::chrono::milliseconds deadline{0};
    // Rides out a busy site and a dropped connection; see Retry.
    bool retry = false;
};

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

// The seconds a Retry-After value asks for, -1 when it is no such value.
int secondsAsked(const QByteArray &retryAfter, const QDateTime &now);
} // namespace Retry

struct RetryTiming
{
    std::chrono::milliseconds second{1000}; // tests make it shorter
};


// "32 MiB", "1 GiB", "512 bytes".
QString sizeText(qint64 bytes);

// One GET. start() returns at once; finished follows exactly once from the
// event loop, unless the transfer is aborted or deleted first, which stops
// it silently. Afterwards either an answer arrived (completed(), any
// status) or error() says why none did.
class HttpTransfer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpTransfer)

public:
    // Takes the body of the final answer piece by piece. Pause keeps the
    // piece, which comes again after resume(); Refuse aborts the transfer.
    enum class Take { Taken, Pause, Refuse };
    using BodySink = std::function<Take(const char *data, size_t size)>;

    HttpTransfer(HttpSession *session, HttpRequest request, QObject *parent = nullptr);
    ~HttpTransfer() override;

    // Without a sink the body is kept in memory, see body().
    void setBodySink(BodySink sink) { m_sink = std::move(sink); }
    void start();
    void abort();
    // Goes on after the sink asked for a pause.
    void resume();
    bool isRunning() const { return m_handle != nullptr; }

    // Every header and trailer line of an answer, together.
    static constexpr qint64 MaxHeaderBytes = 256 << 10;

    bool completed() const { return m_completed; }
    QString error() const { return m_error; }
    // Of the answer being received or the last one; 0 before any.
    int status() const { return m_status; }
    bool isSuccess() const { return m_status >= 200 && m_status <= 299; }
    // As the server sent it: "HTTP/1.0 404 Not Found".
    QString statusLine() const { return m_statusLine; }
    QByteArray contentType() const { return m_contentType; }
    // As declared, lower case; empty when none.
    QByteArray contentEncoding() const { return m_contentEncoding; }
    QString url() const { return m_url; } // after redirects
    // Where a redirect not followed leads, absolute; empty for any other answer.
    QString redirectUrl() const { return m_redirectUrl; }
    QString host() const;
    const QByteArray &body() const { return m_body; }
    qint64 bodyBytes() const { return m_bodyBytes; }
    // The final answer's Content-Length; -1 when it declared none.
    qint64 declaredLength() const { return m_declaredLength; }

signals:
    void finished();
    // The request is asked again: whatever of its body was taken is void.
    void retrying();

private:
    friend class HttpSession;

    void begin();
    // Ends the request, unless a busy site or a dropped connection earns
    // it another try.
    void conclude(bool completed, const QString &error, bool connectionLost = false);
    void tryAgain(int seconds);

    static size_t onHeader(char *data, size_t size, size_t count, void *transfer);
    static size_t onBody(char *data, size_t size, size_t count, void *transfer);
    void prepare(const QString &url);
    void headersDone();
    void done(CURLcode code);
    void follow(const QString &target);
    void finish(bool completed, const QString &error);
    void release();
    void checkActivity();
    void checkRate();
    void noteActivity() { m_lastActivity = std::chrono::steady_clock::now(); }
    void bytesFlow();
    bool refuseBody(qint64 bytes);

    QPointer<HttpSession> m_session;
    const CurlLibrary *m_curl = nullptr;
    HttpRequest m_request;
    BodySink m_sink;
    CURL *m_handle = nullptr;
    curl_slist *m_headerList = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    QTimer m_watchdog;
    QTimer m_rateTimer;
    QTimer m_deadlineTimer;
    QTimer m_againTimer;          // a retry, or a start the session paces
    std::chrono::steady_clock::time_point m_lastActivity;
    qint64 m_received = 0;        // every body byte, skipped ones too
    qint64 m_receivedAtWindow = 0;
    qint64 m_headerBytes = 0;
    bool m_headersDone = false;   // of the final answer
    QString m_refusal;            // why our own callbacks stopped it

    QString m_url;
    int m_redirects = 0;
    bool m_hasLocation = false;
    bool m_skipBody = false; // the body of a redirect we follow
    bool m_paused = false;
    bool m_completed = false;
    QString m_error;
    int m_status = 0;
    QString m_statusLine;
    QString m_redirectUrl;
    QByteArray m_contentType;
    QByteArray m_contentEncoding;
    QByteArray m_brokenLength; // a Content-Length that is no length
    QByteArray m_retryAfter;
    int m_busyRetries = 0;
    bool m_droppedOnce = false;
    QByteArray m_body;
    qint64 m_bodyBytes = 0;
    qint64 m_declaredLength = -1;
};
