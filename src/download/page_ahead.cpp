#include "download/page_ahead.h"

#include <QTimer>

PageAhead::PageAhead(HttpSession *session, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_browser(session, timeout)
{
    connect(&m_browser, &PageBrowser::finished, this, &PageAhead::onFinished);
}

void PageAhead::fetch(qsizetype position, const QString &url)
{
    drop();
    m_browser.navigate(url);
    m_position = position;
}

void PageAhead::hand()
{
    m_handed = true;
    if (m_page)
        QTimer::singleShot(0, this, [this, generation = m_generation] {
            if (generation == m_generation)
                handOver();
        });
}

void PageAhead::drop()
{
    m_browser.stop();
    m_position = -1;
    m_page.reset();
    m_handed = false;
    ++m_generation;
}

void PageAhead::onFinished(const PageResult &page)
{
    m_page = page;
    if (m_handed)
        handOver();
}

void PageAhead::handOver()
{
    const PageResult page = std::move(*m_page);
    drop();
    emit ready(page);
}
