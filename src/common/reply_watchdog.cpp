/*
 * Guards one network reply with a single-shot timer that each sign of life from the reply starts
 * afresh. When the timer runs out, the watchdog notes the timeout and aborts the reply, whose
 * child it is and with which it is deleted.
 */
#include "reply_watchdog.h"

#include <QNetworkReply>

ReplyWatchdog::ReplyWatchdog(QNetworkReply *reply, std::chrono::milliseconds timeout)
    : QObject(reply)
    , m_reply(reply)
    , m_timeout(timeout)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(timeout);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Set before abort(), which emits finished() at once: the owner's handler must already
        // find timedOut() true.
        m_timedOut = true;
        m_reply->abort();
    });
    auto restart = [this] { m_timer.start(); };
    connect(reply, &QNetworkReply::metaDataChanged, this, restart);
    connect(reply, &QNetworkReply::readyRead, this, restart);
    connect(reply, &QNetworkReply::downloadProgress, this, restart);
    connect(reply, &QNetworkReply::redirected, this, restart);
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    // Runs from the start, so a reply that never sends anything times out too.
    m_timer.start();
}

QString ReplyWatchdog::timeoutMessage() const
{
    const auto seconds = std::chrono::duration<double>(m_timeout).count();
    return QStringLiteral("Timed out: no answer from %1 for %2 s")
        .arg(m_reply->url().host(QUrl::FullyDecoded))
        .arg(seconds);
}
