#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include "html_document.h"

// Parses pages on a thread of its own, one after the other, so a large or
// deep page never freezes the window. Results come back on the thread of
// receiver; the destructor waits for the page being parsed.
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

    void work();

    QObject *m_receiver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_quit = false;
    std::thread m_worker;
};
