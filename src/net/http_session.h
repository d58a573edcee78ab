#pragma once

#include <chrono>
#include <unordered_map>
#include <unordered_set>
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
class QSocketNotifier;

// One libcurl multi handle driven by the Qt event loop: a socket notifier
// per socket curl watches and one timer for curl's timeouts, no thread and
// no polling. Its transfers share one cookie store, one DNS cache and the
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
    // beyond waits for one to be free. 0: no cap.
    void setMaxHostConnections(int connections);
    // Caps what each request receives, in bytes a second; 0: no cap. Our
    // own: curl's receive limit does not hold on its socket interface.
    void setMaxReceiveRate(qint64 bytesPerSecond) { m_maxReceiveRate = bytesPerSecond; }
    qint64 maxReceiveRate() const { return m_maxReceiveRate; }

    // Pacing is the session's to decide. How long a request to url must
    // wait before it may start; zero when it may start now.
    std::chrono::milliseconds waitBeforeStart(const QString &url) const;
    // A request to url has started.
    void started(const QString &url);
    // A request to url was answered with status: a 429 paces the site
    // for the rest of the run.
    void answered(const QString &url, int status);
    // A request to url waits seconds before it asks its busy site again.
    void waitingToAskAgain(const QString &url, int seconds);

    // Holds the body of every transfer until release(): what the program
    // shows of the run cannot keep up.
    void hold() { m_held = true; }
    void release();

    // Cookies in the store after the last answer that set any.
    int cookieCount() const { return m_cookieCount; }

signals:
    // A request of ours waits seconds before asking host again.
    void waitingForBusySite(const QString &host, int seconds);

private:
    friend class HttpTransfer;

    void pace(const QString &url);
    bool setUp();
    // An easy handle set up with the session's defaults, from the pool;
    // nullptr when libcurl cannot be loaded.
    CURL *takeHandle();
    // A handle that was given an address with a user name or password
    // never serves another request.
    void returnHandle(CURL *handle, bool carriedCredentials);
    // A transfer's answer set cookies; the store is bounded once it ends.
    void noteCookieSet() { m_cookiesSet = true; }
    void boundCookies(CURL *handle);
    // True when the session is held: transfer goes on at release().
    bool holdsBack(HttpTransfer *transfer);
    // Empty, or why curl would not take the handle.
    QString add(HttpTransfer *transfer, CURL *handle);
    void remove(HttpTransfer *transfer, CURL *handle);

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *session, void *);
    static int onTimer(CURLM *multi, long timeoutMs, void *session);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void drainMessages();

    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    const CurlLibrary *m_curl = nullptr;
    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    QTimer m_timer;
    std::unordered_map<curl_socket_t, Watch> m_watches;
    std::vector<CURL *> m_idle;
    std::unordered_set<HttpTransfer *> m_transfers;
    int m_running = 0;

    TrustAnchors m_trust;
    RetryTiming m_retryTiming;
    // Hosts that answered 429, and when a request to each last started.
    QHash<QString, std::chrono::steady_clock::time_point> m_paced;
    std::chrono::milliseconds m_requestGap {0};
    std::chrono::steady_clock::time_point m_lastStart; // of any request
    qint64 m_maxReceiveRate = 0;
    int m_maxHostConnections = 0;
    bool m_held = false;
    std::vector<QPointer<HttpTransfer>> m_heldTransfers;
    CookieStoreBounds m_cookieBounds;
    CURL *m_cookieHandle = nullptr; // only ever rebuilds the store
    bool m_cookiesSet = false;
    int m_cookieCount = 0;
};
