// What an attempt receives: header and body lines from libcurl, checked
// against the request's bounds as they come, and the clocks that judge
// silence and slowness.
#include "net/http_exchange.h"

#include <cstring>

#include "net/curl_library.h"

using namespace std::chrono;

namespace {

// Enough for an ordinary page at once; a hostile length reserves no more.
constexpr qint64 MaxReserve = 8 << 20;

QByteArray valueOf(const char *data, size_t n, size_t nameLength)
{
    return QByteArray(data + nameLength, qsizetype(n - nameLength)).trimmed();
}

} // namespace

size_t HttpSession::Exchange::onHeader(char *data, size_t size, size_t count, void *exchange)
{
    auto *self = static_cast<Exchange *>(exchange);
    const size_t n = size * count;
    self->bytesFlow();
    // Trailers come this way too, and libcurl keeps every line of them.
    Attempt &a = self->m_attempt;
    a.headerBytes += qint64(n);
    if (a.headerBytes > HttpTransfer::MaxHeaderBytes) {
        a.refusal = QStringLiteral("The answer from %1 has more than %2 of headers")
                        .arg(self->host(), sizeText(HttpTransfer::MaxHeaderBytes));
        return 0;
    }
    self->readHeaderLine(data, n);
    return n;
}

void HttpSession::Exchange::readHeaderLine(const char *data, size_t n)
{
    Attempt &a = m_attempt;
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        size_t end = n;
        // HTTP/2 has no reason phrase: curl makes "HTTP/2 404 " of it.
        while (end > 0 && (data[end - 1] == '\r' || data[end - 1] == '\n' || data[end - 1] == ' '))
            --end;
        a.answer.statusLine = QString::fromLatin1(data, qsizetype(end));
        a.hasLocation = false;
        a.location.clear();
        a.answer.contentEncoding.clear();
        a.brokenLength.clear();
        a.chunked = false;
        a.via = false;
        a.proxyError = false;
        a.retryAfter.clear();
    } else if (n > 12 && qstrnicmp(data, "retry-after:", 12) == 0) {
        a.retryAfter = valueOf(data, n, 12);
    } else if (n > 9 && qstrnicmp(data, "location:", 9) == 0) {
        a.hasLocation = true;
        a.location = valueOf(data, n, 9);
    } else if (n > 4 && qstrnicmp(data, "via:", 4) == 0) {
        a.via = true;
    } else if ((n > 14 && qstrnicmp(data, "x-squid-error:", 14) == 0)
               || (n > 13 && qstrnicmp(data, "proxy-status:", 13) == 0 && valueOf(data, n, 13).contains("error="))) {
        a.proxyError = true;
    } else if (n > 11 && qstrnicmp(data, "set-cookie:", 11) == 0) {
        m_session.m_cookiesSet = true; // the store is bounded once the transfer ends
    } else if (n > 18 && qstrnicmp(data, "transfer-encoding:", 18) == 0) {
        a.chunked = valueOf(data, n, 18).toLower().contains("chunked");
    } else if (n > 17 && qstrnicmp(data, "content-encoding:", 17) == 0) {
        a.answer.contentEncoding = valueOf(data, n, 17).toLower();
    } else if (n > 15 && qstrnicmp(data, "content-length:", 15) == 0) {
        // curl takes a length past 2^63 for none and reads to the end.
        const QByteArray value = valueOf(data, n, 15);
        bool ok = false;
        if (value.toLongLong(&ok) < 0 || !ok)
            a.brokenLength = value.left(40);
    } else if ((n == 2 && data[0] == '\r') || (n == 1 && data[0] == '\n')) {
        headersDone();
    }
}

void HttpSession::Exchange::headersDone()
{
    Attempt &a = m_attempt;
    long status = 0;
    m_curl->easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    a.answer.status = int(status);
    if (a.answer.status < 200)
        return; // an interim answer; the real one follows
    a.headersDone = true;
    // curl works out where a redirect leads only at the end; a Location
    // header is enough to know its body is not wanted.
    a.skipBody = request().followRedirects && a.answer.isRedirect() && a.hasLocation;
    a.answer.body.clear();
    a.answer.bodyBytes = 0;
    curl_off_t length = -1;
    m_curl->easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    a.answer.declaredLength = a.skipBody ? -1 : qint64(length);
    // HTTP/2 and later frame every body; HTTP/1 says its length or chunks it.
    a.answer.endedByClose =
        !a.skipBody && length < 0 && !a.chunked && a.answer.statusLine.startsWith(QLatin1String("HTTP/1."));
    if (!a.skipBody && !m_transfer.bodySink() && length > 0)
        a.answer.body.reserve(qsizetype(std::min<qint64>(length, MaxReserve)));
}

size_t HttpSession::Exchange::onBody(char *data, size_t size, size_t count, void *exchange)
{
    auto *self = static_cast<Exchange *>(exchange);
    Attempt &a = self->m_attempt;
    const size_t n = size * count;
    // Held back, curl hands the same bytes again on resume().
    if (self->holdBack(qint64(n))) {
        a.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    self->bytesFlow();
    if (self->refuseBody(qint64(n)))
        return 0;
    if (a.skipBody)
        return n;
    if (const HttpTransfer::BodySink &sink = self->m_transfer.bodySink()) {
        switch (sink(data, n)) {
        case HttpTransfer::Take::Taken:
            break;
        case HttpTransfer::Take::Pause:
            a.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        case HttpTransfer::Take::Refuse:
            return 0;
        }
    } else {
        a.answer.body.append(data, qsizetype(n));
    }
    a.answer.bodyBytes += qint64(n);
    return n;
}

bool HttpSession::Exchange::holdBack(qint64 bytes)
{
    if (m_session.m_held) {
        // Goes on at release(): what the program shows cannot keep up.
        m_session.m_heldTransfers.push_back(&m_transfer);
        return true;
    }
    const qint64 rate = m_session.m_maxReceiveRate;
    if (rate <= 0)
        return false;
    Attempt &a = m_attempt;
    const auto now = steady_clock::now();
    if (a.letThrough == 0)
        a.firstBodyByte = now;
    // A tenth of a second's worth may come at once, as curl's own pieces do.
    const double allowed = double(rate) * duration<double>(now - a.firstBodyByte).count() + double(rate) / 10;
    if (a.letThrough == 0 || double(a.letThrough + bytes) <= allowed) {
        a.letThrough += bytes;
        return false;
    }
    const double early = (double(a.letThrough + bytes) - allowed) / double(rate);
    m_capTimer.start(std::max<milliseconds>(milliseconds(qint64(early * 1000)) + milliseconds(1), milliseconds(1)));
    return true;
}

bool HttpSession::Exchange::refuseBody(qint64 bytes)
{
    Attempt &a = m_attempt;
    // The bound counts what curl hands us, after decompression, so a small
    // compressed bomb meets it too.
    const qint64 limit = request().maxBodyBytes;
    if (limit >= 0 && (a.skipBody ? a.received : a.answer.bodyBytes) + bytes > limit) {
        a.refusal = QStringLiteral("The answer from %1 is larger than %2").arg(host(), sizeText(limit));
        return true;
    }
    a.received += bytes;
    return false;
}

void HttpSession::Exchange::bytesFlow()
{
    noteActivity();
    // Silence is the watchdog's to judge, so the rate counts from the
    // first byte: a silent answer always gets its one more try.
    if (request().minBytesPerWindow > 0 && !m_rateTimer.isActive())
        m_rateTimer.start(request().rateWindow);
}

void HttpSession::Exchange::checkRate()
{
    Attempt &a = m_attempt;
    const qint64 inWindow = a.received - std::exchange(a.receivedAtWindow, a.received);
    // Our own cap on the rate is not the server being slow either.
    qint64 needed = request().minBytesPerWindow;
    if (m_session.m_maxReceiveRate > 0)
        needed =
            std::min(needed, m_session.m_maxReceiveRate * duration_cast<seconds>(request().rateWindow).count() / 2);
    // Waiting for our own disk is not the server being slow.
    if (a.paused || inWindow >= needed)
        return;
    const double seconds = duration<double>(request().rateWindow).count();
    fail(ErrorKind::Timeout, QStringLiteral("%1 is too slow: %2 bytes in %3 s").arg(host()).arg(inWindow).arg(seconds));
}

void HttpSession::Exchange::checkActivity()
{
    if (m_attempt.paused)
        noteActivity();
    const auto silent = duration_cast<milliseconds>(steady_clock::now() - m_lastActivity);
    if (silent < request().inactivityTimeout) {
        m_watchdog.start(request().inactivityTimeout - silent);
        return;
    }
    const double seconds = duration<double>(request().inactivityTimeout).count();
    settle(false, QStringLiteral("Timed out: no answer from %1 for %2 s").arg(host()).arg(seconds), true,
           ErrorKind::Timeout);
}
