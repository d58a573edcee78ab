#include "download/page_browser.h"

#include <QUrl>

#include "common/error.h"
#include "net/http_transfer.h"
#include "search/site_bounds.h"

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

void PageBrowser::abort()
{
    cancel();
    ++m_navigation; // a parse under way is dropped when it comes back
    if (std::exchange(m_parsing, false))
        m_parser.abort(); // and ends at once, so the next page never waits behind it
}

void PageBrowser::navigate(const QString &url)
{
    if (!isWebUrl(QUrl(url)))
        throw Error(QStringLiteral("Cannot open %1").arg(url));
    abort(); // the navigation before is dropped
    HttpRequest request;
    request.url = url;
    request.headers = {"User-Agent: Mozilla/5.0 (compatible; murovia-downloader)"};
    request.followRedirects = true;
    request.inactivityTimeout = m_timeout;
    request.maxBodyBytes = SiteBounds::MaxPageBytes;
    request.minBytesPerWindow = SiteBounds::MinBytesPerMinute;
    request.deadline = SiteBounds::PageDeadline;
    request.retry = true;
    m_requestedUrl = url;
    m_transfer = new HttpTransfer(m_session, request, this);
    connect(m_transfer, &HttpTransfer::finished, this, &PageBrowser::onFinished);
    m_transfer->start();
}

void PageBrowser::onFinished()
{
    HttpTransfer *transfer = std::exchange(m_transfer, nullptr);
    transfer->deleteLater();

    const HttpAnswer &answer = transfer->answer();
    PageResult page;
    page.url = m_requestedUrl;
    page.locationUrl = answer.url;
    if (page.error = answer.failure(); !page.error.isEmpty()) {
        // A page that never answered, was cut off, or came as the site's
        // error page shows nothing, whatever images an error page has.
        emit finished(page);
        return;
    }
    m_parsing = true;
    m_parser.parse(answer.body, answer.contentType, QUrl(page.locationUrl),
                   [this, page, navigation = m_navigation](const HtmlDocument &document, const QString &error) mutable {
                       if (navigation != m_navigation)
                           return; // a page navigated away from meanwhile
                       m_parsing = false;
                       page.error = error;
                       page.document = document;
                       emit finished(page);
                   });
}
