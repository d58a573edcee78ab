#pragma once

#include <chrono>
#include <optional>

#include <QObject>
#include <QString>

#include "download/html_document.h"
#include "download/page_parser.h"

class HttpSession;
class HttpTransfer;

// Opens a page and keeps its parsed document, in the role of an embedded
// browser: navigate() returns at once and documentComplete follows later
// from the event loop, once per navigation. A page that fails still
// completes, with an empty document: an error page counts as a failure.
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
    // navigation still under way is dropped and never completes.
    void navigate(const QString &url);
    // Drops the navigation under way, which then never completes.
    void stop();
    bool isLoading() const { return m_transfer != nullptr || m_parsing; }
    bool isParsing() const { return m_parsing; }

    // The document of the last completed navigation; throws Error before
    // the first one.
    const HtmlDocument &document() const;
    // Why the last completed page did not load; empty when it did.
    QString loadError() const { return m_loadError; }
    QString locationUrl() const { return m_locationUrl; }

signals:
    void documentComplete(const QString &url);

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
    std::optional<HtmlDocument> m_document;
    QString m_loadError;
    QString m_locationUrl;
};
