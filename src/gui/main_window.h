#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "download/download_run.h"
#include "search/search_settings.h"

class DesktopNotifier;
class Dialogs;
class HttpSession;
class QComboBox;

namespace Ui {
class TForm1;
}

// The main window: the filter controls, the destination folder, the number
// of pictures, and a view of the download run behind "Start Download".
class TForm1 final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    TForm1(const SiteAddress &site, Dialogs &dialogs, NetworkTimeouts timeouts = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    TSearchSettings ReadSearchSettings() const;
    // Shows these filters and this folder in the controls, as if chosen
    // there: a resolution or ratio that is no item of its list as the
    // list's custom item, with its caption. Nothing is written anywhere.
    void showChoices(const TSearchSettings &settings, const QString &folder);
    QString folderText() const;
    bool isRunning() const { return m_run->isRunning(); }
    DownloadRun &run() const { return *m_run; }

    SiteAddress SiteHost;
    QString SelectedDir;

    void FormCreate();
    void BtDownloadClick();
    void btStopClick();
    void lbSwitchResClick();
    void cbxResolutionChange();
    void cbxRatioChange();
    void bbSelectFolderClick();

signals:
    void runFinished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Runs a handler and shows any error it raises; nothing escapes to Qt.
    void guarded(const std::function<void()> &handler);
    void reportError(const QString &message);
    // Puts a list back on the item before a custom entry that gave nothing.
    void restoreItem(QComboBox *list, int &picked, int before);
    // The custom width and height, as the two input boxes give them.
    std::pair<QString, QString> askCustomPair();
    // The constructor's three parts: fonts, form and fixed size; what
    // screen readers are told; the handlers.
    void setUpLook();
    void setUpAccessibility();
    void connectControls();

    void onRunFinished(const RunSummary &summary);
    // The site's address, asked of the user and kept in the settings file;
    // false when there is none to go on with.
    bool askForTheSite();

    std::unique_ptr<Ui::TForm1> ui;
    Dialogs &m_dialogs;
    HttpSession *m_http;
    DownloadRun *m_run;
    DesktopNotifier *m_notifier;
    bool m_closing = false;
    QString m_lastSaved;        // the run's last picture, for "Set as wallpaper"
    int m_resolutionIndex = -1; // the item each list was last left on
    int m_ratioIndex = -1;
};
