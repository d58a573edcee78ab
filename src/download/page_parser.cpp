#include "download/page_parser.h"

#include "download/page_encoding.h"
#include "download/page_shape.h"
#include "net/charset.h"

std::chrono::milliseconds parseCpuBudget(qsizetype utf8Bytes)
{
    // gumbo reads 8 to 20 MB/s here, 6 on a loaded machine: a page at the
    // 32 MiB bound takes 2 to 6 s, and gets 15.
    constexpr qsizetype MiB = 1 << 20;
    return std::chrono::milliseconds(2000) + std::chrono::milliseconds(400) * ((utf8Bytes + MiB - 1) / MiB);
}

namespace {

// A page shown as text rather than read as HTML: a browser shows every
// text type but HTML's and XML's as it is, images and all as words.
bool isShownAsText(const QByteArray &contentType)
{
    const MimeType type = extractMimeType(contentType);
    return type.valid && type.essence.startsWith("text/") && type.essence != "text/html" && type.essence != "text/xml";
}

// The document of the page's UTF-8, or why it is not parsed.
std::pair<HtmlDocument, QString> parseDecoded(const QByteArray &utf8, const QByteArray &body, const QUrl &url,
                                              const QByteArray &encoding, const std::atomic<std::uint64_t> &generation,
                                              std::uint64_t ownGeneration)
{
    // A quick look refuses the plainly hostile before the parser sees them.
    const PageShape shape = pageShape(utf8);
    if (shape.depth > MaxNesting)
        return {{},
                QStringLiteral("The page from %1 nests elements more than %2 deep").arg(url.host()).arg(MaxNesting)};
    if (shape.elements > MaxElements)
        return {{}, QStringLiteral("The page from %1 has more than %2 elements").arg(url.host()).arg(MaxElements)};
    // What keeps us safe is the parse's own budget, whatever the look missed.
    ParseLimits limits;
    limits.maxCpu = parseCpuBudget(utf8.size());
    if (utf8.constData() != body.constData())
        limits.maxBytes -= std::min(limits.maxBytes / 2, size_t(utf8.size()));
    limits.generation = &generation;
    limits.ownGeneration = ownGeneration;
    ParseArena::Refusal refusal = ParseArena::Refusal::None;
    HtmlDocument document = HtmlDocument::parseUtf8(utf8, url, limits, &refusal, encoding);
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

// The document of a page, or why it is not parsed.
std::pair<HtmlDocument, QString> parsePage(const QByteArray &body, const QByteArray &contentType, const QUrl &url,
                                           const std::atomic<std::uint64_t> &generation, std::uint64_t ownGeneration)
{
    if (isShownAsText(contentType))
        return {{}, QString()}; // no images
    // As a browser reads it: the byte order mark, the answer's charset,
    // the page's own <meta>, or what the bytes are.
    PageEncoding::Sniffed encoding = PageEncoding::sniff(body, contentType);
    std::pair<HtmlDocument, QString> parsed =
        parseDecoded(PageEncoding::toUtf8(body, encoding), body, url, encoding.encoding, generation, ownGeneration);
    // A <meta> past the first bytes, met while the encoding was a guess,
    // has the page read again in the encoding it names.
    if (const QByteArray changed = PageEncoding::changedEncoding(encoding, parsed.first.metaEncoding());
        parsed.second.isEmpty() && !changed.isEmpty()) {
        encoding.encoding = changed;
        encoding.certain = true;
        parsed = parseDecoded(PageEncoding::toUtf8(body, encoding), body, url, changed, generation, ownGeneration);
    }
    return parsed;
}

} // namespace

PageParser::PageParser(QObject *receiver)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->receiver = receiver;
}

PageParser::~PageParser()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->receiver = nullptr;
    ++m_shared->generation; // the parse under way ends alone, soon
}

void PageParser::parse(const QByteArray &body, const QByteArray &contentType, const QUrl &url, Done done)
{
    const std::uint64_t generation = m_shared->generation.load();
    if (body.size() <= InlineBytes) {
        auto parsed = parsePage(body, contentType, url, m_shared->generation, generation);
        // Delivered from the event loop like a parse of the thread, and
        // dropped like one when abort() comes first.
        QMetaObject::invokeMethod(
            m_shared->receiver, // changed only by the parser's end, on this thread
            [shared = m_shared, generation, done = std::move(done), parsed = std::move(parsed)] {
                if (shared->generation.load() == generation)
                    done(parsed.first, parsed.second);
            },
            Qt::QueuedConnection);
        return;
    }
    if (!m_worker) {
        m_worker = std::make_unique<WorkerQueue<Job>>(WorkerQueue<Job>::Exit::Abandon,
                                                      [shared = m_shared](std::deque<Job> &jobs) {
                                                          for (Job &job : jobs)
                                                              handle(*shared, job);
                                                      });
    }
    m_worker->push({body, contentType, url, std::move(done), generation});
}

void PageParser::abort()
{
    ++m_shared->generation;
    if (m_worker)
        m_worker->clear();
}

void PageParser::handle(Shared &shared, Job &job)
{
    if (shared.generation.load() != job.generation)
        return; // dropped before it began
    std::pair<HtmlDocument, QString> parsed =
        parsePage(job.body, job.contentType, job.url, shared.generation, job.generation);
    job.body = QByteArray();
    // Posted under the lock: the receiver cannot be gone meanwhile, as its
    // parser takes the lock on the way out.
    std::lock_guard lock(shared.mutex);
    if (!shared.receiver || shared.generation.load() != job.generation)
        return; // nobody waits for it any more
    QMetaObject::invokeMethod(
        shared.receiver,
        [done = std::move(job.done), parsed = std::move(parsed)] { done(parsed.first, parsed.second); },
        Qt::QueuedConnection);
}
