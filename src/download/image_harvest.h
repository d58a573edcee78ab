#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "download/fetched_file.h"
#include "download/file_download.h"
#include "download/taken_names.h"

class HttpSession;

// What one page's harvest did.
struct HarvestResult
{
    int wallpaperImages = 0; // images whose address names a wallpaper
    int fetched = 0;         // whole, or in a dry run to be fetched
    int skipped = 0;         // already in the folder, not fetched
    bool cutOff = false;     // stopped with an image under way
};
Q_DECLARE_METATYPE(HarvestResult)

// One wallpaper image of a page, as its harvest hands it over.
struct HarvestedImage
{
    enum class Outcome { Fetched, Failed, Skipped, WouldFetch };
    Outcome outcome = Outcome::Failed;
    QString address;
    // Where it would go in the folder read when it was fetched; for a
    // skipped one, the file the folder has.
    QString path;
    QString reason;                    // why it failed
    std::shared_ptr<FetchedFile> file; // whole, in its temporary file
};
Q_DECLARE_METATYPE(HarvestedImage)

// Fetches the wallpaper images among a page's image sources, one after
// the other in document order, and hands each over whole in its temporary
// file: where it goes, and under which name, is for its owner to decide.
// The folder is read at every image, for the temporary file to go beside
// where the picture would be. The next image is requested as soon as the
// previous one is off the network.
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
    // A regular file that is not empty: a picture the folder has.
    static bool isInFolder(const QString &path, const OpenFolder *folder = nullptr);

    // An http image is not fetched, it fails: for a page that came over
    // https, whose run must never fall back to plain http.
    void setHttpsOnly(bool httpsOnly) { m_httpsOnly = httpsOnly; }
    // The folders the run saves into, opened once each.
    void setFolders(OpenFolders *folders) { m_folders = folders; }
    // An image whose name the folder already holds, as a regular file that
    // is not empty and not one of taken, is not fetched.
    void setSkipExisting(bool skip, const TakenNames *taken = nullptr)
    {
        m_skipExisting = skip;
        m_taken = taken;
    }
    // Nothing is fetched: each image that would be is handed over as such.
    void setDryRun(bool dryRun) { m_dryRun = dryRun; }
    // Ahead of its turn: once MaxHeldFiles whole files wait for their
    // owner (each in memory or its temporary file), the walk waits for
    // release().
    void hold() { m_held = true; }
    static constexpr int MaxHeldFiles = 4;
    void release();

    // Begins with the first image; every signal comes from the event loop.
    void start();
    // No further image is requested and the one under way is dropped with
    // nothing of it on disk; finished follows, from within.
    void stop();
    // An image is on its way, or about to be asked for.
    bool isOnTheNetwork() const { return !m_transferred && !m_walkWaits; }

signals:
    // In document order.
    void imageDone(const HarvestedImage &image);
    // Of the image being fetched.
    void progress(qint64 received, qint64 total);
    // The walk waits for release(): off the network meanwhile.
    void walkWaits();
    // Every image is handed over: the network is free.
    void finished(const HarvestResult &result);

private:
    void next();
    void hand(const HarvestedImage &image);
    void fail(const QString &src, const QString &reason);
    void onDownloadFinished(const DownloadResult &download);

    HttpSession *m_session;
    QStringList m_sources;
    std::function<QString()> m_destinationFolder;
    std::chrono::milliseconds m_timeout;
    DiskWriter *m_disk;
    QPointer<FileDownload> m_current; // the one on the network
    qsizetype m_position = 0;
    QSet<QString> m_started; // addresses asked for on this page
    bool m_httpsOnly = false;
    bool m_skipExisting = false;
    const TakenNames *m_taken = nullptr;
    bool m_dryRun = false;
    OpenFolders *m_folders = nullptr;
    bool m_transferred = false;
    bool m_held = false;
    bool m_walkWaits = false; // for release(), with MaxHeldFiles held
    int m_heldFiles = 0;      // handed over while held
    HarvestResult m_result;
};
