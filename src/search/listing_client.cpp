#include "listing_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include "drop_reply.h"
#include "reply_watchdog.h"

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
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
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}

QString statusLine(const QNetworkReply *reply)
{
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    QString line = QStringLiteral("HTTP/1.1 %1").arg(code);
    if (!reason.isEmpty())
        line += u' ' + reason;
    return line;
}

ListingFetch::ListingFetch(QNetworkReply *reply, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
    , m_watchdog(new ReplyWatchdog(reply, timeout))
{
    connect(reply, &QNetworkReply::finished, this, &ListingFetch::onFinished);
}

ListingFetch::~ListingFetch()
{
    dropReply(m_reply, this);
}

void ListingFetch::abort()
{
    dropReply(m_reply, this);
    deleteLater();
}

void ListingFetch::onFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (m_watchdog->timedOut()) {
        emit failed(m_watchdog->timeoutMessage());
    } else if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        emit failed(statusLine(reply));
    } else if (reply->error() != QNetworkReply::NoError || !status.isValid()) {
        emit failed(reply->errorString());
    } else {
        emit succeeded(decodeBody(reply->readAll(), reply->rawHeader("Content-Type")));
    }
}

ListingClient::ListingClient(QNetworkAccessManager *manager, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_timeout(timeout)
{
}

ListingFetch *ListingClient::get(const QString &url)
{
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return new ListingFetch(m_manager->get(request), m_timeout, this);
}
