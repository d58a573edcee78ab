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
}

void TForm1::onListCollected(const QStringList &ids, int numberAsked)
{
    WallpaperIds = ids;
    m_numberAsked = numberAsked;
    m_pageCount = ids.size();
    m_position = 0;
    if (m_pageCount == 0) {
        endRun();
        return;
    }
    m_state = RunState::WaitingForPage;
    try {
        openNextPage();
    } catch (...) {
        endRun();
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
    if (StopRequested || m_position >= m_pageCount) {
        endRun();
        return;
    }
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
        onHarvestFinished(HarvestResult());
        throw;
    }
}

void TForm1::SaveWallpaperImages()
{
    const HtmlDocument &document = m_pageBrowser->document();
    delete m_harvest;
    m_harvest = new ImageHarvest(m_network, document.imageSources(),
                                 [this] { return ui->leDestFolder->text(); }, m_timeouts.file, this);
    connect(m_harvest, &ImageHarvest::finished, this, &TForm1::onHarvestFinished);
    m_harvest->start();
}

void TForm1::onHarvestFinished(const HarvestResult &result)
{
    if (m_harvest)
        m_harvest->deleteLater();
    m_harvest = nullptr;

    if (m_state == RunState::WaitingForPage && result.saved == 0) {
        ++m_pagesFailed;
        if (m_firstFailure.isEmpty()) {
            if (!m_pageBrowser->loadError().isEmpty())
                m_firstFailure = m_pageUrl + QStringLiteral(": ") + m_pageBrowser->loadError();
            else if (result.wallpaperImages == 0)
                m_firstFailure = m_pageUrl + QStringLiteral(": no wallpaper image on the page");
            else
                m_firstFailure = result.firstFailure;
        }
    }
    PageLoading = false;

    if (m_state == RunState::WaitingForPage) {
        ++m_position;
        guarded([this] {
            try {
                openNextPage();
            } catch (...) {
                endRun();
                throw;
            }
        });
    }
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
