#pragma once

#include <chrono>
#include <optional>

#include <QObject>

#include "download/page_browser.h"

class HttpSession;

// The wallpaper pages of a run: the one whose turn it is, and the next,
// fetched while the current one's images download, so that a wallpaper
// costs one round trip less. The next is handed over only when its turn
// comes, so what the user sees keeps its order; it is not fetched ahead
// while the session keeps its requests apart.
class PageAhead final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageAhead)

public:
    explicit PageAhead(HttpSession *session, std::chrono::milliseconds timeout, QObject *parent = nullptr);

    // The page at this position of the list has its turn: ready follows
    // from the event loop, as soon as the page is in (at once when it was
    // fetched ahead). Throws Error for an address that cannot be
    // requested at all.
    void open(qsizetype position, const QString &url);
    // Starts fetching the page at this position before its turn, unless
    // the session paces its requests; a fetch ahead under way is dropped.
    void fetchAhead(qsizetype position, const QString &url);
    // Drops both pages and their requests without a word: ready never
    // follows.
    void abort();
    // The browser of the page whose turn it is, when it was not fetched
    // ahead.
    const PageBrowser &current() const { return m_current; }

signals:
    void ready(const PageResult &page);

private:
    void abortNext();
    void onNextFinished(const PageResult &page);
    void handOver();

    HttpSession *m_session;
    PageBrowser m_current;
    PageBrowser m_next;
    qsizetype m_position = -1; // of the page fetched ahead
    std::optional<PageResult> m_page;
    bool m_handed = false;
    quint64 m_generation = 0; // tells a stale hand-over from the current one
};
