/*
 * Fetches a listing page and hands back its decoded text or an error. The client makes one
 * self-deleting fetch object per address; the fetch owns a transfer, and the transfer's end leads
 * either to a second request on https or to the result. The session is shared by the fetches of a
 * client and must outlive them.
 */
#include "search/listing_client.h"

#include <QUrl>

#include "net/charset.h"
#include "net/http_transfer.h"
#include "search/site_bounds.h"

namespace {

// The same address on https: only the scheme, and with it maybe the port,
// differs. A site that moved to https is reached this way; it changes
// nothing but the transport's security.
bool isHttpsUpgrade(const QUrl &from, const QUrl &to)
{
    return from.scheme().toLower() == QLatin1String("http") && to.scheme().toLower() == QLatin1String("https")
        && to.isValid() && !to.host().isEmpty() && to.userInfo().isEmpty() && !to.hasFragment()
        && from.host().compare(to.host(), Qt::CaseInsensitive) == 0
        && from.path(QUrl::FullyEncoded) == to.path(QUrl::FullyEncoded)
        && from.query(QUrl::FullyEncoded) == to.query(QUrl::FullyEncoded);
}

} // namespace

ListingFetch::ListingFetch(HttpSession *session, const QString &url, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_timeout(timeout)
{
    // The request starts during construction, so a caller connects to finished with the transfer
    // already under way.
    request(url);
}

ListingFetch::~ListingFetch() = default;

void ListingFetch::request(const QString &url)
{
    // Kept for each request, so after an upgrade the result reports the https address and the
    // collector can notice the move.
    m_url = url;
    HttpRequest request;
    request.url = url;
    request.headers = {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                       "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
    request.inactivityTimeout = m_timeout;
    request.maxBodyBytes = SiteBounds::MaxPageBytes;
    request.minBytesPerWindow = SiteBounds::MinBytesPerMinute;
    request.deadline = SiteBounds::PageDeadline;
    request.retry = true;
    m_transfer = new HttpTransfer(m_session, request, this);
    connect(m_transfer, &HttpTransfer::finished, this, &ListingFetch::onFinished);
    m_transfer->start();
}

void ListingFetch::abort()
{
    m_transfer->abort();
    deleteLater();
}

void ListingFetch::onFinished(const HttpAnswer &answer)
{
    if (answer.completed && answer.isRedirect() && !m_upgraded
        && isHttpsUpgrade(QUrl(m_url), QUrl(answer.redirectUrl))) {
        // Set before the second request, so another redirect falls through to the error path and
        // cannot loop.
        m_upgraded = true;
        const QString target = answer.redirectUrl;
        // The transfer is still emitting the signal that called this, so its deletion waits for
        // the event loop.
        m_transfer->deleteLater();
        return request(target);
    }
    // Deletion is deferred too, which keeps the members and the emit below valid.
    deleteLater();
    ListingResult result;
    result.url = m_url;
    result.error = answer.failure();
    if (result.error.isEmpty())
        result.body = decodeBody(answer.body, answer.contentType);
    emit finished(result);
}

ListingClient::ListingClient(HttpSession *session, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_timeout(timeout)
{
}

ListingFetch *ListingClient::get(const QString &url)
{
    return new ListingFetch(m_session, url, m_timeout, this);
}
