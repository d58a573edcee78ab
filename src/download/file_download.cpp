#include "download/file_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTimer>
#include <QUrl>

#include "download/content_kind.h"
#include "search/site_bounds.h"

namespace {

// The first bytes of the file name in dir, as far as they can be read.
QByteArray firstBytesOf(int dir, const QByteArray &name)
{
    QByteArray bytes(SniffBytes, Qt::Uninitialized);
    const int fd = ::openat(dir, name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    const ssize_t n = fd < 0 ? 0 : ::read(fd, bytes.data(), size_t(bytes.size()));
    if (fd >= 0)
        ::close(fd);
    bytes.truncate(n > 0 ? qsizetype(n) : 0);
    return bytes;
}

} // namespace

FileDownload *DownloadToFile(HttpSession *session, const QString &address, const QString &path,
                             std::chrono::milliseconds timeout, std::shared_ptr<const OpenFolder> folder)
{
    return new FileDownload(session, address, path, timeout, nullptr, nullptr, std::move(folder));
}

FileDownload::FileDownload(HttpSession *session, const QString &address, const QString &path,
                           std::chrono::milliseconds timeout, DiskWriter *disk, QObject *parent,
                           std::shared_ptr<const OpenFolder> folder)
    : QObject(parent)
    , m_disk(disk ? *disk : DiskWriter::instance())
    , m_address(address)
    , m_path(path)
    , m_folder(std::move(folder))
{
    if (const QString refused = refusal(address, path, m_folder.get()); !refused.isEmpty()) {
        // Never finish inside the constructor: the caller connects first.
        QTimer::singleShot(0, this, [this, refused] { fail(ErrorKind::Refused, refused); });
        return;
    }
    HttpRequest request;
    request.url = address;
    request.urlAsWritten = true; // resolved from the page as a browser resolves it
    request.headers = {"User-Agent: Mozilla/5.0 (compatible; murovia-downloader)"};
    request.followRedirects = true;
    // Images come compressed already; an encoded one we did not ask for is
    // refused, as a cut-off encoded stream could not be told from a whole.
    request.acceptCompressed = false;
    request.inactivityTimeout = timeout;
    // An image may take long, but not for ever: no deadline, a rate.
    request.maxBodyBytes = MaxImageBytes;
    request.minBytesPerWindow = SiteBounds::MinBytesPerMinute;
    request.retry = true;
    m_transfer = new HttpTransfer(session, request, this);
    // Nothing of a try that failed is kept for the next.
    connect(m_transfer, &HttpTransfer::retrying, this, [this] {
        discardFile();
        m_head.clear();
        m_tail.clear();
    });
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

QString FileDownload::refusal(const QString &address, const QString &path, const OpenFolder *folder)
{
    if (!isWebUrl(QUrl(address)))
        return QStringLiteral("Only http and https addresses are downloaded");
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\"%1\" is no file name").arg(name);
    if (name.startsWith(u'.')) // .bashrc, .profile: never ours to write
        return QStringLiteral("\"%1\" would be a hidden file; not written").arg(name);
    // Whatever its bytes, a file manager would open it by its name.
    if (const QString kind = nonPictureKindOfName(name); !kind.isEmpty())
        return QStringLiteral("\"%1\" is named as %2, not a picture; not written").arg(name, kind);
    const QByteArray encoded = QFile::encodeName(path);
    const int dir = folder ? folder->fd() : AT_FDCWD;
    const QByteArray where = folder ? QFile::encodeName(name) : encoded;
    struct stat st;
    if (::fstatat(dir, where.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("%1 is a symbolic link").arg(path); // never written through
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("%1 is not a regular file").arg(path);
        // A wallpaper may replace a wallpaper; a program, a script or a
        // document stays as it is.
        const QByteArray first = firstBytesOf(dir, where);
        if (isProgramOrText(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH), first))
            return QStringLiteral("%1 exists and is not an image; left as it was").arg(name);
    }
    return QString();
}

HttpTransfer::Take FileDownload::take(const char *data, size_t size)
{
    if (!m_transfer->answer().isSuccess())
        return HttpTransfer::Take::Taken; // an error page: not ours to keep
    if (m_head.size() < SniffBytes)
        m_head.append(data, qsizetype(std::min<size_t>(size, size_t(SniffBytes - m_head.size()))));
    if (qsizetype(size) >= TailBytes)
        m_tail = QByteArray(data + size - TailBytes, TailBytes);
    else
        m_tail = (m_tail + QByteArray(data, qsizetype(size))).right(TailBytes);
    if (!m_file)
        m_file = m_disk.create(m_path, m_folder);
    if (m_writeError = m_disk.error(m_file); !m_writeError.isEmpty())
        return HttpTransfer::Take::Refuse; // stops the transfer at once
    if (m_disk.isFull()) {
        // The disk is behind: the network waits, memory stays bounded.
        m_disk.whenNotFull(this, [this] { m_transfer->resume(); });
        return HttpTransfer::Take::Pause;
    }
    m_disk.write(m_file, data, size);
    emit progress(m_transfer->answer().bodyBytes + qint64(size), m_transfer->answer().declaredLength);
    return HttpTransfer::Take::Taken;
}

void FileDownload::onTransferFinished()
{
    if (!m_writeError.isEmpty())
        return fail(ErrorKind::Disk, m_writeError);
    const HttpAnswer &answer = m_transfer->answer();
    if (const QString failure = answer.failure(); !failure.isEmpty())
        return fail(answer.failureKind(), failure);
    if (const QByteArray encoding = answer.contentEncoding; !encoding.isEmpty() && encoding != "identity")
        return fail(ErrorKind::Refused,
                    QStringLiteral("%1 sent the image encoded (%2), which was not asked for")
                        .arg(m_transfer->host(), QString::fromLatin1(encoding)));
    // No content, reset content, or a part we never asked for.
    const int status = answer.status;
    if (status == 204 || status == 205 || status == 206)
        return fail(ErrorKind::Refused,
                    QStringLiteral("%1 answered \"%2\", not an image").arg(answer.host(), answer.statusLine));
    if (answer.bodyBytes == 0)
        return fail(ErrorKind::Refused,
                    QStringLiteral("%1 sent an empty answer, not an image").arg(m_transfer->host()));
    if (isTextPage(answer.contentType, m_head))
        return fail(ErrorKind::Refused,
                    QStringLiteral("%1 answered with a text page, not an image").arg(m_transfer->host()));
    const ImageFormat format = imageFormatOf(m_head);
    if (format == ImageFormat::None)
        return fail(ErrorKind::Refused,
                    QStringLiteral("%1 sent no picture: its bytes are no image format's").arg(m_transfer->host()));
    if (format == ImageFormat::Svg)
        return fail(ErrorKind::Refused,
                    QStringLiteral("%1 sent an SVG image, a document that can carry script; not saved")
                        .arg(m_transfer->host()));
    if (answer.endedByClose) {
        // Without a length or a chunked end, only the picture can tell.
        switch (formatEndOf(format, m_head, m_tail, answer.bodyBytes)) {
        case FormatEnd::Whole:
            break;
        case FormatEnd::CutOff:
            return fail(ErrorKind::Connection,
                        QStringLiteral("The %1 image from %2 was cut off: the connection closed before its end")
                            .arg(formatName(format), m_transfer->host()));
        case FormatEnd::Unknown:
            return fail(ErrorKind::Refused,
                        QStringLiteral("The answer from %1 ended with its connection and the end of a %2 image cannot"
                                       " be told; not saved, as it may be cut off")
                            .arg(m_transfer->host(), formatName(format)));
        }
    }

    m_bytes = answer.bodyBytes;
    if (m_handOver)
        return handOverFile();
    commitFile();
    markTransferred();
}

void FileDownload::handOverFile()
{
    m_done = true;
    markTransferred();
    DownloadResult result {m_address, m_path, m_bytes, QString(), ErrorKind::None, nullptr};
    result.fetched = std::make_shared<FetchedFile>(m_disk, std::exchange(m_file, nullptr), m_bytes);
    emit finished(result);
    deleteLater();
}

void FileDownload::commitFile()
{
    m_commit = m_disk.commit(std::exchange(m_file, nullptr), [this](const QString &error) {
        m_commit = 0;
        if (!error.isEmpty())
            return fail(ErrorKind::Disk, error);
        m_done = true;
        emit finished({m_address, m_path, m_bytes, QString(), ErrorKind::None, nullptr});
        deleteLater();
    });
}

void FileDownload::markTransferred()
{
    if (!std::exchange(m_transferred, true))
        emit transferred();
}

void FileDownload::discardFile()
{
    if (m_file)
        m_disk.discard(std::exchange(m_file, nullptr));
}

void FileDownload::fail(ErrorKind kind, const QString &reason)
{
    if (m_done)
        return;
    m_done = true;
    markTransferred();
    auto report = [this, reason, kind] {
        emit finished({m_address, m_path, 0, reason, kind, nullptr});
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
