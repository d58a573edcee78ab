#pragma once

#include <chrono>

#include <QObject>
#include <QString>

class HttpSession;
class HttpTransfer;

struct HttpAnswer;

// What one listing fetch brought.
struct ListingResult
{
    QString body;
    // The address that gave the body: the one asked for, or its https
    // form when the site moved there.
    QString url;
    QString error; // empty when the body came
};

// One GET of a listing page. Emits finished once, unless aborted, and
// deletes itself afterwards. A redirect to the same
// address on https is followed, once; any other redirect fails.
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
    void finished(const ListingResult &result);

private:
    void request(const QString &url);
    void onFinished(const HttpAnswer &answer);

    HttpSession *m_session;
    std::chrono::milliseconds m_timeout;
    HttpTransfer *m_transfer = nullptr;
    QString m_url;
    bool m_upgraded = false;
};

// The HTTP client of the listing pages: the headers the site expects,
// cookies kept in the session's store, no redirects followed but the move
// to https, any answer outside 2xx an error named by its status line.
class ListingClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListingClient)

public:
    static constexpr std::chrono::milliseconds DefaultTimeout {30000};

    explicit ListingClient(HttpSession *session, std::chrono::milliseconds timeout = DefaultTimeout,
                           QObject *parent = nullptr);

    ListingFetch *get(const QString &url);

private:
    HttpSession *m_session;
    std::chrono::milliseconds m_timeout;
};
