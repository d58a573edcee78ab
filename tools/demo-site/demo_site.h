#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

class QTcpServer;
class QTcpSocket;
class DemoConnection;

// One request as the site saw it.
struct DemoRequest
{
    QByteArray method;
    QString path;                         // with the query, as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    qint64 receivedMs = 0;                // on the site's own clock
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// A deviation from the normal answer, for the requests it matches.
struct DemoFault
{
    int status = 0; // answer with this status and the reason below
    QByteArray reason;
    QByteArray redirectTo;        // Location header; status 302 unless set
    QByteArray body;              // replaces the normal body
    QByteArray setCookie;         // adds a Set-Cookie header
    bool emptyListing = false;    // a listing with no wallpapers
    bool noMarkers = false;       // a page that names wallpapers some other way
    int delayMs = 0;              // answer after this long
    bool neverAnswer = false;     // keep the connection open, say nothing
    bool hold = false;            // wait until releaseHeld()
    bool resetMidBody = false;    // send half the body, then reset the connection
    bool truncateBody = false;    // Content-Length larger than the body sent
    bool deflate = false;         // the body compressed, Content-Encoding: deflate
    bool cutCompressed = false;   // with deflate: only the first half of the stream, length to match
    bool emptyBody = false;       // a body of no bytes at all
    int cookieFlood = 0;          // this many Set-Cookie headers of 4 KB each
    QByteArray rawAnswer;         // written as it stands instead of an answer, then closed
    bool endlessBody = false;     // the body (or a filler) repeated for ever
    bool endlessTrailers = false; // the body chunked, then trailer lines for ever
    bool endlessHeaders = false;  // header lines for ever
    int dripMs = 0;               // the body a byte at a time, one every dripMs
    QByteArray retryAfter;        // a Retry-After header, seconds or a date
    bool dropConnection = false;  // reset the connection within the answer's head

    static DemoFault silence()
    {
        DemoFault f;
        f.neverAnswer = true;
        return f;
    }
    static DemoFault answer(int status, const QByteArray &reason, const QByteArray &retryAfter = {})
    {
        DemoFault f;
        f.status = status;
        f.reason = reason;
        f.retryAfter = retryAfter;
        return f;
    }
    // Answered only at releaseHeld().
    static DemoFault held()
    {
        DemoFault f;
        f.hold = true;
        return f;
    }
    static DemoFault dropped()
    {
        DemoFault f;
        f.dropConnection = true;
        return f;
    }
};

// Our own small wallpaper site on 127.0.0.1: random listing pages with fresh
// identifiers, a page per wallpaper, and generated PNG images.
class DemoSite final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoSite)

public:
    explicit DemoSite(QObject *parent = nullptr);
    ~DemoSite() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    QString host() const; // "127.0.0.1:PORT"

    void setListingSize(int wallpapers) { m_listingSize = wallpapers; }
    // Generated listings name earlier wallpapers again, as a narrow
    // random listing does.
    void setRepeatingListings(bool repeating) { m_repeatingListings = repeating; }
    // Listings name only these many wallpapers, from 1000 on, over and over
    // (a narrow filter's whole pool); -1 for fresh ones every time.
    void setPool(int distinct) { m_pool = distinct; }
    // The identifiers of the next listing answers, one list per answer.
    void queueListing(const QStringList &ids) { m_queuedListings.append(ids); }
    void setImageBytes(qint64 bytes) { m_imageBytes = bytes; }
    // Serves this body at exactly this path instead of the generated one.
    void setPage(const QString &path, const QByteArray &body,
                 const QByteArray &contentType = "text/html; charset=utf-8");

    // Applies fault to the next `times` requests whose path starts with
    // pathPrefix (all of them when times is -1). Faults match in order.
    void addFault(const QString &pathPrefix, const DemoFault &fault, int times = -1);
    void clearFaults() { m_faults.clear(); }
    void releaseHeld();

    QList<DemoRequest> requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }
    QStringList requestedPaths(const QString &prefix = QString()) const;
    void clearRequests() { m_requests.clear(); }

    // Images up to this size are served from memory, larger ones streamed.
    static constexpr qint64 MaxCachedImage = 64 << 20;

    // The bytes of the image of a wallpaper, as this site serves them.
    QByteArray imageBytes(const QString &id) const;
    static QByteArray imageBytes(const QString &id, qint64 approximateBytes);
    static QString wallpaperIdOfImage(const QString &path);

    // The site as files for a static web server: listing.html (the answer
    // to every /random/ address, listingSize identifiers of the first
    // wallpapers), wallpaper/ID and images/wallpaper-ID.png for each of
    // wallpapers pictures, pages naming site: HOST[:PORT] for http, or
    // http:// or https:// and the host.
    bool writeStatic(const QString &folder, const QString &site, int wallpapers, int listingSize);

signals:
    void requestReceived(const DemoRequest &request);
    void requestHeld(const QString &path);

private:
    friend class DemoConnection;
    struct Rule
    {
        QString prefix;
        DemoFault fault;
        int times;
    };
    struct Answer
    {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QString streamImageId; // a generated image, streamed
        qint64 streamBytes = 0;
    };

    void handle(DemoConnection *connection, const DemoRequest &request);
    Answer normalAnswer(const DemoRequest &request, const DemoFault &fault);
    QByteArray listingPage(const DemoRequest &request, const DemoFault &fault);
    // origin: "http://HOST[:PORT]" or "https://..."
    static QByteArray listingHtml(const QStringList &ids, const QByteArray &origin, bool noMarkers);
    QByteArray wallpaperPage(const QString &id, const QString &origin) const;
    void send(DemoConnection *connection, const DemoRequest &request, const DemoFault &fault);

    QTcpServer *m_server;
    int m_connections = 0;
    int m_listingSize = 24;
    bool m_repeatingListings = false;
    int m_pool = -1;
    int m_poolNext = 0; // the pool's next wallpaper to list
    qint64 m_imageBytes = 16 * 1024;
    int m_nextId = 1000;
    QList<QStringList> m_queuedListings;
    QHash<QString, QPair<QByteArray, QByteArray>> m_pages;
    QList<Rule> m_faults;
    QList<DemoRequest> m_requests;
    QList<std::function<void()>> m_held;
    QElapsedTimer m_clock;
};
