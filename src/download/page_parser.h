#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include "html_document.h"

// Parses pages on a thread of its own, one after the other, so a large or
// deep page never freezes the window. Results come back on the thread of
// receiver. Destroying the parser never waits: a page still being parsed
// is finished by the thread alone and its result dropped.
class PageParser final
{
    Q_DISABLE_COPY_MOVE(PageParser)

public:
    // The document, or why there is none.
    using Done = std::function<void(const HtmlDocument &document, const QString &error)>;

    explicit PageParser(QObject *receiver);
    ~PageParser();

    // body as it came, decoded by the charset contentType declares.
    void parse(const QByteArray &body, const QByteArray &contentType, const QUrl &url, Done done);

private:
    struct Job
    {
        QByteArray body;
        QByteArray contentType;
        QUrl url;
        Done done;
    };
    // What the thread and the parser share; the thread keeps it alive.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> queue;
        QObject *receiver; // nullptr once the parser is gone
    };

    static void work(const std::shared_ptr<Shared> &shared);

    std::shared_ptr<Shared> m_shared;
};
