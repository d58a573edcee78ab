#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "net/cookie_store_bounds.h"
#include "net/retry_policy.h"
#include "net/trust_anchors.h"

#include <curl/curl.h>

class HttpTransfer;
struct CurlLibrary;
struct HttpAnswer;
class QSocketNotifier;

// One libcurl multi handle driven by the Qt event loop: a socket notifier
// per socket curl watches and one timer for curl's timeouts, no thread and
// no polling. The session drives every transfer started on it: it owns
// their easy handles, the timers of each attempt, the retries and the
// redirects, and tells each transfer how it ended from its drain of curl's
// messages. Its transfers share one cookie store, one DNS cache and the
// multi handle's connection cache, so connections are kept alive across
// requests. The proxy and the certificates to trust come from the
// environment, as curl reads them.
class HttpSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpSession)

public:
    explicit HttpSession(QObject *parent = nullptr);
    ~HttpSession() override;

    // What HttpTransfer's own verbs call: the first attempt begins (now,
    // or once its host's pace allows); the request is dropped without a
    // word; the body goes on after its sink paused it.
    void start(HttpTransfer *transfer);
    void abort(HttpTransfer *transfer);
    void resume(HttpTransfer *transfer);

    void setRetryTiming(RetryTiming timing) { m_retryTiming = timing; }
    RetryTiming retryTiming() const { return m_retryTiming; }
    // Forgets which sites asked us to slow down: a new run starts.
    void resetPacing() { m_paced.clear(); }
    // Leaves at least gap between the starts of two requests, whatever
    // the site; a site that asked us to slow down may get more.
    void setRequestGap(std::chrono::milliseconds gap) { m_requestGap = gap; }
    // Requests must keep apart: a gap was asked for, or a site asked us
    // to slow down; then one is made at a time.
    bool isPaced() const { return m_requestGap.count() > 0 || !m_paced.isEmpty(); }
    // At most this many connections to one host, kept alive; a request
    // beyond waits for one to be free. 0: no cap. One while every answer
    // so far came over HTTP/2, whose streams share one connection.
    void setMaxHostConnections(int connections);
    // Every request through proxy ([scheme://][user:password@]host[:port],
    // as curl's -x takes it) in place of the environment's; empty: the
    // environment's.
    void setProxy(const QString &proxy) { m_proxy = proxy; }
    QString proxy() const { return m_proxy; }
    // How many times a request is asked again; the policy's own by default.
    void setRetryLimits(RetryPolicy::Limits limits) { m_retryLimits = limits; }
    RetryPolicy::Limits retryLimits() const { return m_retryLimits; }
    // Caps what each request receives, in bytes a second; 0: no cap. Our
    // own: curl's receive limit does not hold on its socket interface.
    void setMaxReceiveRate(qint64 bytesPerSecond) { m_maxReceiveRate = bytesPerSecond; }

    // Holds the body of every transfer until release(): what the program
    // shows of the run cannot keep up.
    void hold() { m_held = true; }
    void release();

    // Cookies in the store after the last answer that set any.
    int cookieCount() const { return m_cookieCount; }
    // Requests that wait for their host's pace; Stop leaves none.
    int waitingForPace() const;

signals:
    // A request of ours waits seconds before asking host again.
    void waitingForBusySite(const QString &host, int seconds);

private:
    class Exchange; // one transfer's attempts, in http_exchange.h

    bool setUp();
    // An easy handle set up with the session's defaults, from the pool;
    // nullptr when libcurl cannot be loaded.
    CURL *takeHandle();
    // A handle that was given an address with a user name or password
    // never serves another request.
    void returnHandle(CURL *handle, bool carriedCredentials);
    void boundCookies(CURL *handle);
    // Empty, or why curl would not take the handle.
    QString add(CURL *handle);
    void remove(CURL *handle);
    // The exchange is over: its transfer is told, and it goes.
    void finished(Exchange *exchange, const HttpAnswer &answer);
    void discard(HttpTransfer *transfer);

    // Pacing: how long a request to url must wait before it may start,
    // zero when it may start now; a start; an answer, whose 429 paces its
    // site for the rest of the run.
    std::chrono::milliseconds waitBeforeStart(const QString &url) const;
    void started(const QString &url);
    void answered(const QString &url, int status);
    void pace(const QString &url);
    // Begins the exchange's attempt now, or queues it behind its host.
    void schedule(Exchange *exchange);
    void startPaced(const QString &host);

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *session, void *);
    static int onTimer(CURLM *multi, long timeoutMs, void *session);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void drainMessages();
    // The protocol a finished answer came over, for the connections a host may have.
    void noteProtocol(CURL *handle);

    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    // Requests waiting for one host's pace, in the order they came.
    struct PaceQueue
    {
        std::deque<HttpTransfer *> waiting;
        std::unique_ptr<QTimer> timer;
    };

    const CurlLibrary *m_curl = nullptr;
    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    QTimer m_timer;
    std::unordered_map<curl_socket_t, Watch> m_watches;
    std::vector<CURL *> m_idle;
    std::unordered_map<HttpTransfer *, std::unique_ptr<Exchange>> m_exchanges;
    std::vector<std::unique_ptr<Exchange>> m_ended; // go at the next turn of the loop
    QTimer m_sweep;
    int m_running = 0;

    TrustAnchors m_trust;
    RetryTiming m_retryTiming;
    // Hosts that answered 429, and when a request to each last started.
    QHash<QString, std::chrono::steady_clock::time_point> m_paced;
    std::unordered_map<QString, PaceQueue> m_paceQueues;
    std::chrono::milliseconds m_requestGap {0};
    std::chrono::steady_clock::time_point m_lastStart; // of any request
    qint64 m_maxReceiveRate = 0;
    int m_maxHostConnections = 0;
    QString m_proxy;
    RetryPolicy::Limits m_retryLimits;
    bool m_onlyHttp2 = false; // every answer so far came over HTTP/2
    bool m_http1Seen = false;
    bool m_held = false;
    std::vector<HttpTransfer *> m_heldTransfers;
    CookieStoreBounds m_cookieBounds;
    CURL *m_cookieHandle = nullptr; // only ever rebuilds the store
    bool m_cookiesSet = false;
    int m_cookieCount = 0;
};
