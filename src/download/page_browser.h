#pragma once

#include <chrono>

#include <QObject>
#include <QString>

#include "download/html_document.h"
#include "download/page_parser.h"

class HttpSession;
class HttpTransfer;

// What one navigation gave.
struct PageResult
{
    QString url;         // as navigated to
    QString locationUrl; // where the page was found, after redirects
    HtmlDocument document;
    QString error; // why the page did not load; empty when it did
};
Q_DECLARE_METATYPE(PageResult)

// Opens a page and parses it, in the role of an embedded browser:
// navigate() returns at once and finished follows later from the event
// loop, once per navigation. A page that fails still finishes, with an
// empty document: an error page counts as a failure.
class PageBrowser final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageBrowser)

public:
    static constexpr std::chrono::milliseconds DefaultTimeout {60000};

    explicit PageBrowser(HttpSession *session, std::chrono::milliseconds timeout = DefaultTimeout,
                         QObject *parent = nullptr);
    ~PageBrowser() override;

    // Throws Error for an address that cannot be requested at all. A
    // navigation still under way is dropped and never finishes.
    void navigate(const QString &url);
    // Drops the navigation under way without a word: it never finishes.
    void abort();
    bool isLoading() const { return m_transfer != nullptr || m_parsing; }
    bool isParsing() const { return m_parsing; }

signals:
    void finished(const PageResult &page);

private:
    void onFinished();
    void cancel();

    HttpSession *m_session;
    std::chrono::milliseconds m_timeout;
    HttpTransfer *m_transfer = nullptr;
    QString m_requestedUrl;
    quint64 m_navigation = 0; // tells a stale parse from the current one
    bool m_parsing = false;
    PageParser m_parser {this};
};
