#include "page_parser.h"

#include "listing_client.h"
#include "page_shape.h"

PageParser::PageParser(QObject *receiver)
    : m_receiver(receiver)
    , m_worker([this] { work(); })
{
}

PageParser::~PageParser()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_queue.clear();
    }
    m_wake.notify_one();
    m_worker.join();
}

void PageParser::parse(const QByteArray &body, const QByteArray &contentType, const QUrl &url, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({body, contentType, url, std::move(done)});
    }
    m_wake.notify_one();
}

void PageParser::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const QByteArray charset = declaredCharset(job.contentType).toLower();
        const QByteArray utf8 = charset.isEmpty() || charset == "utf-8" || charset == "utf8"
                                    ? job.body
                                    : decodeBody(job.body, job.contentType).toUtf8();
        job.body.clear();
        HtmlDocument document;
        QString error;
        const PageShape shape = pageShape(utf8);
        if (shape.depth > MaxNesting)
            error = QStringLiteral("The page from %1 nests elements more than %2 deep").arg(job.url.host()).arg(MaxNesting);
        else if (shape.elements > MaxElements)
            error = QStringLiteral("The page from %1 has more than %2 elements").arg(job.url.host()).arg(MaxElements);
        else
            document = HtmlDocument::parseUtf8(utf8, job.url);
        // The receiver outlives this thread: its owner destroys us first.
        QMetaObject::invokeMethod(m_receiver, [done = std::move(job.done), document, error] { done(document, error); },
                                  Qt::QueuedConnection);
    }
}
