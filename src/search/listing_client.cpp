#include "listing_client.h"

#include <QStringDecoder>

#include "http_transfer.h"

QByteArray declaredCharset(const QByteArray &contentType)
{
    QByteArray charset;
    for (const QByteArray &param : contentType.split(';')) {
        const QByteArray p = param.trimmed();
        if (p.toLower().startsWith("charset=")) {
            charset = p.mid(8).trimmed();
            if (charset.size() >= 2 && (charset.front() == '"' || charset.front() == '\''))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    return charset;
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    if (const QByteArray charset = declaredCharset(contentType); !charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

ListingFetch::ListingFetch(HttpSession *session, const QString &url, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
{
    HttpRequest request;
    request.url = url;
    request.headers = {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                       "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
    request.inactivityTimeout = timeout;
    request.maxBodyBytes = HttpBounds::MaxPageBytes;
    request.minBytesPerWindow = HttpBounds::MinBytesPerMinute;
    request.deadline = HttpBounds::PageDeadline;
    request.retry = true;
    m_transfer = new HttpTransfer(session, request, this);
    connect(m_transfer, &HttpTransfer::finished, this, &ListingFetch::onFinished);
    m_transfer->start();
}

ListingFetch::~ListingFetch() = default;

void ListingFetch::abort()
{
    m_transfer->abort();
    deleteLater();
}

void ListingFetch::onFinished()
{
    deleteLater();
    if (!m_transfer->completed())
        emit failed(m_transfer->error());
    else if (!m_transfer->isSuccess())
        emit failed(m_transfer->statusLine());
    else
        emit succeeded(decodeBody(m_transfer->body(), m_transfer->contentType()));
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
