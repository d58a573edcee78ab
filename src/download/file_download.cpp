#include "file_download.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include "file_committer.h"
#include "http_transfer.h"

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

FileDownload *DownloadToFile(HttpSession *session, const QString &address, const QString &path,
                             std::chrono::milliseconds timeout)
{
    return new FileDownload(session, address, path, timeout);
}

FileDownload::FileDownload(HttpSession *session, const QString &address, const QString &path,
                           std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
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
    m_transfer = new HttpTransfer(session, request, this);
    m_transfer->setBodySink([this](const char *data, size_t size) { return write(data, size); });
    connect(m_transfer, &HttpTransfer::finished, this, &FileDownload::onTransferFinished);
    m_transfer->start();
}

FileDownload::~FileDownload()
{
    delete m_transfer;
    if (m_commit)
        FileCommitter::instance().cancelReport(m_commit);
    discardTemporary();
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

bool FileDownload::openTemporary()
{
    // Hidden, beside the target, so the final rename stays in one folder.
    const QString folder = m_path.left(m_path.lastIndexOf(u'/') + 1);
    for (int attempt = 0; attempt < 10; ++attempt) {
        m_tempPath = folder + QStringLiteral(".murovia-%1.part").arg(QRandomGenerator::global()->generate64(), 0, 36);
        m_fd = ::open(QFile::encodeName(m_tempPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    m_writeError = systemError(errno);
    m_tempPath.clear();
    return false;
}

bool FileDownload::write(const char *data, size_t size)
{
    if (!m_transfer->isSuccess())
        return true; // an error page: not ours to keep
    if (m_fd < 0 && !openTemporary())
        return false;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_writeError = systemError(errno);
            return false; // stops the transfer at once
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

void FileDownload::onTransferFinished()
{
    if (!m_writeError.isEmpty())
        return fail(QStringLiteral("Cannot write %1: %2").arg(m_path, m_writeError));
    if (!m_transfer->completed())
        return fail(m_transfer->error());
    if (!m_transfer->isSuccess())
        return fail(m_transfer->statusLine());
    if (m_fd < 0 && !openTemporary()) // an empty image
        return fail(QStringLiteral("Cannot write %1: %2").arg(m_path, m_writeError));

    const int fd = std::exchange(m_fd, -1);
    const QString temp = std::exchange(m_tempPath, QString());
    m_commit = FileCommitter::instance().commit(fd, temp, m_path, [this](const QString &error) {
        m_commit = 0;
        if (!error.isEmpty())
            return fail(error);
        m_done = true;
        emit finished(true, QString());
        deleteLater();
    });
    emit transferred();
}

void FileDownload::discardTemporary()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_tempPath.isEmpty())
        ::unlink(QFile::encodeName(m_tempPath).constData());
    m_fd = -1;
    m_tempPath.clear();
}

void FileDownload::fail(const QString &reason)
{
    if (m_done)
        return;
    m_done = true;
    discardTemporary();
    emit finished(false, reason);
    deleteLater();
}
