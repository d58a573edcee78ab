#include "net/http_session.h"

#include <algorithm>

#include <QSocketNotifier>
#include <QUrl>

#include "net/curl_library.h"
#include "net/http_exchange.h"
#include "net/http_transfer.h"

HttpSession::HttpSession(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    // Exchanges that ended go once the call that ended them is over.
    m_sweep.setSingleShot(true);
    connect(&m_sweep, &QTimer::timeout, this, [this] { m_ended.clear(); });
}

bool HttpSession::setUp()
{
    // Done at the first request, not at start-up: see CurlLibrary.
    m_curl = CurlLibrary::get();
    if (!m_curl)
        return false;
    m_multi = m_curl->multi_init();
    if (!m_multi)
        return false;
    // Without these the multi handle could never be driven: give up on it.
    if (m_curl->multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &HttpSession::onSocket) != CURLM_OK
        || m_curl->multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this) != CURLM_OK
        || m_curl->multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &HttpSession::onTimer) != CURLM_OK
        || m_curl->multi_setopt(m_multi, CURLMOPT_TIMERDATA, this) != CURLM_OK) {
        m_curl->multi_cleanup(m_multi);
        m_multi = nullptr;
        return false;
    }

    setMaxHostConnections(m_maxHostConnections);
    m_share = m_curl->share_init();
    m_curl->share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    m_curl->share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    m_curl->share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    m_trust = TrustAnchors::fromEnvironment();
    return true;
}

void HttpSession::setMaxHostConnections(int connections)
{
    m_maxHostConnections = connections;
    if (!m_multi)
        return;
    // HTTP/2 needs one connection a host. And after a GOAWAY libcurl opens
    // a new one for each stream the site refused: one still being set up
    // is not offered to the others once the host is known to multiplex.
    // So while every answer came over HTTP/2 the limit is one, which makes
    // them wait for it; from the first HTTP/1 answer on, the run's own.
    const long limit = m_onlyHttp2 ? 1L : long(connections);
    m_curl->multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, limit);
    // libcurl keeps four idle connections for each transfer under way:
    // between two wallpapers that can be fewer than those a run reuses.
    m_curl->multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, long(std::max(connections, 1)) * 2 + 4);
}

HttpSession::~HttpSession()
{
    // Transfers still under way lose their handles; they never finish.
    for (auto &[transfer, exchange] : std::exchange(m_exchanges, {})) {
        const bool waiting = !exchange->isOnTheNetwork();
        exchange->stop();
        transfer->sessionGone(waiting);
    }
    m_ended.clear();
    for (CURL *handle : m_idle)
        m_curl->easy_cleanup(handle);
    if (m_cookieHandle)
        m_curl->easy_cleanup(m_cookieHandle);
    if (m_multi)
        m_curl->multi_cleanup(m_multi);
    if (m_share)
        m_curl->share_cleanup(m_share);
}

CURL *HttpSession::takeHandle()
{
    if (!m_multi && !setUp())
        return nullptr;
    CURL *handle;
    if (m_idle.empty()) {
        handle = m_curl->easy_init();
    } else {
        handle = m_idle.back();
        m_idle.pop_back();
    }
    m_curl->easy_setopt(handle, CURLOPT_SHARE, m_share);
    m_curl->easy_setopt(handle, CURLOPT_COOKIEFILE, ""); // cookies on, kept in the share
    m_curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A second request waits for the connection to tell whether it can
    // be a stream of it (HTTP/2) before opening one of its own.
    m_curl->easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
    m_curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!m_proxy.isEmpty())
        m_curl->easy_setopt(handle, CURLOPT_PROXY, m_proxy.toUtf8().constData());
    // Through a proxy, https starts with the proxy's own answer to CONNECT:
    // not the site's, so not ours to see.
    m_curl->easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Fewer, larger reads for big images; curl's own tool does the same.
    m_curl->easy_setopt(handle, CURLOPT_BUFFERSIZE, 128L * 1024);
    // Certificates are always checked (curl's default, never turned off);
    // other anchors than the system's only when the environment names them,
    // for the site and for an https proxy alike.
    if (!m_trust.caFile.isEmpty()) {
        m_curl->easy_setopt(handle, CURLOPT_CAINFO, m_trust.caFile.constData());
        m_curl->easy_setopt(handle, CURLOPT_PROXY_CAINFO, m_trust.caFile.constData());
    }
    if (!m_trust.caPath.isEmpty()) {
        m_curl->easy_setopt(handle, CURLOPT_CAPATH, m_trust.caPath.constData());
        m_curl->easy_setopt(handle, CURLOPT_PROXY_CAPATH, m_trust.caPath.constData());
    }
    return handle;
}

void HttpSession::returnHandle(CURL *handle, bool carriedCredentials)
{
    if (std::exchange(m_cookiesSet, false))
        boundCookies(handle);
    // curl_easy_reset() keeps the user name and password an address gave:
    // the next request on the handle would send them, to whatever host.
    if (carriedCredentials) {
        m_curl->easy_cleanup(handle);
        return;
    }
    // A reset handle keeps its caches; the connections live in the multi
    // handle either way. A few are enough, we fetch one thing at a time.
    if (m_idle.size() >= 4) {
        m_curl->easy_cleanup(handle);
        return;
    }
    m_curl->easy_reset(handle);
    m_idle.push_back(handle);
}

void HttpSession::start(HttpTransfer *transfer)
{
    discard(transfer);
    auto exchange = std::make_unique<Exchange>(*this, *transfer);
    Exchange *started = exchange.get();
    m_exchanges.emplace(transfer, std::move(exchange));
    schedule(started);
}

void HttpSession::abort(HttpTransfer *transfer)
{
    discard(transfer);
}

void HttpSession::discard(HttpTransfer *transfer)
{
    const auto found = m_exchanges.find(transfer);
    if (found == m_exchanges.end())
        return;
    found->second->stop();
    for (auto &[host, queue] : m_paceQueues)
        std::erase(queue.waiting, transfer);
    std::erase(m_heldTransfers, transfer);
    // Never freed from within its own call chain: curl's or a timer's.
    m_ended.push_back(std::move(found->second));
    m_exchanges.erase(found);
    m_sweep.start(0);
}

void HttpSession::resume(HttpTransfer *transfer)
{
    if (const auto found = m_exchanges.find(transfer); found != m_exchanges.end())
        found->second->resume();
}

void HttpSession::finished(Exchange *exchange, const HttpAnswer &answer)
{
    HttpTransfer &transfer = exchange->transfer();
    discard(&transfer);
    // What the transfer's owner does now may start, abort or delete
    // others, this one included.
    transfer.deliver(answer);
}

void HttpSession::release()
{
    m_held = false;
    for (HttpTransfer *transfer : std::exchange(m_heldTransfers, {}))
        resume(transfer);
}

int HttpSession::waitingForPace() const
{
    int waiting = 0;
    for (const auto &[host, queue] : m_paceQueues)
        waiting += int(queue.waiting.size());
    return waiting;
}

void HttpSession::boundCookies(CURL *handle)
{
    curl_slist *list = nullptr;
    if (m_curl->easy_getinfo(handle, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return;
    QList<QByteArray> lines;
    for (const curl_slist *item = list; item; item = item->next)
        lines.append(QByteArray(item->data));
    m_curl->slist_free_all(list);
    const QList<QByteArray> kept = m_cookieBounds.keep(lines);
    m_cookieCount = int(kept.size());
    if (kept.size() == lines.size())
        return;
    // curl forgets no single cookie: the store is made again, oldest
    // first, through a handle of its own, as curl takes no more than 50
    // cookies through a handle that has had an answer's 50.
    if (!m_cookieHandle) {
        m_cookieHandle = m_curl->easy_init();
        if (!m_cookieHandle)
            return;
        m_curl->easy_setopt(m_cookieHandle, CURLOPT_SHARE, m_share);
        m_curl->easy_setopt(m_cookieHandle, CURLOPT_COOKIEFILE, "");
    }
    m_curl->easy_setopt(m_cookieHandle, CURLOPT_COOKIELIST, "ALL");
    for (const QByteArray &line : kept)
        m_curl->easy_setopt(m_cookieHandle, CURLOPT_COOKIELIST, line.constData());
}

QString HttpSession::add(CURL *handle)
{
    if (const CURLMcode code = m_curl->multi_add_handle(m_multi, handle); code != CURLM_OK)
        return QString::fromLatin1(m_curl->multi_strerror(code));
    return QString();
}

void HttpSession::remove(CURL *handle)
{
    // Fails only for a handle not added, which leaves nothing to undo.
    if (const CURLMcode code = m_curl->multi_remove_handle(m_multi, handle);
        code != CURLM_OK && code != CURLM_BAD_EASY_HANDLE)
        qWarning("curl_multi_remove_handle: %s", m_curl->multi_strerror(code));
}

int HttpSession::onSocket(CURL *, curl_socket_t socket, int what, void *session, void *)
{
    static_cast<HttpSession *>(session)->watch(socket, what);
    return 0;
}

int HttpSession::onTimer(CURLM *, long timeoutMs, void *session)
{
    auto *self = static_cast<HttpSession *>(session);
    // Never act from inside curl: a zero timeout runs from the event loop.
    if (timeoutMs < 0)
        self->m_timer.stop();
    else
        self->m_timer.start(int(std::min<long>(timeoutMs, INT_MAX)));
    return 0;
}

void HttpSession::watch(curl_socket_t socket, int what)
{
    Watch &w = m_watches[socket];
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    // Notifiers are kept per descriptor and only switched off, never
    // deleted here: curl may call this from inside one of their signals.
    if (wantRead && !w.read) {
        w.read = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(w.read, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_IN); });
    }
    if (wantWrite && !w.write) {
        w.write = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(w.write, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_OUT); });
    }
    if (w.read)
        w.read->setEnabled(wantRead);
    if (w.write)
        w.write->setEnabled(wantWrite);
}

void HttpSession::act(curl_socket_t socket, int events)
{
    // A failure here is the multi handle's own, not one transfer's: what
    // finished still comes out of the message queue.
    if (const CURLMcode code = m_curl->multi_socket_action(m_multi, socket, events, &m_running); code != CURLM_OK)
        qWarning("curl_multi_socket_action: %s", m_curl->multi_strerror(code));
    drainMessages();
}

void HttpSession::drainMessages()
{
    QPointer<HttpSession> alive(this);
    int left = 0;
    while (CURLMsg *message = m_curl->multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        Exchange *exchange = nullptr;
        m_curl->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &exchange);
        const CURLcode code = message->data.result;
        if (code == CURLE_OK)
            noteProtocol(message->easy_handle);
        // What the transfer's owner does on finished may remove other
        // handles (and their messages) or delete this session.
        if (exchange)
            exchange->endAttempt(code);
        if (!alive)
            return;
    }
}

void HttpSession::noteProtocol(CURL *handle)
{
    long version = CURL_HTTP_VERSION_NONE;
    m_curl->easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_NONE || m_http1Seen)
        return;
    const bool onlyHttp2 = version == CURL_HTTP_VERSION_2_0;
    m_http1Seen = !onlyHttp2;
    if (onlyHttp2 != m_onlyHttp2) {
        m_onlyHttp2 = onlyHttp2;
        setMaxHostConnections(m_maxHostConnections);
    }
}

namespace {

QString hostOf(const QString &url)
{
    return QUrl(url).host(QUrl::FullyDecoded).toLower();
}

} // namespace

std::chrono::milliseconds HttpSession::waitBeforeStart(const QString &url) const
{
    using namespace std::chrono;
    steady_clock::time_point next;
    if (m_requestGap.count() > 0 && m_lastStart != steady_clock::time_point())
        next = m_lastStart + m_requestGap;
    if (!m_paced.isEmpty()) {
        if (const auto last = m_paced.constFind(hostOf(url)); last != m_paced.cend())
            next = std::max(next, *last + m_retryTiming.second * Retry::PacingSeconds);
    }
    if (next == steady_clock::time_point())
        return milliseconds(0); // no one asked us to slow down
    const auto now = steady_clock::now();
    return next <= now ? milliseconds(0) : duration_cast<milliseconds>(next - now) + milliseconds(1);
}

void HttpSession::started(const QString &url)
{
    m_lastStart = std::chrono::steady_clock::now();
    if (m_paced.isEmpty())
        return;
    const auto paced = m_paced.find(hostOf(url));
    if (paced != m_paced.end())
        *paced = std::chrono::steady_clock::now();
}

void HttpSession::answered(const QString &url, int status)
{
    if (status == 429)
        pace(url);
}

void HttpSession::schedule(Exchange *exchange)
{
    const QString url = exchange->request().url;
    const std::chrono::milliseconds wait = waitBeforeStart(url);
    if (wait.count() <= 0)
        return exchange->beginAttempt();
    // A site that limited us once, or a gap asked for: its requests wait
    // in one queue, each started once the pace allows.
    PaceQueue &queue = m_paceQueues[hostOf(url)];
    queue.waiting.push_back(&exchange->transfer());
    if (!queue.timer) {
        queue.timer = std::make_unique<QTimer>();
        queue.timer->setSingleShot(true);
        // A wait the site asked for is never cut short.
        queue.timer->setTimerType(Qt::PreciseTimer);
        connect(queue.timer.get(), &QTimer::timeout, this, [this, host = hostOf(url)] { startPaced(host); });
    }
    if (!queue.timer->isActive())
        queue.timer->start(wait);
}

void HttpSession::startPaced(const QString &host)
{
    PaceQueue &queue = m_paceQueues[host];
    if (queue.waiting.empty())
        return;
    HttpTransfer *transfer = queue.waiting.front();
    queue.waiting.pop_front();
    const auto found = m_exchanges.find(transfer);
    if (found != m_exchanges.end()) {
        const std::chrono::milliseconds wait = waitBeforeStart(found->second->request().url);
        if (wait.count() > 0) {
            queue.waiting.push_front(transfer);
            return queue.timer->start(wait);
        }
        found->second->beginAttempt();
    }
    // The next one waits from this start on.
    PaceQueue &after = m_paceQueues[host];
    if (!after.waiting.empty() && !after.timer->isActive())
        after.timer->start(std::max(waitBeforeStart(m_exchanges.at(after.waiting.front())->request().url),
                                    std::chrono::milliseconds(0)));
}

void HttpSession::pace(const QString &url)
{
    // The 429's own request counts as the last start.
    const QString host = hostOf(url);
    if (!m_paced.contains(host))
        m_paced.insert(host, std::chrono::steady_clock::now());
}
