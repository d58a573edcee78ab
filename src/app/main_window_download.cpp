// Start Download: the list collection, then one wallpaper page after the
// other, each page's images saved before the next page is opened.
#include "main_window.h"

#include <QDir>

#include "dialogs.h"
#include "error.h"
#include "image_harvest.h"
#include "ui_main_window.h"
#include "wallpaper_list_collector.h"

namespace {

const QString EndMarker = QStringLiteral("\" id=\"drg_thumb");

} // namespace

void TForm1::BtDownloadClick()
{
    if (isRunning())
        return; // one run at a time
    StopRequested = false;
    if (!ui->cbCatGeneral->isChecked() && !ui->cbCatAnime->isChecked() && !ui->cbCatHires->isChecked()) {
        m_dialogs.showMessage(QStringLiteral("Please select categories."));
        return;
    }

    WallpaperIds = QStringList();
    createDestinationFolder(ui->leDestFolder->text());
    SearchUrl = BuildSearchUrl(ReadSearchSettings(), SiteHost);
    ui->lbStatus->setText(QStringLiteral("Making list..."));

    m_state = RunState::Collecting;
    m_pagesRequested = 0;
    m_pagesFailed = 0;
    m_firstFailure.clear();
    ui->BtDownload->setEnabled(false);
    m_collector->start(SearchUrl, SiteHost + QStringLiteral("/wallpaper/"), EndMarker, ui->leNumber->text());
}

void TForm1::createDestinationFolder(const QString &folder)
{
    if (folder.isEmpty())
        throw Error(QStringLiteral("Unable to create directory"));
    // Saving into a folder that does not exist would fail for every image.
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Unable to create directory ") + folder);
}

void TForm1::btStopClick()
{
    StopRequested = true;
    ui->lbStatus->setText(QStringLiteral("Stopped"));
    if (m_state == RunState::Collecting)
        m_collector->stop(); // ends the run through its stopped signal
    if (m_harvest)
        m_harvest->stop(); // a page of many images ends with the one under way
}

void TForm1::onListCollected(const QStringList &ids, int numberAsked)
{
    WallpaperIds = ids;
    m_numberAsked = numberAsked;
    m_pageCount = ids.size();
    m_position = 0;
    if (m_pageCount == 0) {
        finishPages();
        return;
    }
    m_state = RunState::WaitingForPage;
    try {
        openNextPage();
    } catch (...) {
        finishPages();
        throw;
    }
}

void TForm1::onListFailed(const QString &message, const QStringList &idsSoFar)
{
    WallpaperIds = idsSoFar;
    endRun();
    reportError(message);
}

void TForm1::openNextPage()
{
    if (StopRequested || m_position >= m_pageCount)
        return finishPages();
    if (!WallpaperIds || m_position >= WallpaperIds->size())
        throw Error(QStringLiteral("List index out of bounds (%1)").arg(m_position));

    m_pageUrl = QStringLiteral("http://") + SiteHost + QStringLiteral("/wallpaper/") + WallpaperIds->at(m_position);
    m_pageBrowser->navigate(m_pageUrl);
    ++m_pagesRequested;
    const qsizetype shown = m_position + 1;
    ui->lbStatus->setText(shown < m_numberAsked
                              ? QStringLiteral("Downloading %1 of %2").arg(shown).arg(m_numberAsked)
                              : QStringLiteral("Complited %1 of %2").arg(shown).arg(m_numberAsked));
    // The page browser reports completion only later, from the event loop,
    // so setting the flag after the request loses nothing.
    PageLoading = true;
}

void TForm1::WebBrowser1DocumentComplete()
{
    try {
        SaveWallpaperImages();
    } catch (...) {
        // Without a document there is nothing to save; the run goes on.
        ++m_harvestsPending;
        onHarvestFinished(nullptr, m_pageUrl, m_pageBrowser->loadError(), HarvestResult());
        onImagesTransferred(nullptr);
        throw;
    }
}

void TForm1::SaveWallpaperImages()
{
    const HtmlDocument &document = m_pageBrowser->document();
    if (m_harvest) {
        // A report while the images of the last one are still being
        // fetched: that page is done with, as far as it got.
        m_harvest->disconnect(this);
        delete m_harvest;
        --m_harvestsPending;
    }
    auto *harvest = new ImageHarvest(m_http, document.imageSources(),
                                     [this] { return ui->leDestFolder->text(); }, m_timeouts.file, this);
    m_harvest = harvest;
    ++m_harvestsPending;
    // The page's outcome is known only when its files are on disk, which
    // may be after the next page has been opened.
    connect(harvest, &ImageHarvest::imagesTransferred, this, [this, harvest] { onImagesTransferred(harvest); });
    connect(harvest, &ImageHarvest::finished, this,
            [this, harvest, pageUrl = m_pageUrl, loadError = m_pageBrowser->loadError()](const HarvestResult &result) {
                onHarvestFinished(harvest, pageUrl, loadError, result);
            });
    harvest->start();
}

void TForm1::onImagesTransferred(ImageHarvest *harvest)
{
    if (harvest && harvest == m_harvest)
        m_harvest = nullptr;
    PageLoading = false;

    if (m_state == RunState::WaitingForPage) {
        ++m_position;
        guarded([this] {
            try {
                openNextPage();
            } catch (...) {
                finishPages();
                throw;
            }
        });
    }
}

void TForm1::onHarvestFinished(ImageHarvest *harvest, const QString &pageUrl, const QString &loadError,
                               const HarvestResult &result)
{
    if (harvest)
        harvest->deleteLater();
    --m_harvestsPending;

    if (m_state != RunState::Idle && m_state != RunState::Collecting && result.saved == 0) {
        ++m_pagesFailed;
        if (m_firstFailure.isEmpty()) {
            if (!loadError.isEmpty())
                m_firstFailure = pageUrl + QStringLiteral(": ") + loadError;
            else if (result.wallpaperImages == 0)
                m_firstFailure = pageUrl + QStringLiteral(": no wallpaper image on the page");
            else
                m_firstFailure = result.firstFailure;
        }
    }
    if (m_state == RunState::Finishing && m_harvestsPending == 0)
        endRun();
}

void TForm1::finishPages()
{
    if (m_state == RunState::Idle)
        return;
    m_state = RunState::Finishing;
    if (m_harvestsPending == 0)
        endRun();
}

void TForm1::endRun()
{
    if (m_state == RunState::Idle)
        return;
    m_state = RunState::Idle;
    ui->BtDownload->setEnabled(true);
    if (m_pagesFailed > 0) {
        reportError(QStringLiteral("%1 of %2 wallpapers could not be saved; the first: %3")
                        .arg(m_pagesFailed)
                        .arg(m_pagesRequested)
                        .arg(m_firstFailure));
    }
    emit runFinished();
    // A close asked for during the run takes effect now; closing the last
    // window ends the program.
    if (std::exchange(m_quitAfterRun, false))
        close();
}
