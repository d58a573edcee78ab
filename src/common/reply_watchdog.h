#pragma once

#include <chrono>

#include <QObject>
#include <QTimer>

class QNetworkReply;

// Aborts a reply when nothing has arrived for the given time, and remembers
// that it did so, so the reply's owner can tell a timeout from other aborts.
class ReplyWatchdog final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReplyWatchdog)

public:
    ReplyWatchdog(QNetworkReply *reply, std::chrono::milliseconds timeout);

    bool timedOut() const { return m_timedOut; }
    QString timeoutMessage() const;

private:
    QNetworkReply *m_reply;
    std::chrono::milliseconds m_timeout;
    QTimer m_timer;
    bool m_timedOut = false;
};
