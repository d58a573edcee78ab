#include "page_browser.h"

#include <QUrl>

#include "error.h"
#include "http_transfer.h"
#include "listing_client.h"

PageBrowser::PageBrowser(HttpSession *session, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_timeout(timeout)
{
}

PageBrowser::~PageBrowser()
{
    cancel();
}

void PageBrowser::cancel()
{
    delete m_transfer;
    m_transfer = nullptr;
}

void PageBrowser::navigate(const QString &url)
{
    if (!isWebUrl(QUrl(url)))
        throw Error(QStringLiteral("Cannot open %1").arg(url));
    cancel();
    HttpRequest request;
    request.url = url;
    request.headers = {"User-Agent: Mozilla/5.0 (compatible; murovia-downloader)"};
    request.followRedirects = true;
    request.inactivityTimeout = m_timeout;
    request.maxBodyBytes = HttpBounds::MaxPageBytes;
    request.minBytesPerWindow = HttpBounds::MinBytesPerMinute;
    request.deadline = HttpBounds::PageDeadline;
    m_requestedUrl = url;
    m_transfer = new HttpTransfer(m_session, request, this);
    connect(m_transfer, &HttpTransfer::finished, this, &PageBrowser::onFinished);
    m_transfer->start();
}

const HtmlDocument &PageBrowser::document() const
{
    if (!m_document)
        throw Error(QStringLiteral("No document has been loaded"));
    return *m_document;
}

void PageBrowser::onFinished()
{
    HttpTransfer *transfer = std::exchange(m_transfer, nullptr);
    transfer->deleteLater();

    m_locationUrl = transfer->url();
    if (!transfer->completed())
        m_loadError = transfer->error();
    else if (!transfer->isSuccess())
        m_loadError = transfer->statusLine(); // the site's error page is still shown
    else
        m_loadError.clear();

    // An answer is shown as it came, the site's error page included; a page
    // that never answered, or was cut off, shows nothing.
    if (transfer->completed()) {
        const QByteArray charset = declaredCharset(transfer->contentType()).toLower();
        const QUrl location(m_locationUrl);
        if (charset.isEmpty() || charset == "utf-8" || charset == "utf8")
            m_document = HtmlDocument::parseUtf8(transfer->body(), location);
        else
            m_document = HtmlDocument::parse(decodeBody(transfer->body(), transfer->contentType()), location);
    } else {
        m_document = HtmlDocument();
    }
    emit documentComplete(m_requestedUrl);
}
