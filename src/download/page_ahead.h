#pragma once

#include <chrono>
#include <optional>

#include <QObject>

#include "download/page_browser.h"

class HttpSession;

// The next wallpaper's page, fetched while the current one's images
// download, so that a wallpaper costs one round trip less. It is handed
// over only when its turn comes, so what the user sees keeps its order.
class PageAhead final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageAhead)

public:
    explicit PageAhead(HttpSession *session, std::chrono::milliseconds timeout, QObject *parent = nullptr);

    // Starts fetching the page at this position of the list; a fetch
    // under way is dropped. Throws Error for an address that cannot be
    // requested at all.
    void fetch(qsizetype position, const QString &url);
    // Whether the page at position is fetched, or being fetched, here.
    bool holds(qsizetype position) const { return m_position == position; }
    // Its turn has come: ready follows from the event loop, at once when
    // the page is in, else when it arrives. Then nothing is held.
    void hand();
    // Drops the page and any request for it; ready never follows.
    void drop();

signals:
    void ready(const PageResult &page);

private:
    void onFinished(const PageResult &page);
    void handOver();

    PageBrowser m_browser;
    qsizetype m_position = -1;
    std::optional<PageResult> m_page;
    bool m_handed = false;
    quint64 m_generation = 0; // tells a stale hand-over from the current one
};
