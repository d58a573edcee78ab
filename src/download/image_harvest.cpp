/*
 * Walks a page's image addresses one at a time, fetching those that name wallpapers and emitting
 * one result per distinct address. Each step of the walk picks an address, settles it at once as
 * failed, skipped or dry, or starts a download whose end reports back. Every such outcome is
 * emitted and then the next step is queued on the event loop. The walk ends by itself after the
 * last address, or early through a stop, and a single flag marks both ends so that a queued step
 * does nothing afterwards.
 */
#include "download/image_harvest.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QTimer>
#include <QUrl>

#include "download/download_log.h"
#include "download/html_document.h"
#include "net/browser_url.h"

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
    return isWallpaperAddress(src);
}

QString ImageHarvest::targetPath(const QString &folder, const QString &src)
{
    QString path = folder;
    if (!path.endsWith(u'/'))
        path += u'/';
    // With the folder "/pics", an address ending in "/full/a.jpg" gives "/pics/a.jpg".
    return path + src.mid(src.lastIndexOf(u'/') + 1);
}

bool ImageHarvest::isInFolder(const QString &path, const OpenFolder *folder)
{
    // A link, a folder or an empty file is no picture we would keep.
    struct stat st;
    // With an open folder the bare name is looked up relative to its descriptor, so the answer
    // concerns that very folder even if its path has since come to mean another.
    const QByteArray where = QFile::encodeName(folder ? nameOfPath(path) : path);
    return ::fstatat(folder ? folder->fd() : AT_FDCWD, where.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(st.st_mode) && st.st_size > 0;
}

void ImageHarvest::start()
{
    m_transferred = false;
    m_position = 0;
    m_started.clear();
    m_result = HarvestResult();
    // Queued so that the caller can connect to the signals first, even when there is nothing to
    // fetch.
    QTimer::singleShot(0, this, &ImageHarvest::next);
}

void ImageHarvest::stop()
{
    // After the end, by itself or by an earlier stop, finished must not be emitted again.
    if (m_transferred)
        return;
    if (m_current) {
        delete m_current; // takes its temporary file with it
        m_result.cutOff = true;
    }
    // Set before the signal, so that a slot calling stop() returns at once and a step still queued
    // does nothing.
    m_transferred = true;
    emit finished(m_result);
}

void ImageHarvest::release()
{
    // Once m_held is cleared the limit in next() no longer applies. A walk that was not waiting
    // needs no push, and a second step queued beside the running one would start two downloads.
    if (!std::exchange(m_held, false))
        return;
    if (std::exchange(m_walkWaits, false))
        QTimer::singleShot(0, this, &ImageHarvest::next); // never from within
}

void ImageHarvest::next()
{
    m_current = nullptr;
    if (m_transferred)
        return; // stopped meanwhile
    // Tested before an address is taken, so the walk resumes at the same position. Only files
    // fetched whole count; failed and skipped images do not fill the limit.
    if (m_held && m_heldFiles >= MaxHeldFiles) {
        m_walkWaits = true;
        emit walkWaits();
        return;
    }
    // The same image twice on a page is one file: fetched once.
    while (m_position < m_sources.size()
           && (!isWallpaper(m_sources.at(m_position)) || m_started.contains(m_sources.at(m_position))))
        ++m_position;
    if (m_position >= m_sources.size()) {
        m_transferred = true;
        emit finished(m_result);
        return;
    }

    // The position moves on before any of the returns below, so each outcome leads to the next
    // address.
    const QString src = m_sources.at(m_position++);
    m_started.insert(src);
    ++m_result.wallpaperImages;
    // What the URL Standard refuses never reaches the network, however
    // curl would read it (an interface's zone, a host no resolver should see).
    if (BrowserUrl::parse(src).outcome == BrowserUrl::Outcome::Failure)
        return fail(src, QStringLiteral("is not a valid address"));
    if (m_httpsOnly && QUrl(src).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        return fail(src,
                    QStringLiteral("an http address on an https page; not fetched, as the connection would not"
                                   " be secure"));
    }
    const QString folder = m_destinationFolder();
    if (folder.isEmpty()) {
        // Never the root folder: an emptied folder box names no folder.
        return fail(src, QStringLiteral("Unable to create directory"));
    }
    std::shared_ptr<const OpenFolder> open;
    if (m_folders && !(open = m_folders->get(folder)))
        return fail(
            src,
            QStringLiteral("Cannot open the folder %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    const QString path = targetPath(folder, src);
    if (m_skipExisting && !(m_taken && m_taken->contains(path)) && isInFolder(path, open.get())) {
        ++m_result.skipped;
        qCDebug(lcDownload).noquote() << QStringLiteral("skipped %1: the folder has %2").arg(src, path);
        return hand({HarvestedImage::Outcome::Skipped, src, path, QString(), nullptr});
    }
    // Comes after the folder check, so a dry run counts skipped images as a real one does and
    // reports only the remaining ones as to be fetched.
    if (m_dryRun) {
        ++m_result.fetched;
        return hand({HarvestedImage::Outcome::WouldFetch, src, path, QString(), nullptr});
    }
    auto *download = new FileDownload(m_session, src, path, m_timeout, m_disk, this, std::move(open));
    download->handOver();
    m_current = download;
    connect(download, &FileDownload::progress, this, &ImageHarvest::progress);
    connect(download, &FileDownload::finished, this, &ImageHarvest::onDownloadFinished);
}

void ImageHarvest::hand(const HarvestedImage &image)
{
    emit imageDone(image);
    // Through the event loop, so a long row of skipped or failed images does not nest calls, and a
    // slot of imageDone can call stop() or hold() before the next step.
    QTimer::singleShot(0, this, &ImageHarvest::next);
}

void ImageHarvest::fail(const QString &src, const QString &reason)
{
    // Failures have no counter of their own: after a walk that ran to its end they are
    // wallpaperImages less fetched and skipped.
    qCDebug(lcDownload).noquote() << QStringLiteral("not fetched %1: %2").arg(src, reason);
    hand({HarvestedImage::Outcome::Failed, src, QString(), reason, nullptr});
}

void ImageHarvest::onDownloadFinished(const DownloadResult &download)
{
    m_current = nullptr;
    if (!download.saved()) {
        qCDebug(lcDownload).noquote() << QStringLiteral("not saved %1: %2").arg(download.address, download.error);
        return hand({HarvestedImage::Outcome::Failed, download.address, download.path, download.error, nullptr});
    }
    ++m_result.fetched;
    // Counted before the file is handed on, so the next step already sees it.
    if (m_held)
        ++m_heldFiles;
    hand({HarvestedImage::Outcome::Fetched, download.address, download.path, QString(), download.fetched});
}
