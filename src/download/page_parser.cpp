#include "page_parser.h"

#include <thread>

#include "listing_client.h"
#include "page_shape.h"

namespace {

// The document of a page, or why it is not parsed.
std::pair<HtmlDocument, QString> parsePage(const QByteArray &body, const QByteArray &contentType, const QUrl &url)
{
    const QByteArray charset = declaredCharset(contentType).toLower();
    const QByteArray utf8 = charset.isEmpty() || charset == "utf-8" || charset == "utf8"
                                ? body
                                : decodeBody(body, contentType).toUtf8();
    const PageShape shape = pageShape(utf8);
    if (shape.depth > MaxNesting)
        return {{}, QStringLiteral("The page from %1 nests elements more than %2 deep").arg(url.host()).arg(MaxNesting)};
    if (shape.elements > MaxElements)
        return {{}, QStringLiteral("The page from %1 has more than %2 elements").arg(url.host()).arg(MaxElements)};
    return {HtmlDocument::parseUtf8(utf8, url), QString()};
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
        }
        auto [document, error] = parsePage(job.body, job.contentType, job.url);
        // Posted under the lock: the receiver cannot be gone meanwhile, as
        // its parser takes the lock on the way out.
        std::lock_guard lock(shared->mutex);
        if (!shared->receiver)
            return;
        QMetaObject::invokeMethod(shared->receiver,
                                  [done = std::move(job.done), document, error] { done(document, error); },
                                  Qt::QueuedConnection);
    }
}
