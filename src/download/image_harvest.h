#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "download/file_download.h"
#include "download/taken_names.h"

class HttpSession;

// What one page's harvest did.
struct HarvestResult
{
    int wallpaperImages = 0; // images whose address names a wallpaper
    int saved = 0;
    int skipped = 0;      // already in the folder, not fetched
    QString firstFailure; // "address: reason" of the first failed image
    bool cutOff = false;  // aborted with an image under way

    // Every wallpaper image of the page was in the folder already.
    bool skippedAll() const { return wallpaperImages > 0 && skipped == wallpaperImages; }
};

// Saves the wallpaper images among a page's image sources, one after the
// other in document order. The destination folder is asked for again at
// every image, so a folder changed mid-run takes effect at the next image.
// The next image is requested as soon as the previous one is off the
// network; its file may still be on its way to the disk.
class ImageHarvest final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageHarvest)

public:
    ImageHarvest(HttpSession *session, const QStringList &imageSources, std::function<QString()> destinationFolder,
                 std::chrono::milliseconds timeout = FileDownload::DefaultTimeout, QObject *parent = nullptr,
                 DiskWriter *disk = nullptr);

    static bool isWallpaper(const QString &src);
    // The folder with its trailing "/" and the last segment of the address.
    static QString targetPath(const QString &folder, const QString &src);

    // An http image is not fetched, it fails: for a page that came over
    // https, whose run must never fall back to plain http.
    void setHttpsOnly(bool httpsOnly) { m_httpsOnly = httpsOnly; }
    // The files the run's pictures have taken so far: a picture never
    // overwrites another of the same run, it gets a free name. Pictures
    // that fail give theirs back.
    void setTakenPaths(TakenNames *taken) { m_takenPaths = taken; }
    // The folders the run saves into, opened once each.
    void setFolders(OpenFolders *folders) { m_folders = folders; }
    // An image whose name the folder already holds, as a regular file that
    // is not empty, is not fetched.
    void setSkipExisting(bool skip) { m_skipExisting = skip; }
    static bool isInFolder(const QString &path, const OpenFolder *folder = nullptr);
    // Nothing is fetched: each image that would be fetched is told by
    // wouldSave, with the path it would get, and counts as saved.
    void setDryRun(bool dryRun) { m_dryRun = dryRun; }
    // For a page fetched ahead of its turn: its images download, but what
    // it reports is kept back, its progress is not told and no file of it
    // goes to the disk until release(); past MaxHeldFiles files the walk
    // waits for it too, as each holds a descriptor. Before start().
    void hold() { m_held = true; }
    static constexpr int MaxHeldFiles = 4;
    // Tells what was kept back, in order, and lets the files go to the
    // disk in their order; from the event loop.
    void release();
    bool isHeld() const { return m_held; }
    // Begins with the first image; the signals always come from the event
    // loop, imagesTransferred first.
    void start();
    // No further image is requested and the one under way is dropped with
    // nothing of it on disk; images already fetched are still saved.
    // finished follows once they are, possibly from within stop().
    void stop();
    bool isRunning() const { return m_running; }
    // Every image has been fetched or has failed, told or not yet.
    bool isTransferred() const { return m_transferred; }
    // So far; whole once imagesTransferred has come.
    const HarvestResult &result() const { return m_result; }

signals:
    void imageSaved(const QString &path, qint64 bytes);
    void imageFailed(const QString &address, const QString &reason);
    void imageSkipped(const QString &path);
    void wouldSave(const QString &address, const QString &path);
    // Of the image being fetched.
    void progress(qint64 received, qint64 total);
    // Every image has been fetched or has failed: the network is free.
    void imagesTransferred();
    // The same, told at once even while held.
    void walkEnded();
    // Every image is saved for good or has failed.
    void finished(const HarvestResult &result);

private:
    void next();
    // An image that failed before it was asked for; the walk goes on.
    void skip(const QString &src, const QString &reason);
    // What a dry run does in place of the download.
    void pretend(const QString &src, const QString &path, const OpenFolder *folder);
    void onDownloadFinished(const DownloadResult &download);
    void finishIfDone();
    // Emits now, or once released.
    void tell(std::function<void()> signal);

    HttpSession *m_session;
    QStringList m_sources;
    std::function<QString()> m_destinationFolder;
    std::chrono::milliseconds m_timeout;
    DiskWriter *m_disk;
    QPointer<FileDownload> m_current; // the one still on the network
    qsizetype m_position = 0;
    QSet<QString> m_started; // addresses asked for on this page
    int m_pending = 0;       // downloads started and not yet finished
    bool m_running = false;
    bool m_httpsOnly = false;
    bool m_skipExisting = false;
    bool m_dryRun = false;
    TakenNames *m_takenPaths = nullptr;
    OpenFolders *m_folders = nullptr;
    bool m_transferred = false;
    bool m_held = false;
    bool m_releasing = false;
    bool m_walkWaits = false;                      // for release(), with MaxHeldFiles held
    std::vector<std::function<void()>> m_told;     // kept back while held
    std::vector<QPointer<FileDownload>> m_waiting; // whole files held back
    HarvestResult m_result;
};
