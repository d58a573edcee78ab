#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "file_download.h"
#include "listing_client.h"
#include "page_browser.h"
#include "search_settings.h"

class Dialogs;
class ImageHarvest;
class HttpSession;
class WallpaperListCollector;
struct HarvestResult;

namespace Ui {
class TForm1;
}

// How long the network may stay silent before a step gives up.
struct NetworkTimeouts
{
    std::chrono::milliseconds listing = ListingClient::DefaultTimeout;
    std::chrono::milliseconds page = PageBrowser::DefaultTimeout;
    std::chrono::milliseconds file = FileDownload::DefaultTimeout;
};

// The main window: the filter controls, the destination folder, the number
// of pictures, and the download run behind "Start Download".
class TForm1 final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    TForm1(const QString &siteHost, Dialogs &dialogs, NetworkTimeouts timeouts = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    TSearchSettings ReadSearchSettings() const;
    bool isRunning() const { return m_state != RunState::Idle; }

    // Shared state of the handlers, readable for tests.
    const QString SiteHost;
    QString SearchUrl;
    QString SelectedDir;
    std::optional<QStringList> WallpaperIds; // none before the first run
    bool StopRequested = false;
    bool PageLoading = false;

    void FormCreate();
    void BtDownloadClick();
    void btStopClick();
    void lbSwitchResClick();
    void cbxResolutionChange();
    void cbxRatioChange();
    void bbSelectFolderClick();
    void WebBrowser1DocumentComplete();

signals:
    void runFinished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Finishing: every page is done, files are still on their way to disk.
    enum class RunState { Idle, Collecting, WaitingForPage, Finishing };

    // Runs a handler and shows any error it raises; nothing escapes to Qt.
    void guarded(const std::function<void()> &handler);
    void reportError(const QString &message);

    void createDestinationFolder(const QString &folder);
    void onListCollected(const QStringList &ids, int numberAsked);
    void onListFailed(const QString &message, const QStringList &idsSoFar);
    void openNextPage();
    void SaveWallpaperImages();
    void onImagesTransferred(ImageHarvest *harvest);
    void onHarvestFinished(ImageHarvest *harvest, const QString &pageUrl, const QString &loadError,
                           const HarvestResult &result);
    void finishPages();
    void endRun();

    std::unique_ptr<Ui::TForm1> ui;
    Dialogs &m_dialogs;
    NetworkTimeouts m_timeouts;
    HttpSession *m_http;
    ListingClient *m_listingClient;
    WallpaperListCollector *m_collector;
    PageBrowser *m_pageBrowser;
    QPointer<ImageHarvest> m_harvest; // the page whose images are being fetched
    int m_harvestsPending = 0;         // pages whose files are not all saved yet

    RunState m_state = RunState::Idle;
    int m_numberAsked = 0;
    qsizetype m_pageCount = 0;
    qsizetype m_position = 0;
    QString m_pageUrl;
    int m_pagesRequested = 0;
    int m_pagesFailed = 0;
    QString m_firstFailure;
    bool m_quitAfterRun = false;
    int m_resolutionIndex = -1;
    int m_ratioIndex = -1;
};
