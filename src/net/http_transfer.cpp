/*
 * Keeps the state of one request while its session does the network work. start() hands the
 * transfer to the session, which answers through deliver() or sessionGone(). While an attempt is
 * under way, answer() reads the session's own record through m_attempt; afterwards it falls back
 * on the copy in m_answer.
 */
#include "net/http_transfer.h"

#include "net/http_session.h"

HttpTransfer::HttpTransfer(HttpSession *session, HttpRequest request, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_request(std::move(request))
{
    m_answer.url = m_request.url;
    m_noSession.setSingleShot(true);
    connect(&m_noSession, &QTimer::timeout, this, [this] {
        HttpAnswer answer;
        answer.url = m_request.url;
        answer.error = QStringLiteral("The request was dropped: its HTTP session is gone");
        answer.errorKind = ErrorKind::Connection;
        deliver(answer);
    });
}

HttpTransfer::~HttpTransfer()
{
    abort();
}

void HttpTransfer::start()
{
    // A request still in progress is dropped first, so a restart never leaves two under way.
    abort();
    m_running = true;
    m_answer = HttpAnswer();
    m_answer.url = m_request.url;
    // Every way to an end comes from the event loop, never from start().
    if (!m_session)
        return m_noSession.start(0);
    m_session->start(this);
}

void HttpTransfer::abort()
{
    m_noSession.stop();
    if (m_session && m_running)
        m_session->abort(this);
    m_attempt = nullptr;
    m_running = false;
}

void HttpTransfer::resume()
{
    if (m_session && m_running)
        m_session->resume(this);
}

const HttpAnswer &HttpTransfer::answer() const
{
    return m_attempt ? *m_attempt : m_answer;
}

void HttpTransfer::deliver(const HttpAnswer &answer)
{
    // Copied and settled before the signal, so a slot finds isRunning() false and answer()
    // complete.
    m_answer = answer;
    m_attempt = nullptr;
    m_running = false;
    emit finished(m_answer);
}

void HttpTransfer::sessionGone(bool waiting)
{
    // Must come before m_attempt is cleared, since answer() reads through it.
    m_answer = answer();
    m_attempt = nullptr;
    if (waiting)
        m_noSession.start(0);
    else
        m_running = false;
}
