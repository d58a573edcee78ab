/*
 * Drives one request from its first attempt to the answer the session delivers. Each attempt takes
 * an easy handle, sets it up and adds it to the session's multi handle; curl's result comes back
 * through endAttempt(), which sorts it into a refusal, a redirect to follow or an outcome for
 * settle(). There the retry policy may start a wait that leads to a new attempt; otherwise
 * finish() hands the answer over. The current attempt's state sits in m_attempt and is replaced at
 * each new one, while the retry policy's state lasts for the whole request. Giving up a handle
 * also stops all the timers, so a timer meant to outlive the handle must be started afterwards.
 */
#include "net/http_exchange.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QUrl>

#include "common/shown_text.h"
#include "net/browser_url.h"
#include "net/curl_debug.h"
#include "net/curl_failure.h"
#include "net/curl_library.h"
#include "net/net_log.h"
#include "net/proxy_environment.h"

using namespace std::chrono;

namespace {

// The connection failed, not the answer: worth one more try.
bool isConnectionLoss(CURLcode code)
{
    // Only the retry policy uses the result, by way of settle(). A code not listed, a failed
    // certificate check for one, is passed on as no connection loss.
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

qint64 millisecondsSince(steady_clock::time_point start)
{
    return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// An "@" in the authority, however curl would read the rest.
bool hasUserInfo(const QString &url)
{
    const qsizetype start = url.indexOf(QLatin1String("//"));
    if (start < 0)
        return false;
    qsizetype end = start + 2;
    while (end < url.size() && url.at(end) != u'/' && url.at(end) != u'?' && url.at(end) != u'#'
           && url.at(end) != u'\\')
        ++end;
    return url.mid(start + 2, end - start - 2).contains(u'@');
}

// A Location header as browsers read it: UTF-8 where it is, else bytes.
QString locationText(const QByteArray &value)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: only the conversion to QString runs it, so hasError() means
    // something only once text exists.
    const QString text = utf8(value);
    return utf8.hasError() ? QString::fromLatin1(value) : text;
}

} // namespace

HttpSession::Exchange::Exchange(HttpSession &session, HttpTransfer &transfer)
    : m_session(session)
    , m_transfer(transfer)
    , m_retry(session.retryLimits())
{
    // host() reads this address, so it must be set even before the first attempt, while the
    // exchange may still wait for its host's pace.
    m_attempt.answer.url = request().url;
    m_watchdog.setSingleShot(true);
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] { checkActivity(); });
    // Not single-shot, unlike the others: it fires once per rate window until releaseHandle()
    // stops it.
    QObject::connect(&m_rateTimer, &QTimer::timeout, [this] { checkRate(); });
    m_deadlineTimer.setSingleShot(true);
    // The deadline bounds one attempt, redirects included, and ends the request through fail(),
    // without asking the retry policy. Silence, by contrast, goes through settle() and may be
    // tried again.
    QObject::connect(&m_deadlineTimer, &QTimer::timeout, [this] {
        const double seconds = duration<double>(request().deadline).count();
        fail(ErrorKind::Timeout, QStringLiteral("%1 did not finish answering within %2 s").arg(host()).arg(seconds));
    });
    m_againTimer.setSingleShot(true);
    // A wait the site asked for is never cut short: a coarse timer may
    // fire 5% early.
    m_againTimer.setTimerType(Qt::PreciseTimer);
    // Through schedule() and not straight to beginAttempt(), so that a retry also keeps to the
    // pace set for its host.
    QObject::connect(&m_againTimer, &QTimer::timeout, [this] { m_session.schedule(this); });
    m_capTimer.setSingleShot(true);
    QObject::connect(&m_capTimer, &QTimer::timeout, [this] { resume(); });
    m_failTimer.setSingleShot(true);
    QObject::connect(&m_failTimer, &QTimer::timeout, [this] { fail(ErrorKind::Connection, m_failLater); });
    // finish() measures from here when no handle could be had and beginAttempt() never sets its
    // own start.
    m_attemptStart = steady_clock::now();
}

HttpSession::Exchange::~Exchange()
{
    // Often stopped already, as discard() does it first. A second run finds no handle and no
    // header list, and does no harm.
    stop();
}

void HttpSession::Exchange::stop()
{
    releaseHandle();
}

void HttpSession::Exchange::resume()
{
    // The flag is cleared before curl is told to go on: easy_pause() may call onBody() before it
    // returns, and that may pause again. Clearing it afterwards would lose the new pause, and the
    // next resume() would do nothing.
    if (!m_handle || !std::exchange(m_attempt.paused, false))
        return;
    noteActivity(); // waiting for our disk is no silence of the server
    m_curl->easy_pause(m_handle, CURLPAUSE_CONT);
}

void HttpSession::Exchange::failSoon(const QString &why)
{
    // Failing at once could run the owner's code while schedule() or startPaced() is still at work
    // on the same queues. A timer of zero puts it off to the event loop, and releaseHandle()
    // cancels it if the exchange is stopped first.
    m_failLater = why;
    m_failTimer.start(0);
}

void HttpSession::Exchange::beginAttempt()
{
    // Must come before m_attempt is replaced: a handle still in use would write into its error
    // buffer.
    releaseHandle();
    m_attempt = Attempt();
    m_attempt.answer.url = request().url;
    m_transfer.attemptStarted(&m_attempt.answer);

    m_handle = m_session.takeHandle();
    // m_curl may still be null here. finish() and releaseHandle() use it only when there is a
    // handle or a header list, so this path can end normally.
    if (!m_handle) {
        const QString why = CurlLibrary::error();
        return failSoon(why.isEmpty() ? QStringLiteral("libcurl could not be set up") : why);
    }
    // Counted from here: loading libcurl for the first request is no part
    // of the pacing.
    m_session.started(request().url);
    m_attemptStart = steady_clock::now();
    m_curl = CurlLibrary::get();
    // curl copies each line but not the list: the handle only points to it, so it is kept until
    // releaseHandle() has taken the handle off the multi handle.
    for (const QByteArray &header : std::as_const(request().headers))
        m_headerList = m_curl->slist_append(m_headerList, header.constData());
    m_curl->easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headerList);
    // A null pointer asks for no compression and also turns curl's decoding off, so the body then
    // arrives just as it was sent.
    m_curl->easy_setopt(m_handle, CURLOPT_ACCEPT_ENCODING, request().acceptCompressed ? "gzip, deflate" : nullptr);
    // drainMessages() reads this pointer back to find the exchange whose transfer ended.
    m_curl->easy_setopt(m_handle, CURLOPT_PRIVATE, this);
    m_curl->easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_attempt.errorBuffer);
    m_curl->easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    m_curl->easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    m_curl->easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    m_curl->easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    if (lcCurl().isDebugEnabled()) {
        m_curl->easy_setopt(m_handle, CURLOPT_DEBUGFUNCTION, &curlDebugToLog);
        m_curl->easy_setopt(m_handle, CURLOPT_VERBOSE, 1L);
    }
    // Adds the handle to the multi handle, so every option must be set by now.
    requestUrl(request().url);
    noteActivity();
    // The watchdog is not restarted for each piece of data; checkActivity() works out what is
    // left. With a timeout of 30 s and the last bytes at 20 s, it fires at 30 s, finds 10 s of
    // silence and starts again for 20 s.
    m_watchdog.start(request().inactivityTimeout);
    if (request().deadline.count() > 0)
        m_deadlineTimer.start(request().deadline);
}

void HttpSession::Exchange::requestUrl(const QString &url)
{
    // Only what belongs to a single hop is reset. The header bytes and the redirect count go on,
    // so their bounds hold for the whole chain and not for each address anew.
    m_attempt.answer.url = url;
    m_attempt.skipBody = false;
    m_attempt.location.clear();
    m_attempt.errorBuffer[0] = '\0';
    const QUrl parsed(url);
    // Either test is enough. A needless mark only costs a handle that could have been reused, and
    // the mark stays through later redirects until the handle is given back.
    if (!parsed.userInfo().isEmpty() || hasUserInfo(url))
        m_handleHadCredentials = true;
    // Text typed into the filters may hold blanks: send it percent-encoded.
    // An address as a browser writes it (from a page, or a redirect we
    // resolved) is sent as it is: encoding it again would turn its
    // escapes into others.
    const bool asWritten = url != request().url || request().urlAsWritten;
    const QByteArray encoded = asWritten ? url.toUtf8() : parsed.toEncoded();
    m_curl->easy_setopt(m_handle, CURLOPT_URL, encoded.constData());
    // The session drives everything from the event loop, so the first
    // bytes, and any failure, come later than this call.
    if (const QString refused = m_session.add(m_handle); !refused.isEmpty())
        failSoon(refused);
}

void HttpSession::Exchange::releaseHandle()
{
    // This also cancels a failure put off by failSoon() and a retry being waited for.
    m_failTimer.stop();
    m_againTimer.stop();
    m_capTimer.stop();
    m_watchdog.stop();
    m_rateTimer.stop();
    m_deadlineTimer.stop();
    if (m_handle) {
        // Off the multi handle first: returnHandle() may clean the handle up or reset it for
        // another request.
        m_session.remove(m_handle);
        m_session.returnHandle(m_handle, std::exchange(m_handleHadCredentials, false));
        m_handle = nullptr;
    }
    if (m_headerList)
        m_curl->slist_free_all(m_headerList);
    m_headerList = nullptr;
}

void HttpSession::Exchange::endAttempt(CURLcode code)
{
    const Attempt &a = m_attempt;
    // Checked first because a callback that returns 0 makes curl report a write error, which would
    // otherwise pass for a disk failure below. The refusals from here to the redirect go to
    // fail(), so they are not tried again.
    if (!a.refusal.isEmpty())
        return fail(ErrorKind::Bound, a.refusal);
    // Judged whatever the code says, since curl may read such an answer to its end and report
    // success.
    if (!a.brokenLength.isEmpty())
        return fail(ErrorKind::Refused,
                    QStringLiteral("The answer from %1 has a broken length (Content-Length: %2)")
                        .arg(host(), QString::fromLatin1(a.brokenLength)));
    if (code == CURLE_BAD_CONTENT_ENCODING)
        return fail(ErrorKind::Refused,
                    QStringLiteral("Could not decode the answer from %1 (%2)")
                        .arg(host(), QString::fromLatin1(a.answer.contentEncoding)));
    // A proxy's own error is no busy site to wait for, nor the site's word.
    if (const QString proxy = proxyOwnAnswer(code); !proxy.isEmpty())
        return fail(ErrorKind::Proxy, proxy);
    if (code == CURLE_OK) {
        // A redirect the caller does not want followed counts as a complete answer; finish() works
        // out where it leads.
        if (!request().followRedirects || !a.answer.isRedirect())
            return settle(true, QString());
        if (!a.hasLocation)
            return fail(ErrorKind::Refused,
                        QStringLiteral("%1: a redirect without a Location").arg(a.answer.statusLine));
        return followRedirect(locationText(a.location));
    }
    // What remains here is a sink that refused the data, as our own bounds were dealt with above.
    if (code == CURLE_WRITE_ERROR && m_transfer.bodySink())
        return fail(ErrorKind::Disk, QStringLiteral("The answer could not be stored"));
    // curl says no more than that when a header line passes its own bound.
    if (code == CURLE_OUT_OF_MEMORY && !a.headersDone)
        return fail(ErrorKind::Bound,
                    QStringLiteral("The answer from %1 has a header line longer than %2")
                        .arg(host(), sizeText(CURL_MAX_HTTP_HEADER)));

    // requestUrl() blanks the buffer for each address, so an empty one means curl gave no details
    // for this hop.
    const QString message =
        a.errorBuffer[0] ? QString::fromLocal8Bit(a.errorBuffer) : QString::fromLatin1(m_curl->easy_strerror(code));
    long verifyResult = 0;
    long osError = 0;
    // Both values are read from the handle, so they must be fetched before settle() gives it back.
    m_curl->easy_getinfo(m_handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    m_curl->easy_getinfo(m_handle, CURLINFO_OS_ERRNO, &osError);
    const QString tls = tlsFailureText(host(), code, verifyResult, message);
    const ErrorKind kind = !tls.isEmpty()  ? ErrorKind::Tls
        : code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout
                                           : ErrorKind::Connection;
    settle(false, curlFailureText(host(), code, verifyResult, osError, message), isConnectionLoss(code), kind);
}

QString HttpSession::Exchange::proxyOwnAnswer(CURLcode code) const
{
    const Attempt &a = m_attempt;
    long connectCode = 0;
    if (code != CURLE_OK) {
        m_curl->easy_getinfo(m_handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        // 0 means that no CONNECT was answered, and a 2xx that the tunnel stood; either way the
        // failure came from elsewhere. A 407 goes on to be reported as the proxy's refusal.
        if (connectCode < 300)
            return QString();
    } else {
        // A proxy must name itself in Via on every answer it passes on; an
        // error answer without one, or one that says so, is the proxy's own.
        const int status = a.answer.status;
        const bool proxyStatus =
            status == 403 || status == 407 || status == 500 || status == 502 || status == 503 || status == 504;
        // A 503 without Via goes on as the proxy's, a 503 with Via is the site's, and so is a 404
        // either way. An explicit proxy error outweighs both tests.
        if (!a.proxyError && (a.via || !proxyStatus))
            return QString();
    }
    // The session's own proxy comes before the environment's. With neither, the site was reached
    // directly and a 503 without Via is its own.
    const QString proxy = m_session.proxy().isEmpty() ? proxyFor(QUrl(a.answer.url)) : m_session.proxy();
    if (proxy.isEmpty())
        return QString();
    if (code != CURLE_OK)
        return QStringLiteral("The proxy %1 would not connect to %2: it answered %3")
            .arg(withoutUserInfo(proxy), host(), QString::number(connectCode));
    return QStringLiteral("The proxy %1 answered for %2: %3").arg(withoutUserInfo(proxy), host(), a.answer.statusLine);
}

void HttpSession::Exchange::followRedirect(const QString &location)
{
    // Resolved as a browser resolves it, against the address that answered.
    const BrowserUrl::Result base = BrowserUrl::parse(m_attempt.answer.url);
    const BrowserUrl::Result to = BrowserUrl::parse(location, base.url ? &*base.url : nullptr);
    const QString shown = shownText(location.left(200));
    if (to.outcome == BrowserUrl::Outcome::Failure)
        return fail(ErrorKind::Refused,
                    QStringLiteral("%1: a redirect to an address that cannot be read (\"%2\")")
                        .arg(m_attempt.answer.statusLine, shown));
    if (to.outcome == BrowserUrl::Outcome::OtherScheme) {
        const QString scheme = QUrl(to.cleaned).scheme().toLower().left(20);
        return fail(ErrorKind::Refused,
                    QStringLiteral("Refused a redirect to %1: only http and https are followed")
                        .arg(scheme.isEmpty() ? QStringLiteral("\"%1\"").arg(shown) : scheme));
    }
    // From here on to.url is used without a test, so the two refusals above must come first.
    const QString target = to.url->href();
    if (base.url && base.url->scheme() == QLatin1String("https") && to.url->scheme() != QLatin1String("https"))
        return fail(ErrorKind::Refused,
                    QStringLiteral("Refused a redirect from https to http (%1): the connection would not be secure")
                        .arg(withoutUserInfo(target)));
    // Tested before counting, so exactly MaxRedirects are followed: were it 3, the count would be
    // 0, 1 and 2 for those let through, and the fourth redirect would be refused.
    if (m_attempt.redirects >= MaxRedirects)
        return fail(ErrorKind::Refused, QStringLiteral("Too many redirects"));
    ++m_attempt.redirects;
    qCDebug(lcNet).noquote() << QStringLiteral("GET %1: %2, redirected to %3")
                                    .arg(withoutUserInfo(m_attempt.answer.url), m_attempt.answer.statusLine,
                                         withoutUserInfo(target));
    // The handle is kept with its options and headers, but must leave the multi handle, which
    // takes no handle twice. The deadline keeps running, while noteActivity() gives the new
    // address a full inactivity timeout.
    m_session.remove(m_handle);
    noteActivity();
    requestUrl(target);
}

void HttpSession::Exchange::settle(bool completed, const QString &error, bool connectionLost, ErrorKind kind)
{
    if (request().retry) {
        const Attempt &a = m_attempt;
        // Told before any retry is scheduled, so that a 429 already paces the host when schedule()
        // asks. The address is the one first requested, not a redirect's target, as schedule()
        // looks up that host too.
        if (completed)
            m_session.answered(request().url, a.answer.status);
        const RetryPolicy::Decision decision =
            m_retry.next({completed, a.answer.status, a.answer.statusLine, a.retryAfter, connectionLost},
                         QDateTime::currentDateTimeUtc());
        switch (decision.action) {
        case RetryPolicy::Decision::Action::GiveUp:
            // An answer that came but kept asking us to wait is a busy site; without an answer the
            // kind of the failure stands.
            return fail(completed ? ErrorKind::Busy : kind, decision.error);
        case RetryPolicy::Decision::Action::Wait:
            qCDebug(lcNet).noquote() << QStringLiteral("GET %1: %2; asking again in %3 s")
                                            .arg(withoutUserInfo(a.answer.url), completed ? a.answer.statusLine : error,
                                                 QString::number(decision.seconds));
            if (completed)
                emit m_session.waitingForBusySite(a.answer.host(), decision.seconds);
            // Must precede the start of m_againTimer, which it would stop. It also frees the
            // handle for other requests during the wait.
            releaseHandle();
            emit m_transfer.retrying();
            // The wait is counted in the session's own second: were that 10 ms, a decision of 5
            // would wait 50 ms.
            return m_againTimer.start(m_session.retryTiming().second * decision.seconds);
        case RetryPolicy::Decision::Action::Finish:
            break;
        }
    }
    if (!completed)
        return fail(kind, error);
    finish(completed, error);
}

void HttpSession::Exchange::fail(ErrorKind kind, const QString &error)
{
    m_attempt.answer.errorKind = kind;
    finish(false, error);
}

void HttpSession::Exchange::finish(bool completed, const QString &error)
{
    // A copy, as the owner may delete the session while the answer is being delivered, and
    // m_attempt would go with it.
    HttpAnswer answer = m_attempt.answer;
    answer.completed = completed;
    answer.error = error;
    if (m_handle) {
        // The text belongs to the handle, so it is copied before releaseHandle().
        char *type = nullptr;
        m_curl->easy_getinfo(m_handle, CURLINFO_CONTENT_TYPE, &type);
        answer.contentType = type ? QByteArray(type) : QByteArray();
        // Where a redirect not followed leads, as a browser would resolve it.
        if (answer.isRedirect() && m_attempt.hasLocation) {
            const BrowserUrl::Result base = BrowserUrl::parse(answer.url);
            const BrowserUrl::Result to =
                BrowserUrl::parse(locationText(m_attempt.location), base.url ? &*base.url : nullptr);
            answer.redirectUrl = to.url ? to.url->href() : QString();
        }
    }
    releaseHandle();
    if (lcNet().isDebugEnabled()) {
        // Covers the last attempt only, not earlier ones or the waits between them.
        const qint64 ms = millisecondsSince(m_attemptStart);
        const QString url = withoutUserInfo(answer.url);
        if (completed)
            qCDebug(lcNet).noquote() << QStringLiteral("GET %1: %2, %3 bytes, %4 ms")
                                            .arg(url, answer.statusLine, QString::number(m_attempt.received),
                                                 QString::number(ms));
        else
            qCDebug(lcNet).noquote()
                << QStringLiteral("GET %1: failed after %2 ms: %3").arg(url, QString::number(ms), error);
    }
    // Must stay the last step: the owner may start, abort or delete transfers in here, and even
    // the session. Callers of finish() and fail() likewise touch no member afterwards.
    m_session.finished(this, answer);
}
