#include "file_download.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>

#include "drop_reply.h"
#include "followed_get.h"
#include "listing_client.h"
#include "reply_watchdog.h"

FileDownload *DownloadToFile(QNetworkAccessManager *manager, const QString &address, const QString &path,
                             std::chrono::milliseconds timeout)
{
    return new FileDownload(manager, address, path, timeout);
}

FileDownload::FileDownload(QNetworkAccessManager *manager, const QString &address, const QString &path,
                           std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_address(address)
    , m_path(path)
    , m_timeout(timeout)
{
    // Never finish inside the constructor: the caller connects first.
    QTimer::singleShot(0, this, &FileDownload::begin);
}

FileDownload::~FileDownload()
{
    dropReply(m_reply, this);
}

void FileDownload::begin()
{
    const QUrl url(m_address);
    if (!isWebUrl(url))
        return fail(QStringLiteral("Only http and https addresses are downloaded"));

    const QString name = m_path.mid(m_path.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return fail(QStringLiteral("\"%1\" is no file name").arg(name));

    // QSaveFile would write to the target of a link; we never do.
    const QFileInfo target(m_path);
    if (target.isSymLink())
        return fail(QStringLiteral("%1 is a symbolic link").arg(m_path));
    if (target.exists() && !target.isFile())
        return fail(QStringLiteral("%1 is not a regular file").arg(m_path));

    m_file = std::make_unique<QSaveFile>(m_path);
    if (!m_file->open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot write %1: %2").arg(m_path, m_file->errorString()));

    m_reply = followedGet(m_manager, url);
    // Bounded buffering: a huge image must never sit in memory.
    m_reply->setReadBufferSize(1 << 20);
    m_watchdog = new ReplyWatchdog(m_reply, m_timeout);
    connect(m_reply, &QNetworkReply::readyRead, this, &FileDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &FileDownload::onFinished);
}

void FileDownload::onReadyRead()
{
    const QByteArray data = m_reply->readAll();
    m_received += data.size();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return; // an error page; the download fails when it ends
    if (m_writeError.isEmpty() && m_file->write(data) != data.size())
        m_writeError = m_file->errorString();
}

void FileDownload::onFinished()
{
    if (m_reply->bytesAvailable() > 0)
        onReadyRead();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (m_watchdog->timedOut())
        return fail(m_watchdog->timeoutMessage());
    if (reply->error() == QNetworkReply::TooManyRedirectsError)
        return fail(QStringLiteral("Too many redirects"));
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return fail(statusLine(reply));
    if (reply->error() != QNetworkReply::NoError || !status.isValid())
        return fail(reply->errorString());
    if (length.isValid() && m_received != length.toLongLong())
        return fail(QStringLiteral("Incomplete answer: %1 of %2 bytes").arg(m_received).arg(length.toLongLong()));
    if (!m_writeError.isEmpty())
        return fail(QStringLiteral("Cannot write %1: %2").arg(m_path, m_writeError));
    if (QFileInfo(m_path).isSymLink())
        return fail(QStringLiteral("%1 is a symbolic link").arg(m_path));
    if (!m_file->commit())
        return fail(QStringLiteral("Cannot write %1: %2").arg(m_path, m_file->errorString()));
    m_file.reset();
    emit finished(true, QString());
    deleteLater();
}

void FileDownload::fail(const QString &reason)
{
    if (m_file)
        m_file->cancelWriting();
    m_file.reset();
    emit finished(false, reason);
    deleteLater();
}
