/*
 * Serves a small wallpaper site over HTTP on the loopback address and misbehaves on request.
 * Control runs from the socket through DemoConnection::parse() to DemoSite::handle(), which
 * records the request and picks at most one fault, then through send(), which lets the fault alter
 * the normal answer, and back to the connection's writing methods. A connection takes its next
 * request only after finishAnswer(), so an answer either ends there, closes the socket or leaves
 * the connection busy. writeStatic() uses the same page builders to put a fixed copy of the site
 * on disk.
 */
#include "demo_site.h"

#include <sys/socket.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "png_stream.h"

namespace {

// Serves both as the size of one write and as the mark of unsent bytes above which topUp() adds
// nothing, so a streamed body queues about 512 KiB at most: 256 KiB waiting plus one new piece.
constexpr qint64 StreamPiece = 256 * 1024;

} // namespace

// One client connection: reads requests one at a time, keeps the
// connection alive between them, streams large bodies as the client reads.
class DemoConnection final : public QObject
{
public:
    // The socket is the parent, so deleting it on disconnect deletes this object too; anything
    // that keeps a pointer to the connection for later must expect that.
    DemoConnection(QTcpSocket *socket, DemoSite *site)
        : QObject(socket)
        , m_socket(socket)
        , m_site(site)
    {
        connect(socket, &QTcpSocket::readyRead, this, &DemoConnection::parse);
        connect(socket, &QTcpSocket::bytesWritten, this, &DemoConnection::topUp);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void parse()
    {
        m_buffer += m_socket->readAll();
        // A request that arrives while another is being answered stays in m_buffer. When handle()
        // answers at once, m_busy is false again here and the loop takes the next buffered
        // request.
        while (!m_busy) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Splitting at the line feed leaves a carriage return on the lines, which the trimming
            // below removes.
            const QList<QByteArray> lines = m_buffer.left(end).split('\n');
            m_buffer.remove(0, end + 4);
            DemoRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = QString::fromLatin1(first.value(1));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // Names are stored in lower case, which is why lookups such as "connection" and
                // "host" are spelled that way. A line without a colon, or with nothing before it,
                // is skipped.
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            m_closeAfter = request.header("connection").toLower() == "close";
            m_busy = true;
            m_site->handle(this, request);
        }
    }

    // Must be called while the request is still the current one, since m_closeAfter belongs to it.
    // length is what the answer announces, which a fault may make differ from what is sent.
    QByteArray head(int status, const QByteArray &reason, const QList<QPair<QByteArray, QByteArray>> &headers,
                    qint64 length)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        for (const auto &[name, value] : headers)
            head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        if (m_closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";
        return head;
    }

    void finishAnswer()
    {
        m_busy = false;
        if (m_closeAfter) {
            m_socket->disconnectFromHost();
            return;
        }
        // Bytes already buffered raise no new readyRead, so parsing has to be started from here;
        // going through the event loop keeps parse() from being entered again inside itself.
        if (!m_buffer.isEmpty())
            QTimer::singleShot(0, this, &DemoConnection::parse);
    }

    // Head and body in one write, so a small answer is one segment.
    void send(const QByteArray &head, const QByteArray &body)
    {
        write(head, body);
        finishAnswer();
    }

    // Sends at most stopAfter bytes of the stream. If that stops short of its end, the connection
    // is broken off, with a reset when reset is set; otherwise the answer finishes normally.
    void streamBody(const QByteArray &head, PngStream stream, qint64 stopAfter, bool reset)
    {
        m_socket->write(head);
        m_stream = std::make_unique<PngStream>(stream);
        m_streamLeft = stopAfter;
        m_resetAtEnd = reset;
        topUp();
    }

    void cutOff(const QByteArray &head, const QByteArray &partialBody, bool reset)
    {
        write(head, partialBody);
        closeBroken(reset);
    }

    // A body that never ends: the piece again and again.
    void sendEndless(const QByteArray &head, const QByteArray &piece)
    {
        m_socket->write(head);
        // Repeated to fill about one StreamPiece, so each refill is a single write: a 1002-byte
        // piece is repeated 261 times, giving 261522 bytes. piece must not be empty, as its size
        // is the divisor.
        m_endlessPiece = piece.repeated(std::max<qsizetype>(1, StreamPiece / piece.size()));
        topUp();
    }

    // The body a byte at a time, one every intervalMs.
    void drip(const QByteArray &head, const QByteArray &body, int intervalMs)
    {
        m_socket->write(head);
        // The timer is a child of the connection, so it stops when the client goes away. The
        // answer finishes one tick after the last byte: 100 bytes at 50 ms take 5 seconds, plus 50
        // ms.
        auto *timer = new QTimer(this);
        auto left = std::make_shared<QByteArray>(body);
        connect(timer, &QTimer::timeout, this, [this, timer, left] {
            if (left->isEmpty()) {
                timer->deleteLater();
                finishAnswer();
                return;
            }
            m_socket->write(left->left(1));
            left->remove(0, 1);
        });
        timer->start(intervalMs);
    }

    void sendRaw(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        closeBroken(false);
    }

    void closeBroken(bool reset)
    {
        m_busy = true; // nothing more is answered on this connection
        // abort() throws away what Qt still has queued, so the partial answer is handed to the
        // system first.
        m_socket->flush();
        if (reset) {
            // A zero linger time makes close() send RST instead of FIN.
            linger l {1, 0};
            ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
            m_socket->abort();
        } else {
            m_socket->disconnectFromHost();
        }
    }

private:
    void write(const QByteArray &head, const QByteArray &body)
    {
        // Up to 1 MiB, joining head and body costs only a small copy; larger bodies are written
        // separately to avoid it.
        if (body.size() <= 4 * StreamPiece) {
            m_socket->write(head + body);
        } else {
            m_socket->write(head);
            m_socket->write(body);
        }
    }

    // Runs on every bytesWritten as well as at the start of a streamed answer, so it must do
    // nothing for ordinary answers, which have neither a stream nor an endless piece.
    void topUp()
    {
        if (!m_endlessPiece.isEmpty()) {
            if (m_socket->bytesToWrite() <= StreamPiece)
                m_socket->write(m_endlessPiece);
            return;
        }
        if (!m_stream || m_socket->bytesToWrite() > StreamPiece)
            return;
        // Writes one piece and returns; the next bytesWritten brings control back. The end is
        // therefore noticed on a later call, once the last piece has started to drain.
        if (m_streamLeft > 0 && !m_stream->atEnd()) {
            const QByteArray piece = m_stream->read(std::min(StreamPiece, m_streamLeft));
            m_streamLeft -= piece.size();
            m_socket->write(piece);
            return;
        }
        // Data left in the stream means that the stopAfter limit was reached first. The stream is
        // dropped before the answer ends, so later bytesWritten signals find nothing to do.
        const bool broken = !m_stream->atEnd();
        m_stream.reset();
        if (broken)
            closeBroken(m_resetAtEnd);
        else
            finishAnswer();
    }

    QTcpSocket *m_socket;
    DemoSite *m_site;
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_closeAfter = false;
    std::unique_ptr<PngStream> m_stream;
    QByteArray m_endlessPiece;
    qint64 m_streamLeft = 0;
    bool m_resetAtEnd = false;
};

DemoSite::DemoSite(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting clients, so the queue is emptied each time. The
        // new connection object is owned by its socket.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // No Nagle delay between an answer and the next request.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            ++m_connections;
            new DemoConnection(socket, this);
        }
    });
}

DemoSite::~DemoSite() = default;

bool DemoSite::listen(quint16 port)
{
    // Bound to the loopback address, so other machines cannot connect. With port 0 the system
    // picks a free port, which port() then reports.
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 DemoSite::port() const
{
    return m_server->serverPort();
}

QString DemoSite::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void DemoSite::setPage(const QString &path, const QByteArray &body, const QByteArray &contentType)
{
    // Looked up by the exact request path, query included, and before the built-in routes, so a
    // page set here can replace a listing or an image.
    m_pages.insert(path, {body, contentType});
}

void DemoSite::addFault(const QString &pathPrefix, const DemoFault &fault, int times)
{
    // Rules are tried in the order they were added and the first matching prefix wins, so a narrow
    // prefix must be added before a wider one. With times 0 or less the rule never expires.
    m_faults.append({pathPrefix, fault, times});
}

void DemoSite::releaseHeld()
{
    // The list is emptied before the answers run, so a request held meanwhile waits for the next
    // call and does not change the list being walked.
    const auto held = std::exchange(m_held, {});
    for (const auto &answer : held)
        answer();
}

QStringList DemoSite::requestedPaths(const QString &prefix) const
{
    QStringList paths;
    for (const DemoRequest &r : m_requests) {
        if (r.path.startsWith(prefix))
            paths.append(r.path);
    }
    return paths;
}

QString DemoSite::wallpaperIdOfImage(const QString &path)
{
    QString name = path.mid(path.lastIndexOf(u'/') + 1);
    // Without a question mark indexOf() gives -1, and left(-1) returns the whole name. So
    // "/images/wallpaper-1003.png?x=1" gives "1003", while "/thumbs/th-1003.jpg" gives
    // "th-1003.jpg".
    name = name.left(name.indexOf(u'?'));
    if (name.startsWith(QLatin1String("wallpaper-")))
        name = name.mid(10);
    if (name.endsWith(QLatin1String(".png")))
        name.chop(4);
    return name;
}

QByteArray DemoSite::imageBytes(const QString &id) const
{
    return imageBytes(id, m_imageBytes);
}

QByteArray DemoSite::imageBytes(const QString &id, qint64 approximateBytes)
{
    if (approximateBytes <= MaxCachedImage)
        return PngStream::cached(id, approximateBytes);
    return PngStream::ofSize(id, approximateBytes).readAll();
}

QByteArray DemoSite::listingPage(const DemoRequest &request, const DemoFault &fault)
{
    QStringList ids;
    // Queued listings come first and are used up one per request, even when the fault asks for an
    // empty listing.
    if (!m_queuedListings.isEmpty()) {
        ids = m_queuedListings.takeFirst();
    } else if (m_pool >= 0 && !fault.emptyListing) {
        // Walks round the pool and goes on where the last listing stopped: with a pool of 3 and a
        // listing size of 5, starting at 0, it names 1000, 1001, 1002, 1000, 1001, and the next
        // listing starts with 1002. A pool of 0 gives an empty listing.
        for (int i = 0; i < m_listingSize && m_pool > 0; ++i) {
            ids.append(QString::number(1000 + m_poolNext));
            m_poolNext = (m_poolNext + 1) % m_pool;
        }
    } else if (!fault.emptyListing) {
        // A narrow random listing: half of it names wallpapers already named.
        const int fresh = m_repeatingListings ? std::max(1, m_listingSize / 2) : m_listingSize;
        for (int i = 0; i < fresh; ++i)
            ids.append(QString::number(m_nextId++));
        // Fills up with the oldest ids. With size 4 and m_nextId at 1010, a repeating listing
        // names 1010, 1011, 1000 and 1001. Without repeats the list is already full here.
        for (int i = 0; ids.size() < m_listingSize && i < m_nextId - 1000; ++i)
            ids.append(QString::number(1000 + i));
    }
    // Links use the host the client asked for, so they lead back here under whatever name it used.
    const QByteArray host = request.header("host").isEmpty() ? this->host().toLatin1() : request.header("host");
    return listingHtml(ids, "http://" + host, fault.noMarkers);
}

QByteArray DemoSite::listingHtml(const QStringList &ids, const QByteArray &origin, bool noMarkers)
{
    QByteArray html =
        "<!DOCTYPE html>\n<html><head><title>Random wallpapers</title></head><body>\n<div id=\"thumbs\">\n";
    for (const QString &id : ids) {
        // These links have neither the "/wallpaper/" address nor the drg_thumb id, though the page
        // still shows thumbnails.
        if (noMarkers)
            html += "<a href=\"/w/" + id.toUtf8() + "\" class=\"thumb\"><img src=\"/thumbs/th-" + id.toUtf8()
                + ".jpg\"></a>\n";
        else
            html += "<a href=\"" + origin + "/wallpaper/" + id.toUtf8() + "\" id=\"drg_thumb\"><img src=\"/thumbs/th-"
                + id.toUtf8() + ".jpg\"></a>\n";
    }
    html += "</div></body></html>\n";
    return html;
}

bool DemoSite::writeStatic(const QString &folder, const QString &site, int wallpapers, int listingSize)
{
    const QString origin = site.contains(QLatin1String("://")) ? site : QStringLiteral("http://") + site;
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("wallpaper")) || !dir.mkpath(QStringLiteral("images")))
        return false;
    auto write = [&dir](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QStringList ids;
    for (int i = 0; i < wallpapers; ++i)
        ids.append(QString::number(1000 + i));
    // The listing names just the first listingSize ids, while pages and images are written for all
    // wallpapers. A failure stops at once and leaves the files written so far.
    if (!write(QStringLiteral("listing.html"), listingHtml(ids.mid(0, listingSize), origin.toLatin1(), false)))
        return false;
    for (const QString &id : std::as_const(ids)) {
        if (!write(QStringLiteral("wallpaper/") + id, wallpaperPage(id, origin))
            || !write(QStringLiteral("images/wallpaper-%1.png").arg(id), imageBytes(id)))
            return false;
    }
    return true;
}

QByteArray DemoSite::wallpaperPage(const QString &id, const QString &origin) const
{
    const QByteArray i = id.toUtf8();
    const QByteArray h = origin.toLatin1();
    // The logo and the thumbnail come before the wallpaper, so the first image on the page is not
    // the one to download; the wallpaper's own has the id "wallpaper".
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Wallpaper " + i
        + "</title></head><body>\n"
          "<header><img src=\"/static/logo.png\" alt=\"logo\"></header>\n"
          "<aside><img src=\""
        + h + "/thumbs/th-" + i
        + ".jpg\" alt=\"thumbnail\"></aside>\n"
          "<main><img id=\"wallpaper\" src=\""
        + h + "/images/wallpaper-" + i + ".png\" alt=\"wallpaper " + i
        + "\"></main>\n"
          "</body></html>\n";
}

DemoSite::Answer DemoSite::normalAnswer(const DemoRequest &request, const DemoFault &fault)
{
    Answer a;
    const QString path = request.path.left(request.path.indexOf(u'?'));
    const QString host = request.header("host").isEmpty() ? this->host() : QString::fromLatin1(request.header("host"));
    auto html = [&a](const QByteArray &body, const QByteArray &type = "text/html; charset=utf-8") {
        a.headers.append({QByteArray("Content-Type"), type});
        a.body = body;
    };
    if (const auto page = m_pages.constFind(request.path); page != m_pages.cend()) {
        html(page->first, page->second);
    } else if (path.startsWith(QLatin1String("/random/"))) {
        html(listingPage(request, fault));
    } else if (path.startsWith(QLatin1String("/wallpaper/"))) {
        html(wallpaperPage(path.mid(11), QStringLiteral("http://") + host));
    } else if (path.startsWith(QLatin1String("/images/")) || path.startsWith(QLatin1String("/thumbs/"))
               || path.startsWith(QLatin1String("/static/"))) {
        a.headers.append({QByteArray("Content-Type"), QByteArray("image/png")});
        const bool wallpaper = path.startsWith(QLatin1String("/images/"));
        // Only the id and size are set here; send() decides whether the image becomes an ordinary
        // body or a stream, and clears the id when a fault replaces the image.
        a.streamImageId = wallpaperIdOfImage(path);
        a.streamBytes = wallpaper ? m_imageBytes : 2048;
    } else {
        a.status = 404;
        a.reason = "Not Found";
        html("<html><body><h1>Not Found</h1></body></html>\n");
    }
    return a;
}

void DemoSite::handle(DemoConnection *connection, const DemoRequest &received)
{
    DemoRequest request = received;
    if (!m_clock.isValid())
        m_clock.start();
    // Times count from the first request the site receives, not from when it began listening.
    request.receivedMs = m_clock.elapsed();
    m_requests.append(request);

    DemoFault fault;
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Rule &rule = m_faults[i];
        if (!request.path.startsWith(rule.prefix))
            continue;
        // Copied before the count goes down, because removing the rule ends the reference. With
        // times 2, the first match leaves 1 and the second removes the rule.
        fault = rule.fault;
        if (rule.times > 0 && --rule.times == 0)
            m_faults.removeAt(i);
        break;
    }
    // The fault is already chosen, so a slot that adds a rule now affects later requests, not this
    // one.
    emit requestReceived(request);

    // A held or delayed answer may outlive its connection, which goes with its socket when the
    // client disconnects; the guard then turns the answer into nothing.
    QPointer<DemoConnection> guard(connection);
    auto answer = [this, guard, request, fault] {
        if (guard)
            send(guard, request, fault);
    };
    // The connection stays busy, so further requests on it are not read either; other connections
    // carry on.
    if (fault.neverAnswer)
        return;
    if (fault.hold) {
        m_held.append(answer);
        emit requestHeld(request.path);
    } else if (fault.delayMs > 0) {
        QTimer::singleShot(fault.delayMs, this, answer);
    } else {
        answer();
    }
}

void DemoSite::send(DemoConnection *connection, const DemoRequest &request, const DemoFault &fault)
{
    if (!fault.rawAnswer.isEmpty())
        return connection->sendRaw(fault.rawAnswer);
    if (fault.dropConnection) {
        // Some of an answer first: with nothing at all, curl itself would
        // ask again on a fresh connection, and the site would see one
        // request more than the client made.
        connection->cutOff("HTTP/1.1 200 OK\r\n", QByteArray(), true);
        return;
    }
    // Built even when the fault goes on to replace it, so a listing request answered with an error
    // still uses up its queued listing or its ids.
    Answer a = normalAnswer(request, fault);
    if (!fault.redirectTo.isEmpty()) {
        a.status = fault.status ? fault.status : 302;
        a.reason = fault.reason.isEmpty() ? QByteArray("Found") : fault.reason;
        a.headers = {{"Location", fault.redirectTo}, {"Content-Type", "text/html"}};
        a.body = "<html><body>Moved</body></html>\n";
        a.streamImageId.clear();
    } else if (fault.status) {
        a.status = fault.status;
        a.reason = fault.reason;
        // A 2xx status keeps the normal headers and body and changes only the status line; other
        // statuses get an error page.
        if (a.status < 200 || a.status > 299) {
            a.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            a.body = "<html><body><h1>" + QByteArray::number(a.status) + ' ' + fault.reason + "</h1></body></html>\n";
            a.streamImageId.clear();
        }
    }
    if (!fault.body.isEmpty()) {
        a.body = fault.body;
        a.streamImageId.clear();
    }
    if (!fault.setCookie.isEmpty())
        a.headers.append({QByteArray("Set-Cookie"), fault.setCookie});
    if (!fault.retryAfter.isEmpty())
        a.headers.append({QByteArray("Retry-After"), fault.retryAfter});
    for (int i = 0; i < fault.cookieFlood; ++i) {
        // The number of requests so far is part of the name, so cookies from successive answers
        // add up instead of replacing each other: after three requests the names are flood3_0,
        // flood3_1 and so on.
        const QByteArray name = "flood" + QByteArray::number(m_requests.size()) + '_' + QByteArray::number(i);
        a.headers.append({QByteArray("Set-Cookie"), name + '=' + QByteArray(4000, 'c') + "; Path=/"});
    }
    if (fault.emptyBody) {
        a.body.clear();
        a.streamImageId.clear();
    }
    // Small images become plain bodies, so the endless, drip and deflate faults below apply to
    // them. Larger ones are streamed and return before those faults are looked at.
    if (!a.streamImageId.isEmpty() && a.streamBytes <= MaxCachedImage) {
        a.body = imageBytes(a.streamImageId, a.streamBytes);
        a.streamImageId.clear();
    }

    if (!a.streamImageId.isEmpty()) {
        PngStream stream = PngStream::ofSize(a.streamImageId, a.streamBytes);
        const qint64 size = stream.size();
        const QByteArray head =
            connection->head(a.status, a.reason, a.headers, fault.truncateBody ? size + 1000 : size);
        // Stopping at half leaves the stream short of its end, which is what makes topUp() break
        // the connection off.
        const qint64 sent = fault.resetMidBody ? size / 2 : size;
        connection->streamBody(head, stream, sent, fault.resetMidBody);
        return;
    }

    if (fault.endlessTrailers || fault.endlessHeaders) {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: "
            + (a.headers.isEmpty() ? QByteArray("image/png") : a.headers.first().second) + "\r\n";
        // The last chunk, "0", ends the body, so the filler lines that follow are trailers.
        // Without this branch the head has no closing blank line, and the same lines are read as
        // more headers. The chunk size is in hex: 4096 bytes are written as 1000.
        if (fault.endlessTrailers) {
            const QByteArray body = a.body.left(4096);
            head += "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) + "\r\n" + body
                + "\r\n0\r\n";
        }
        return connection->sendEndless(head, "X-Filler: " + QByteArray(990, 'f') + "\r\n");
    }
    if (fault.endlessBody) {
        // Announces 1 TiB, so a client that trusts the length keeps reading.
        const QByteArray head = connection->head(a.status, a.reason, a.headers, qint64(1) << 40);
        return connection->sendEndless(head, a.body.isEmpty() ? QByteArray("<p>endless</p>\n") : a.body);
    }
    if (fault.dripMs > 0) {
        const QByteArray head = connection->head(a.status, a.reason, a.headers, a.body.size());
        return connection->drip(head, a.body, fault.dripMs);
    }
    if (fault.deflate) {
        // qCompress() puts a four-byte length before the zlib data, which mid(4) drops.
        a.body = qCompress(a.body).mid(4); // zlib data, as HTTP's deflate is
        // Cut before the length is taken, so the transfer itself looks complete and only unpacking
        // can show the loss.
        if (fault.cutCompressed)
            a.body.truncate(a.body.size() / 2);
        a.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
    }
    const qint64 length = a.body.size();
    const QByteArray head =
        connection->head(a.status, a.reason, a.headers, fault.truncateBody ? length + 1000 : length);
    // A reset sends half of the body and then RST. A truncated body is sent whole but announced as
    // 1000 bytes longer, so a 500-byte page claims 1500, and the connection then closes normally.
    if (fault.resetMidBody)
        connection->cutOff(head, a.body.left(length / 2), true);
    else if (fault.truncateBody)
        connection->cutOff(head, a.body, false);
    else
        connection->send(head, a.body);
}
