#include "net/http_transfer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <QDateTime>
#include <QUrl>

#include "net/curl_library.h"
#include "net/http_session.h"
#include "net/tls_failure.h"

using namespace std::chrono;

namespace {

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The connection failed, not the answer: worth one more try.
bool isConnectionLoss(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// Enough for an ordinary page at once; a hostile length reserves no more.
constexpr qint64 MaxReserve = 8 << 20;

} // namespace

int Retry::secondsAsked(const QByteArray &retryAfter, const QDateTime &now)
{
    const QByteArray value = retryAfter.trimmed();
    // Digits only: a number of seconds, however many digits it has.
    if (!value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool fits = false;
        const qint64 seconds = value.toLongLong(&fits);
        return fits ? int(std::min<qint64>(seconds, std::numeric_limits<int>::max())) : std::numeric_limits<int>::max();
    }
    // "Wed, 21 Oct 2015 07:28:00 GMT"
    QByteArray date = value;
    if (date.endsWith(" GMT")) {
        date.chop(4);
        date += " +0000";
    }
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(date), Qt::RFC2822Date);
    if (!when.isValid())
        return -1;
    const qint64 ms = now.msecsTo(when);
    return ms <= 0 ? 0 : int(std::min<qint64>((ms + 999) / 1000, std::numeric_limits<int>::max()));
}

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString sizeText(qint64 bytes)
{
    if (bytes >= (1 << 30) && bytes % (1 << 30) == 0)
        return QStringLiteral("%1 GiB").arg(bytes >> 30);
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes >= (1 << 10) && bytes % (1 << 10) == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}

HttpTransfer::HttpTransfer(HttpSession *session, HttpRequest request, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_request(std::move(request))
    , m_url(m_request.url)
{
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &HttpTransfer::checkActivity);
    connect(&m_rateTimer, &QTimer::timeout, this, &HttpTransfer::checkRate);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
        const double seconds = duration<double>(m_request.deadline).count();
        finish(false, QStringLiteral("%1 did not finish answering within %2 s").arg(host()).arg(seconds));
    });
    m_againTimer.setSingleShot(true);
    connect(&m_againTimer, &QTimer::timeout, this, &HttpTransfer::begin);
}

HttpTransfer::~HttpTransfer()
{
    release();
}

QString HttpTransfer::host() const
{
    return QUrl(m_url).host(QUrl::FullyDecoded);
}

void HttpTransfer::start()
{
    m_busyRetries = 0;
    m_droppedOnce = false;
    begin();
}

void HttpTransfer::begin()
{
    release();
    if (!m_session) {
        // Gone during a wait: nothing left to ask with. Never from inside start().
        QTimer::singleShot(0, this, [this] { finish(false, QStringLiteral("The request was dropped: its HTTP session is gone")); });
        return;
    }
    // A site that limited us once gets its requests spaced out.
    if (const milliseconds wait = m_session->pacingWait(m_request.url); wait.count() > 0) {
        m_againTimer.start(wait);
        return;
    }
    m_session->noteStart(m_request.url);
    m_completed = m_paused = false;
    m_error.clear();
    m_redirects = 0;
    m_status = 0;
    m_statusLine.clear();
    m_redirectUrl.clear();
    m_contentEncoding.clear();
    m_brokenLength.clear();
    m_retryAfter.clear();
    m_body.clear();
    m_bodyBytes = 0;
    m_declaredLength = -1;
    m_received = m_receivedAtWindow = 0;
    m_headerBytes = 0;
    m_headersDone = false;
    m_refusal.clear();

    m_handle = m_session->takeHandle();
    if (!m_handle) {
        QTimer::singleShot(0, this, [this] {
            const QString why = CurlLibrary::error();
            finish(false, why.isEmpty() ? QStringLiteral("libcurl could not be set up") : why);
        });
        return;
    }
    m_curl = CurlLibrary::get();
    for (const QByteArray &header : std::as_const(m_request.headers))
        m_headerList = m_curl->slist_append(m_headerList, header.constData());
    m_curl->easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headerList);
    m_curl->easy_setopt(m_handle, CURLOPT_ACCEPT_ENCODING, m_request.acceptCompressed ? "gzip, deflate" : nullptr);
    m_curl->easy_setopt(m_handle, CURLOPT_PRIVATE, this);
    m_curl->easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuffer);
    m_curl->easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    m_curl->easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    m_curl->easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    m_curl->easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    prepare(m_request.url);
    noteActivity();
    m_watchdog.start(m_request.inactivityTimeout);
    if (m_request.deadline.count() > 0)
        m_deadlineTimer.start(m_request.deadline);
}

void HttpTransfer::prepare(const QString &url)
{
    m_url = url;
    m_skipBody = false;
    m_errorBuffer[0] = '\0';
    // Text typed into the filters may hold blanks: send it percent-encoded.
    const QByteArray encoded = QUrl(url).toEncoded();
    m_curl->easy_setopt(m_handle, CURLOPT_URL, encoded.constData());
    // The session drives everything from the event loop, so the first
    // bytes, and any failure, come later than this call.
    if (const QString refused = m_session->add(this, m_handle); !refused.isEmpty())
        QTimer::singleShot(0, this, [this, refused] { finish(false, refused); });
}

void HttpTransfer::abort()
{
    release();
}

void HttpTransfer::resume()
{
    if (!m_handle || !std::exchange(m_paused, false))
        return;
    noteActivity(); // waiting for our disk is no silence of the server
    m_curl->easy_pause(m_handle, CURLPAUSE_CONT);
}

void HttpTransfer::release()
{
    m_againTimer.stop();
    m_watchdog.stop();
    m_rateTimer.stop();
    m_deadlineTimer.stop();
    if (m_handle) {
        if (m_session) {
            m_session->remove(this, m_handle);
            m_session->returnHandle(m_handle);
        } else {
            m_curl->easy_cleanup(m_handle);
        }
        m_handle = nullptr;
    }
    if (m_headerList)
        m_curl->slist_free_all(m_headerList);
    m_headerList = nullptr;
}

size_t HttpTransfer::onHeader(char *data, size_t size, size_t count, void *transfer)
{
    auto *self = static_cast<HttpTransfer *>(transfer);
    const size_t n = size * count;
    self->bytesFlow();
    // Trailers come this way too, and libcurl keeps every line of them.
    self->m_headerBytes += qint64(n);
    if (self->m_headerBytes > MaxHeaderBytes) {
        self->m_refusal = QStringLiteral("The answer from %1 has more than %2 of headers")
                              .arg(self->host(), sizeText(MaxHeaderBytes));
        return 0;
    }
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        size_t end = n;
        // HTTP/2 has no reason phrase: curl makes "HTTP/2 404 " of it.
        while (end > 0 && (data[end - 1] == '\r' || data[end - 1] == '\n' || data[end - 1] == ' '))
            --end;
        self->m_statusLine = QString::fromLatin1(data, qsizetype(end));
        self->m_hasLocation = false;
        self->m_contentEncoding.clear();
        self->m_brokenLength.clear();
        self->m_retryAfter.clear();
    } else if (n > 12 && qstrnicmp(data, "retry-after:", 12) == 0) {
        self->m_retryAfter = QByteArray(data + 12, qsizetype(n - 12)).trimmed();
    } else if (n > 9 && qstrnicmp(data, "location:", 9) == 0) {
        self->m_hasLocation = true;
    } else if (n > 17 && qstrnicmp(data, "content-encoding:", 17) == 0) {
        self->m_contentEncoding = QByteArray(data + 17, qsizetype(n - 17)).trimmed().toLower();
    } else if (n > 15 && qstrnicmp(data, "content-length:", 15) == 0) {
        // curl takes a length past 2^63 for none and reads to the end.
        const QByteArray value = QByteArray(data + 15, qsizetype(n - 15)).trimmed();
        bool ok = false;
        if (value.toLongLong(&ok) < 0 || !ok)
            self->m_brokenLength = value.left(40);
    } else if ((n == 2 && data[0] == '\r') || (n == 1 && data[0] == '\n')) {
        self->headersDone();
    }
    return n;
}

void HttpTransfer::headersDone()
{
    long status = 0;
    m_curl->easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    m_status = int(status);
    if (m_status < 200)
        return; // an interim answer; the real one follows
    m_headersDone = true;
    // curl works out where a redirect leads only at the end; a Location
    // header is enough to know its body is not wanted.
    m_skipBody = m_request.followRedirects && isRedirect(m_status) && m_hasLocation;
    m_body.clear();
    m_bodyBytes = 0;
    curl_off_t length = -1;
    m_curl->easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    m_declaredLength = m_skipBody ? -1 : qint64(length);
    if (!m_skipBody && !m_sink && length > 0)
        m_body.reserve(qsizetype(std::min<qint64>(length, MaxReserve)));
}

size_t HttpTransfer::onBody(char *data, size_t size, size_t count, void *transfer)
{
    auto *self = static_cast<HttpTransfer *>(transfer);
    const size_t n = size * count;
    self->bytesFlow();
    if (self->refuseBody(qint64(n)))
        return 0;
    if (self->m_skipBody)
        return n;
    if (self->m_sink) {
        switch (self->m_sink(data, n)) {
        case Take::Taken: break;
        case Take::Pause: self->m_paused = true; return CURL_WRITEFUNC_PAUSE;
        case Take::Refuse: return 0;
        }
    } else {
        self->m_body.append(data, qsizetype(n));
    }
    self->m_bodyBytes += qint64(n);
    return n;
}

bool HttpTransfer::refuseBody(qint64 bytes)
{
    // The bound counts what curl hands us, after decompression, so a small
    // compressed bomb meets it too.
    const qint64 limit = m_request.maxBodyBytes;
    if (limit >= 0 && (m_skipBody ? m_received : m_bodyBytes) + bytes > limit) {
        m_refusal = QStringLiteral("The answer from %1 is larger than %2").arg(host(), sizeText(limit));
        return true;
    }
    m_received += bytes;
    return false;
}

void HttpTransfer::done(CURLcode code)
{
    if (!m_refusal.isEmpty())
        return finish(false, m_refusal);
    if (!m_brokenLength.isEmpty())
        return finish(false, QStringLiteral("The answer from %1 has a broken length (Content-Length: %2)")
                                 .arg(host(), QString::fromLatin1(m_brokenLength)));
    if (code == CURLE_BAD_CONTENT_ENCODING)
        return finish(false, QStringLiteral("Could not decode the answer from %1 (%2)")
                                 .arg(host(), QString::fromLatin1(m_contentEncoding)));
    if (code == CURLE_OK) {
        if (m_request.followRedirects && isRedirect(m_status)) {
            char *location = nullptr;
            m_curl->easy_getinfo(m_handle, CURLINFO_REDIRECT_URL, &location);
            if (!m_hasLocation)
                return finish(false, QStringLiteral("%1: a redirect without a Location").arg(m_statusLine));
            if (!location)
                return finish(false, QStringLiteral("%1: a redirect to an address that cannot be read").arg(m_statusLine));
            return follow(QString::fromUtf8(location));
        }
        return conclude(true, QString());
    }
    if (code == CURLE_WRITE_ERROR && m_sink)
        return finish(false, QStringLiteral("The answer could not be stored"));
    // curl says no more than that when a header line passes its own bound.
    if (code == CURLE_OUT_OF_MEMORY && !m_headersDone)
        return finish(false, QStringLiteral("The answer from %1 has a header line longer than %2")
                                 .arg(host(), sizeText(CURL_MAX_HTTP_HEADER)));

    QString message = m_errorBuffer[0] ? QString::fromLocal8Bit(m_errorBuffer)
                                       : QString::fromLatin1(m_curl->easy_strerror(code));
    long verifyResult = 0;
    m_curl->easy_getinfo(m_handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    if (const QString tls = tlsFailureText(host(), code, verifyResult, message); !tls.isEmpty())
        return finish(false, tls);
    long osError = 0;
    m_curl->easy_getinfo(m_handle, CURLINFO_OS_ERRNO, &osError);
    if (osError != 0) {
        const QString system = QString::fromLocal8Bit(std::strerror(int(osError)));
        if (!message.contains(system))
            message += QStringLiteral(" (%1)").arg(system);
    }
    conclude(false, message, isConnectionLoss(code));
}

void HttpTransfer::follow(const QString &target)
{
    const QUrl to(target);
    const bool downgrade = QUrl(m_url).scheme().toLower() == QLatin1String("https")
                           && to.scheme().toLower() != QLatin1String("https");
    if (downgrade)
        return finish(false, QStringLiteral("Refused a redirect from https to http (%1): the connection would not be secure")
                                 .arg(target));
    if (!isWebUrl(to)) {
        const QString scheme = to.scheme().toLower().left(20);
        return finish(false, QStringLiteral("Refused a redirect to %1: only http and https are followed")
                                 .arg(scheme.isEmpty() ? QStringLiteral("\"%1\"").arg(target.left(200)) : scheme));
    }
    if (m_redirects >= MaxRedirects)
        return finish(false, QStringLiteral("Too many redirects"));
    ++m_redirects;
    m_session->remove(this, m_handle);
    noteActivity();
    prepare(target);
}

void HttpTransfer::conclude(bool completed, const QString &error, bool connectionLost)
{
    if (m_request.retry && m_session) {
        if (completed && (m_status == 429 || m_status == 503)) {
            if (m_status == 429)
                m_session->pace(m_request.url);
            const int asked = Retry::secondsAsked(m_retryAfter, QDateTime::currentDateTimeUtc());
            if (asked > Retry::MaxWaitSeconds)
                return finish(false, QStringLiteral("%1; the site asks to wait too long (%2 s)")
                                         .arg(m_statusLine, asked == std::numeric_limits<int>::max()
                                                                ? QString::fromLatin1(m_retryAfter.left(24))
                                                                : QString::number(asked)));
            if (m_busyRetries < Retry::MaxBusyRetries) {
                const int seconds = asked >= 0 ? asked : Retry::BusyBackoffSeconds[m_busyRetries];
                ++m_busyRetries;
                emit m_session->waitingForBusySite(host(), seconds);
                return tryAgain(seconds);
            }
        } else if (!completed && connectionLost && !m_droppedOnce) {
            m_droppedOnce = true;
            return tryAgain(Retry::DropRetrySeconds);
        }
    }
    finish(completed, error);
}

void HttpTransfer::tryAgain(int seconds)
{
    release();
    emit retrying();
    m_againTimer.start(m_session->retryTiming().second * seconds);
}

void HttpTransfer::finish(bool completed, const QString &error)
{
    m_completed = completed;
    m_error = error;
    if (m_handle) {
        char *type = nullptr;
        m_curl->easy_getinfo(m_handle, CURLINFO_CONTENT_TYPE, &type);
        m_contentType = type ? QByteArray(type) : QByteArray();
        char *location = nullptr;
        m_curl->easy_getinfo(m_handle, CURLINFO_REDIRECT_URL, &location);
        m_redirectUrl = location ? QString::fromUtf8(location) : QString();
    }
    release();
    emit finished();
}

void HttpTransfer::bytesFlow()
{
    noteActivity();
    // Silence is the watchdog's to judge, so the rate counts from the
    // first byte: a silent answer always gets its one more try.
    if (m_request.minBytesPerWindow > 0 && !m_rateTimer.isActive())
        m_rateTimer.start(m_request.rateWindow);
}

void HttpTransfer::checkRate()
{
    const qint64 inWindow = m_received - std::exchange(m_receivedAtWindow, m_received);
    // Waiting for our own disk is not the server being slow.
    if (m_paused || inWindow >= m_request.minBytesPerWindow)
        return;
    const double seconds = duration<double>(m_request.rateWindow).count();
    finish(false, QStringLiteral("%1 is too slow: %2 bytes in %3 s").arg(host()).arg(inWindow).arg(seconds));
}

void HttpTransfer::checkActivity()
{
    if (m_paused)
        noteActivity();
    const auto silent = duration_cast<milliseconds>(steady_clock::now() - m_lastActivity);
    if (silent < m_request.inactivityTimeout) {
        m_watchdog.start(m_request.inactivityTimeout - silent);
        return;
    }
    const double seconds = duration<double>(m_request.inactivityTimeout).count();
    conclude(false, QStringLiteral("Timed out: no answer from %1 for %2 s").arg(host()).arg(seconds), true);
}
