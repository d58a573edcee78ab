#include "download/page_ahead.h"

#include <QTimer>

#include "common/error.h"
#include "net/http_session.h"

PageAhead::PageAhead(HttpSession *session, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_current(session, timeout)
    , m_next(session, timeout)
{
    connect(&m_current, &PageBrowser::finished, this, &PageAhead::ready);
    connect(&m_next, &PageBrowser::finished, this, &PageAhead::onNextFinished);
}

void PageAhead::open(qsizetype position, const QString &url)
{
    if (m_position == position) {
        m_handed = true;
        if (m_page)
            QTimer::singleShot(0, this, [this, generation = m_generation] {
                if (generation == m_generation)
                    handOver();
            });
        return;
    }
    abortNext();
    m_current.navigate(url);
}

void PageAhead::fetchAhead(qsizetype position, const QString &url)
{
    // One request at a time for a site that asked us to slow down, or
    // when a gap between requests was asked for.
    if (m_session->isPaced())
        return;
    abortNext();
    try {
        m_next.navigate(url);
        m_position = position;
    } catch (const Error &) {
        // Nothing is held then; the page's own turn reports it.
    }
}

void PageAhead::abort()
{
    m_current.abort();
    abortNext();
}

void PageAhead::abortNext()
{
    m_next.abort();
    m_position = -1;
    m_page.reset();
    m_handed = false;
    ++m_generation;
}

void PageAhead::onNextFinished(const PageResult &page)
{
    m_page = page;
    if (m_handed)
        handOver();
}

void PageAhead::handOver()
{
    const PageResult page = std::move(*m_page);
    abortNext();
    emit ready(page);
}
