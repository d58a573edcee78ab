#include "page_browser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "drop_reply.h"
#include "error.h"
#include "followed_get.h"
#include "listing_client.h"
#include "reply_watchdog.h"

PageBrowser::PageBrowser(QNetworkAccessManager *manager, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_timeout(timeout)
{
}

PageBrowser::~PageBrowser()
{
    cancel();
}

void PageBrowser::cancel()
{
    dropReply(m_reply, this);
}

void PageBrowser::navigate(const QString &url)
{
    const QUrl address(url);
    if (!isWebUrl(address))
        throw Error(QStringLiteral("Cannot open %1").arg(url));
    cancel();
    m_reply = followedGet(m_manager, address);
    m_watchdog = new ReplyWatchdog(m_reply, m_timeout);
    connect(m_reply, &QNetworkReply::finished, this, &PageBrowser::onFinished);
}

const HtmlDocument &PageBrowser::document() const
{
    if (!m_document)
        throw Error(QStringLiteral("No document has been loaded"));
    return *m_document;
}

void PageBrowser::onFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();

    const QString requested = reply->request().url().toString();
    m_locationUrl = reply->url().toString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_loadError.clear();

    if (m_watchdog->timedOut()) {
        m_loadError = m_watchdog->timeoutMessage();
    } else if (reply->error() == QNetworkReply::TooManyRedirectsError) {
        m_loadError = QStringLiteral("Too many redirects");
    } else if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        m_loadError = statusLine(reply); // the site's error page is still shown
    } else if (reply->error() != QNetworkReply::NoError || !status.isValid()) {
        m_loadError = reply->errorString();
    }

    // An answer is shown as it came, the site's error page included; a page
    // that never answered, or was cut off by us, shows nothing.
    if (status.isValid() && !m_watchdog->timedOut()
        && reply->error() != QNetworkReply::TooManyRedirectsError) {
        const QString html = decodeBody(reply->readAll(), reply->rawHeader("Content-Type"));
        m_document = HtmlDocument::parse(html, reply->url());
    } else {
        m_document = HtmlDocument();
    }
    emit documentComplete(requested);
}
