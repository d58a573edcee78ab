#pragma once

#include <chrono>

#include <QObject>

class HttpSession;
class HttpTransfer;

// One GET of a listing page. Emits exactly one of succeeded or failed,
// unless aborted, and deletes itself afterwards.
class ListingFetch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListingFetch)

public:
    ListingFetch(HttpSession *session, const QString &url, std::chrono::milliseconds timeout, QObject *parent);
    ~ListingFetch() override;

    // Cancels the fetch silently: no signal follows.
    void abort();

signals:
    void succeeded(const QString &body);
    void failed(const QString &message);

private:
    void onFinished();

    HttpTransfer *m_transfer;
};

// The HTTP client of the listing pages: the headers the site expects,
// cookies kept in the session's store, no redirects followed, any answer
// outside 2xx an error named by its status line.
class ListingClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListingClient)

public:
    static constexpr std::chrono::milliseconds DefaultTimeout{30000};

    explicit ListingClient(HttpSession *session,
                           std::chrono::milliseconds timeout = DefaultTimeout,
                           QObject *parent = nullptr);

    ListingFetch *get(const QString &url);

private:
    HttpSession *m_session;
    std::chrono::milliseconds m_timeout;
};

// The charset a Content-Type declares, empty when none.
QByteArray declaredCharset(const QByteArray &contentType);

// Decodes a body by the charset its Content-Type declares, UTF-8 otherwise.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);
