#include "download/image_harvest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QTimer>
#include <QUrl>

#include "download/download_log.h"

ImageHarvest::ImageHarvest(HttpSession *session, const QStringList &imageSources,
                           std::function<QString()> destinationFolder, std::chrono::milliseconds timeout,
                           QObject *parent, DiskWriter *disk)
    : QObject(parent)
    , m_session(session)
    , m_sources(imageSources)
    , m_destinationFolder(std::move(destinationFolder))
    , m_timeout(timeout)
    , m_disk(disk)
{
}

bool ImageHarvest::isWallpaper(const QString &src)
{
    return src.contains(QLatin1String("wallpaper-"));
}

QString ImageHarvest::targetPath(const QString &folder, const QString &src)
{
    QString path = folder;
    if (!path.endsWith(u'/'))
        path += u'/';
    return path + src.mid(src.lastIndexOf(u'/') + 1);
}

bool ImageHarvest::isInFolder(const QString &path, const OpenFolder *folder)
{
    // A link, a folder or an empty file is no picture we would keep.
    struct stat st;
    const QByteArray where = QFile::encodeName(folder ? nameOfPath(path) : path);
    return ::fstatat(folder ? folder->fd() : AT_FDCWD, where.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(st.st_mode) && st.st_size > 0;
}

void ImageHarvest::start()
{
    m_running = true;
    m_transferred = false;
    m_position = 0;
    m_started.clear();
    m_pending = 0;
    m_result = HarvestResult();
    QTimer::singleShot(0, this, &ImageHarvest::next);
}

void ImageHarvest::stop()
{
    if (m_current) {
        delete m_current; // takes its temporary file with it
        --m_pending;
    }
    if (!m_transferred)
        m_result.cutOff = true;
    m_transferred = true;
    finishIfDone();
}

void ImageHarvest::next()
{
    m_current = nullptr;
    if (m_transferred)
        return; // aborted meanwhile
    if (m_held
        && std::count_if(m_waiting.cbegin(), m_waiting.cend(),
                         [](const QPointer<FileDownload> &d) { return !d.isNull(); })
            >= MaxHeldFiles) {
        m_walkWaits = true;
        return;
    }
    // The same image twice on a page is one file: saved once.
    while (m_position < m_sources.size()
           && (!isWallpaper(m_sources.at(m_position)) || m_started.contains(m_sources.at(m_position))))
        ++m_position;
    if (m_position >= m_sources.size()) {
        m_transferred = true;
        tell([this] { emit imagesTransferred(); });
        finishIfDone();
        emit walkEnded();
        return;
    }

    const QString src = m_sources.at(m_position++);
    m_started.insert(src);
    ++m_result.wallpaperImages;
    if (m_httpsOnly && QUrl(src).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        return skip(src,
                    QStringLiteral("an http address on an https page; not fetched, as the connection would not"
                                   " be secure"));
    }
    const QString folder = m_destinationFolder();
    if (folder.isEmpty()) {
        // Never the root folder: an emptied folder box names no folder.
        return skip(src, QStringLiteral("Unable to create directory"));
    }
    std::shared_ptr<const OpenFolder> open;
    if (m_folders && !(open = m_folders->get(folder)))
        return skip(
            src,
            QStringLiteral("Cannot open the folder %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    QString path = targetPath(folder, src);
    // A file this run saved is another picture of the same name, not one
    // the folder had.
    const bool takenByThisRun = m_takenPaths && m_takenPaths->contains(path);
    if (m_skipExisting && !takenByThisRun && isInFolder(path, open.get())) {
        ++m_result.skipped;
        qCDebug(lcDownload).noquote() << QStringLiteral("skipped %1: the folder has %2").arg(src, path);
        tell([this, path] { emit imageSkipped(path); });
        QTimer::singleShot(0, this, &ImageHarvest::next);
        return;
    }
    if (m_takenPaths)
        path = m_takenPaths->claim(path);
    if (m_dryRun)
        return pretend(src, path, open.get());
    ++m_pending;
    auto *download = new FileDownload(m_session, src, path, m_timeout, m_disk, this, std::move(open));
    m_current = download;
    if (m_held) {
        download->holdCommit();
        m_waiting.emplace_back(download);
    }
    connect(download, &FileDownload::progress, this, [this](qint64 received, qint64 total) {
        if (!m_held)
            emit progress(received, total);
    });
    // The next image goes as soon as this one is off the network.
    connect(download, &FileDownload::transferred, this, &ImageHarvest::next);
    connect(download, &FileDownload::finished, this, &ImageHarvest::onDownloadFinished);
}

void ImageHarvest::pretend(const QString &src, const QString &path, const OpenFolder *folder)
{
    // Refused as the download itself would refuse it.
    if (const QString refused = FileDownload::refusal(src, path, folder); !refused.isEmpty()) {
        if (m_takenPaths)
            m_takenPaths->release(path);
        return skip(src, refused);
    }
    ++m_result.saved;
    tell([this, src, path] { emit wouldSave(src, path); });
    QTimer::singleShot(0, this, &ImageHarvest::next);
}

void ImageHarvest::skip(const QString &src, const QString &reason)
{
    if (m_result.firstFailure.isEmpty())
        m_result.firstFailure = src + QStringLiteral(": ") + reason;
    qCDebug(lcDownload).noquote() << QStringLiteral("not fetched %1: %2").arg(src, reason);
    tell([this, src, reason] { emit imageFailed(src, reason); });
    QTimer::singleShot(0, this, &ImageHarvest::next);
}

void ImageHarvest::onDownloadFinished(const DownloadResult &download)
{
    --m_pending;
    if (download.saved()) {
        qCDebug(lcDownload).noquote() << QStringLiteral("saved %1, %2 bytes, on disk for good")
                                             .arg(download.path, QString::number(download.bytes));
        ++m_result.saved;
        tell([this, path = download.path, bytes = download.bytes] { emit imageSaved(path, bytes); });
    } else {
        qCDebug(lcDownload).noquote() << QStringLiteral("not saved %1: %2").arg(download.address, download.error);
        if (m_takenPaths)
            m_takenPaths->release(download.path);
        if (m_result.firstFailure.isEmpty())
            m_result.firstFailure = download.address + QStringLiteral(": ") + download.error;
        tell([this, address = download.address, error = download.error] { emit imageFailed(address, error); });
    }
    finishIfDone();
}

void ImageHarvest::finishIfDone()
{
    if (!m_transferred || m_pending > 0 || !m_running)
        return;
    m_running = false;
    tell([this] { emit finished(m_result); });
}

void ImageHarvest::tell(std::function<void()> signal)
{
    if (m_held)
        m_told.push_back(std::move(signal));
    else
        signal();
}

void ImageHarvest::release()
{
    if (!m_held || std::exchange(m_releasing, true))
        return;
    // Never from within: the caller may be handling what came before.
    QTimer::singleShot(0, this, [this] {
        m_held = false;
        m_releasing = false;
        for (const QPointer<FileDownload> &download : std::exchange(m_waiting, {}))
            if (download)
                download->releaseCommit();
        const QPointer<ImageHarvest> alive(this);
        for (const std::function<void()> &signal : std::exchange(m_told, {})) {
            if (!alive)
                return;
            signal();
        }
        if (alive && std::exchange(m_walkWaits, false))
            next();
    });
}
