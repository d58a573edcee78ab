// Start Download and Stop: the window reads its controls, hands them to
// the run, and shows what the run reports.
#include "gui/main_window.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include "options/program_options.h"
#include "options/settings_file.h"
#include "common/error.h"
#include "gui/desktop_notifier.h"
#include "gui/dialogs.h"
#include "summary/run_end_message.h"
#include "ui_main_window.h"

void TForm1::BtDownloadClick()
{
    if (isRunning())
        return; // one run at a time
    m_run->clearStopRequest();
    m_closing = false;
    if (!ui->cbCatGeneral->isChecked() && !ui->cbCatAnime->isChecked() && !ui->cbCatHires->isChecked()) {
        m_dialogs.showMessage(QStringLiteral("Please select categories."));
        return;
    }
    if (isPlaceholderSite(SiteHost) && !askForTheSite())
        return;
    m_lastSaved.clear();
    RunRequest request;
    request.settings = ReadSearchSettings();
    request.numberText = ui->leNumber->text();
    request.destinationFolder = [this] { return ui->leDestFolder->text(); };
    m_run->start(request);
    ui->BtDownload->setEnabled(!isRunning());
}

bool TForm1::askForTheSite()
{
    // Started from the menu, its user has no command line to name one.
    const std::optional<QString> typed = m_dialogs.askSite(
        QStringLiteral("No wallpaper site is set. The site's address:"), QStringLiteral("https://wallpapers.example"));
    if (!typed)
        return false;
    SiteAddress site;
    try {
        site = SiteAddress::fromText(*typed);
        if (isPlaceholderSite(site))
            throw Error(QStringLiteral("%1 is the placeholder, no site").arg(site.origin()));
        // Kept for the window, the command line and a timer alike.
        SettingsFile::setUserSite(site.origin());
    } catch (const Error &e) {
        reportError(e.message());
        return false;
    }
    SiteHost = site;
    m_run->setSite(site);
    return true;
}

void TForm1::btStopClick()
{
    m_run->stop();
}

void TForm1::onRunFinished(const RunSummary &summary)
{
    ui->BtDownload->setEnabled(true);
    // A long run ends while the user works elsewhere: tell them there.
    if (!m_closing && !isActiveWindow()) {
        // With more than one monitor, each may get its own, of these filters.
        QStringList eachMonitor;
        if (QGuiApplication::screens().size() > 1) {
            QStringList categories, purity;
            if (ui->cbCatGeneral->isChecked())
                categories << QStringLiteral("general");
            if (ui->cbCatAnime->isChecked())
                categories << QStringLiteral("anime");
            if (ui->cbCatHires->isChecked())
                categories << QStringLiteral("hires");
            if (ui->cbPurityClean->isChecked())
                purity << QStringLiteral("clean");
            if (ui->cbPuritySketchy->isChecked())
                purity << QStringLiteral("sketchy");
            if (!categories.isEmpty())
                eachMonitor = {QCoreApplication::applicationFilePath(),
                               QStringLiteral("--each-monitor"),
                               QStringLiteral("-d"),
                               ui->leDestFolder->text(),
                               QStringLiteral("--site-host"),
                               SiteHost.origin(),
                               QStringLiteral("--categories"),
                               categories.join(u','),
                               QStringLiteral("--purity"),
                               purity.join(u',')};
        }
        // Open folder opens where the last files went, not the box's folder.
        const QString folder = summary.folders.isEmpty() ? ui->leDestFolder->text() : summary.folders.last();
        m_notifier->notify(QStringLiteral("Murovia Downloader"), runEndMessage(summary, ui->leDestFolder->text()),
                           folder, m_lastSaved, eachMonitor);
    }
    if (!m_closing) {
        if (const QString report = summary.shortfallReport(); !report.isEmpty())
            m_dialogs.showMessage(report);
        if (const QString report = summary.notSavedReport(); !report.isEmpty())
            reportError(report);
        if (!summary.error.isEmpty())
            reportError(summary.error);
    }
    emit runFinished();
}
