#pragma once

#include <chrono>

#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
#include <QNetworkReply>
class ReplyWatchdog;

// One GET of a listing page. Emits exactly one of succeeded or failed,
// unless aborted, and deletes itself afterwards.
class ListingFetch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListingFetch)

public:
    ListingFetch(QNetworkReply *reply, std::chrono::milliseconds timeout, QObject *parent);
    ~ListingFetch() override;

    // Cancels the fetch silently: no signal follows.
    void abort();

signals:
    void succeeded(const QString &body);
    void failed(const QString &message);

private:
    void onFinished();

    QPointer<QNetworkReply> m_reply;
    ReplyWatchdog *m_watchdog;
};

// The HTTP client of the listing pages: the headers the site expects,
// cookies kept in the manager's jar, no redirects followed, any answer
// outside 2xx an error named by its status line.
class ListingClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListingClient)

public:
    static constexpr std::chrono::milliseconds DefaultTimeout{30000};

    explicit ListingClient(QNetworkAccessManager *manager,
                           std::chrono::milliseconds timeout = DefaultTimeout,
                           QObject *parent = nullptr);

    ListingFetch *get(const QString &url);

private:
    QNetworkAccessManager *m_manager;
    std::chrono::milliseconds m_timeout;
};

// Decodes a body by the charset its Content-Type declares, UTF-8 otherwise.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

// "HTTP/1.1 404 Not Found" for a reply that has a status.
QString statusLine(const QNetworkReply *reply);
