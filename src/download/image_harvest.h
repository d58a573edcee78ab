#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "file_download.h"

class QNetworkAccessManager;

// What one page's harvest did.
struct HarvestResult
{
    int wallpaperImages = 0; // images whose address names a wallpaper
    int saved = 0;
    QString firstFailure;    // "address: reason" of the first failed image
};

// Saves the wallpaper images among a page's image sources, one after the
// other in document order. The destination folder is asked for again at
// every image, so a folder changed mid-run takes effect at the next image.
class ImageHarvest final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageHarvest)

public:
    ImageHarvest(QNetworkAccessManager *manager, const QStringList &imageSources,
                 std::function<QString()> destinationFolder,
                 std::chrono::milliseconds timeout = FileDownload::DefaultTimeout,
                 QObject *parent = nullptr);

    static bool isWallpaper(const QString &src);
    // The folder with its trailing "/" and the last segment of the address.
    static QString targetPath(const QString &folder, const QString &src);

    // Begins with the first image; finished always comes from the event loop.
    void start();
    bool isRunning() const { return m_running; }

signals:
    void finished(const HarvestResult &result);

private:
    void next();

    QNetworkAccessManager *m_manager;
    QStringList m_sources;
    std::function<QString()> m_destinationFolder;
    std::chrono::milliseconds m_timeout;
    qsizetype m_position = 0;
    bool m_running = false;
    HarvestResult m_result;
};
