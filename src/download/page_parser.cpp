#include "download/page_parser.h"

#include <thread>

#include <QStringDecoder>

#include "net/charset.h"
#include "download/page_shape.h"

namespace {

// The page as UTF-8, converted piece by piece, so no UTF-16 copy of the
// whole page is ever held.
QByteArray utf8Of(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = declaredCharset(contentType).toLower();
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8")
        return body;
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return body;
    constexpr qsizetype Piece = 1 << 20;
    QByteArray utf8;
    for (qsizetype at = 0; at < body.size(); at += Piece)
        utf8 += QString(decoder.decode(QByteArrayView(body).sliced(at, std::min(Piece, body.size() - at)))).toUtf8();
    return utf8;
}

// The document of a page, or why it is not parsed.
std::pair<HtmlDocument, QString> parsePage(const QByteArray &body, const QByteArray &contentType, const QUrl &url,
                                           const std::atomic<bool> &cancelled)
{
    const QByteArray utf8 = utf8Of(body, contentType);
    // A quick look refuses the plainly hostile before the parser sees them.
    const PageShape shape = pageShape(utf8);
    if (shape.depth > MaxNesting)
        return {{},
                QStringLiteral("The page from %1 nests elements more than %2 deep").arg(url.host()).arg(MaxNesting)};
    if (shape.elements > MaxElements)
        return {{}, QStringLiteral("The page from %1 has more than %2 elements").arg(url.host()).arg(MaxElements)};
    // What keeps us safe is the parse's own budget, whatever the look missed.
    ParseLimits limits;
    if (utf8.constData() != body.constData())
        limits.maxBytes -= std::min(limits.maxBytes / 2, size_t(utf8.size()));
    limits.cancelled = &cancelled;
    ParseArena::Refusal refusal = ParseArena::Refusal::None;
    HtmlDocument document = HtmlDocument::parseUtf8(utf8, url, limits, &refusal);
    switch (refusal) {
    case ParseArena::Refusal::None:
        return {document, QString()};
    case ParseArena::Refusal::Cancelled:
        return {{}, QStringLiteral("The page from %1 was dropped").arg(url.host())};
    case ParseArena::Refusal::TooLarge:
    case ParseArena::Refusal::TooSlow:
        break;
    }
    return {{}, QStringLiteral("The page from %1 is too complex to read").arg(url.host())};
}

} // namespace

PageParser::PageParser(QObject *receiver)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->receiver = receiver;
    std::thread([shared = m_shared] { work(shared); }).detach();
}

PageParser::~PageParser()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->receiver = nullptr;
        m_shared->queue.clear();
        m_shared->cancelled.store(true);
    }
    m_shared->wake.notify_one();
}

void PageParser::parse(const QByteArray &body, const QByteArray &contentType, const QUrl &url, Done done)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back({body, contentType, url, std::move(done)});
    }
    m_shared->wake.notify_one();
}

void PageParser::cancel()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.clear();
    m_shared->cancelled.store(true);
}

void PageParser::work(const std::shared_ptr<Shared> &shared)
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return !shared->receiver || !shared->queue.empty(); });
            if (!shared->receiver)
                return;
            job = std::move(shared->queue.front());
            shared->queue.pop_front();
            shared->cancelled.store(false);
        }
        std::pair<HtmlDocument, QString> parsed = parsePage(job.body, job.contentType, job.url, shared->cancelled);
        job.body = QByteArray();
        // Posted under the lock: the receiver cannot be gone meanwhile, as
        // its parser takes the lock on the way out.
        std::lock_guard lock(shared->mutex);
        if (!shared->receiver)
            return;
        if (shared->cancelled.load())
            continue; // nobody waits for it any more
        QMetaObject::invokeMethod(
            shared->receiver,
            [done = std::move(job.done), parsed = std::move(parsed)] { done(parsed.first, parsed.second); },
            Qt::QueuedConnection);
    }
}
