#pragma once

#include <chrono>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "html_document.h"

class QNetworkAccessManager;
#include <QNetworkReply>
class ReplyWatchdog;

// Opens a page and keeps its parsed document, in the role of an embedded
// browser: navigate() returns at once and documentComplete follows later
// from the event loop, once per navigation. A page that fails still
// completes, with the error page's document or an empty one.
class PageBrowser final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageBrowser)

public:
    static constexpr std::chrono::milliseconds DefaultTimeout{60000};

    explicit PageBrowser(QNetworkAccessManager *manager,
                         std::chrono::milliseconds timeout = DefaultTimeout,
                         QObject *parent = nullptr);
    ~PageBrowser() override;

    // Throws Error for an address that cannot be requested at all. A
    // navigation still under way is dropped and never completes.
    void navigate(const QString &url);
    bool isLoading() const { return m_reply != nullptr; }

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

    QNetworkAccessManager *m_manager;
    std::chrono::milliseconds m_timeout;
    QPointer<QNetworkReply> m_reply;
    ReplyWatchdog *m_watchdog = nullptr;
    std::optional<HtmlDocument> m_document;
    QString m_loadError;
    QString m_locationUrl;
};
