#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include "common/worker_queue.h"
#include "download/html_document.h"

// The CPU time a page's parse may take: a base and a share of each MiB,
// so a large page within the bounds is read on a slow or busy machine too,
// while a page built to be slow is still refused within seconds.
std::chrono::milliseconds parseCpuBudget(qsizetype utf8Bytes);

// Parses pages so that a large or deep page never freezes the window: a
// page of at most InlineBytes is parsed at once on the calling thread
// (it takes well under a millisecond, less than handing it over and
// waking for its answer), a larger one on a thread of its own, started
// for the first such page, one after the other. Each parse has a budget
// of memory and time, and abort() ends the one under way within a few
// milliseconds, so a later page never waits long behind an earlier one.
// Results come back on the thread of receiver, always from its event
// loop, never from inside parse(). Destroying the parser never waits: the
// parse under way is cancelled and its thread ends alone.
class PageParser final
{
    Q_DISABLE_COPY_MOVE(PageParser)

public:
    // The document, or why there is none.
    using Done = std::function<void(const HtmlDocument &document, const QString &error)>;

    // The largest page parsed on the calling thread: even built to be
    // slow, a page this small is read or refused within milliseconds.
    static constexpr qsizetype InlineBytes = 64 << 10;

    explicit PageParser(QObject *receiver);
    ~PageParser();

    // body as it came, decoded by the charset contentType declares.
    void parse(const QByteArray &body, const QByteArray &contentType, const QUrl &url, Done done);
    // Drops every page asked for so far without a word: none of them
    // completes.
    void abort();

private:
    struct Job
    {
        QByteArray body;
        QByteArray contentType;
        QUrl url;
        Done done;
        std::uint64_t generation; // a job of an older one is dropped
    };
    // What the thread and the parser share; the thread keeps it alive.
    struct Shared
    {
        std::mutex mutex;                          // guards receiver
        QObject *receiver = nullptr;               // nullptr once the parser is gone
        std::atomic<std::uint64_t> generation = 0; // moved on by abort()
    };

    static void handle(Shared &shared, Job &job);

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<WorkerQueue<Job>> m_worker; // once a large page came
};
