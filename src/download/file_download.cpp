#include "file_download.h"

#include <sys/stat.h>

#include <QFile>
#include <QTimer>
#include <QUrl>

FileDownload *DownloadToFile(HttpSession *session, const QString &address, const QString &path,
                             std::chrono::milliseconds timeout)
{
    return new FileDownload(session, address, path, timeout);
}

FileDownload::FileDownload(HttpSession *session, const QString &address, const QString &path,
                           std::chrono::milliseconds timeout, DiskWriter *disk, QObject *parent)
    : QObject(parent)
    , m_disk(disk ? *disk : DiskWriter::instance())
    , m_address(address)
    , m_path(path)
{
    if (const QString refused = check(); !refused.isEmpty()) {
        // Never finish inside the constructor: the caller connects first.
        QTimer::singleShot(0, this, [this, refused] { fail(refused); });
        return;
    }
    HttpRequest request;
    request.url = address;
    request.headers = {"User-Agent: Mozilla/5.0 (compatible; murovia-downloader)"};
    request.followRedirects = true;
    request.inactivityTimeout = timeout;
    // An image may take long, but not for ever: no deadline, a rate.
    request.maxBodyBytes = HttpBounds::MaxImageBytes;
    request.minBytesPerWindow = HttpBounds::MinBytesPerMinute;
    m_transfer = new HttpTransfer(session, request, this);
    m_transfer->setBodySink([this](const char *data, size_t size) { return take(data, size); });
    connect(m_transfer, &HttpTransfer::finished, this, &FileDownload::onTransferFinished);
    m_transfer->start();
}

FileDownload::~FileDownload()
{
    delete m_transfer;
    if (m_commit)
        m_disk.cancelReport(m_commit); // the file is still saved, or removed
    else
        discardFile();
}

QString FileDownload::check() const
{
    if (!isWebUrl(QUrl(m_address)))
        return QStringLiteral("Only http and https addresses are downloaded");
    const QString name = m_path.mid(m_path.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\"%1\" is no file name").arg(name);
    struct stat st;
    if (::lstat(QFile::encodeName(m_path).constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("%1 is a symbolic link").arg(m_path); // never written through
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("%1 is not a regular file").arg(m_path);
    }
    return QString();
}

HttpTransfer::Take FileDownload::take(const char *data, size_t size)
{
    if (!m_transfer->isSuccess())
        return HttpTransfer::Take::Taken; // an error page: not ours to keep
    if (!m_file)
        m_file = m_disk.create(m_path);
    if (m_writeError = m_disk.error(m_file); !m_writeError.isEmpty())
        return HttpTransfer::Take::Refuse; // stops the transfer at once
    if (m_disk.isFull()) {
        // The disk is behind: the network waits, memory stays bounded.
        m_disk.whenNotFull(this, [this] { m_transfer->resume(); });
        return HttpTransfer::Take::Pause;
    }
    m_disk.write(m_file, data, size);
    return HttpTransfer::Take::Taken;
}

void FileDownload::onTransferFinished()
{
    if (!m_writeError.isEmpty())
        return fail(m_writeError);
    if (!m_transfer->completed())
        return fail(m_transfer->error());
    if (!m_transfer->isSuccess())
        return fail(m_transfer->statusLine());

    if (!m_file) // an empty image
        m_file = m_disk.create(m_path);
    m_commit = m_disk.commit(std::exchange(m_file, nullptr), [this](const QString &error) {
        m_commit = 0;
        if (!error.isEmpty())
            return fail(error);
        m_done = true;
        emit finished(true, QString());
        deleteLater();
    });
    emit transferred();
}

void FileDownload::discardFile()
{
    if (m_file)
        m_disk.discard(std::exchange(m_file, nullptr));
}

void FileDownload::fail(const QString &reason)
{
    if (m_done)
        return;
    m_done = true;
    auto report = [this, reason] {
        emit finished(false, reason);
        deleteLater();
    };
    if (!m_file)
        return report();
    // Reported once nothing of it is left on disk.
    m_commit = m_disk.discard(std::exchange(m_file, nullptr), [this, report](const QString &) {
        m_commit = 0;
        report();
    });
}
