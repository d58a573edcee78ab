// The filter and folder controls: the size operator, the custom resolution
// and ratio, and the destination folder dialog.
#include "app/main_window.h"

#include <QDir>
#include <QFileInfo>

#include "app/custom_ratio.h"
#include "app/dialogs.h"
#include "search/filter_choices.h"
#include "ui_main_window.h"

namespace {

using FilterChoices::CustomRatioItem;
using FilterChoices::CustomResolutionItem;
const QString InputTitle = QStringLiteral("Murovia downloader");
const QString PlainCaption = QStringLiteral(" Resolution and aspect ratio ");
const QString CustomCaption = QStringLiteral(" Resolution and aspect ratio (custom) ");

} // namespace

void TForm1::lbSwitchResClick()
{
    // The label's text is itself the setting; there is no separate flag to keep in step.
    ui->lbSwitchRes->setText(ui->lbSwitchRes->text() == QLatin1String("At least") ? QStringLiteral("Exactly")
                                                                                  : QStringLiteral("At least"));
    ui->lbSwitchRes->adjustSize();
}

void TForm1::cbxResolutionChange()
{
    if (ui->cbxResolution->currentIndex() != CustomResolutionItem) {
        ui->gbResolution->setTitle(PlainCaption);
        return;
    }
    ui->gbResolution->setTitle(CustomCaption);
    // Reached when the custom entry is chosen. The two answers are joined as typed, so "1920" and
    // "1200" turn that entry's text into "1920x1200".
    const QString width = m_dialogs.inputBox(InputTitle, QStringLiteral("Enter custom width:"), QString());
    const QString height = m_dialogs.inputBox(InputTitle, QStringLiteral("Enter custom height:"), QString());
    ui->cbxResolution->setItemText(CustomResolutionItem, width + u'x' + height);
    ui->cbxResolution->setCurrentIndex(CustomResolutionItem);
}

void TForm1::cbxRatioChange()
{
    if (ui->cbxRatio->currentIndex() != CustomRatioItem) {
        ui->gbResolution->setTitle(PlainCaption);
        return;
    }
    ui->gbResolution->setTitle(CustomCaption);
    const QString width = m_dialogs.inputBox(InputTitle, QStringLiteral("Enter custom width:"), QString());
    const QString height = m_dialogs.inputBox(InputTitle, QStringLiteral("Enter custom height:"), QString());
    // Worked out before the entry is touched: customRatioText can throw an Error, and the entry
    // then keeps its former text.
    const QString ratio = customRatioText(width, height);
    ui->cbxRatio->setItemText(CustomRatioItem, ratio);
    ui->cbxRatio->setCurrentIndex(CustomRatioItem);
}

void TForm1::bbSelectFolderClick()
{
    // A remembered folder that has since been removed is forgotten, so the dialog is not handed a
    // path that is gone.
    if (!SelectedDir.isEmpty() && !QFileInfo(SelectedDir).isDir())
        SelectedDir.clear();
    // The dialog works on a copy, so cancelling leaves SelectedDir and the folder field as they
    // are at this point.
    QString chosen = SelectedDir;
    if (!m_dialogs.selectDirectory(QStringLiteral("Choose destination directory:"), chosen))
        return;
    // Double and trailing slashes go: "/tmp//pics/" is kept and shown as "/tmp/pics".
    SelectedDir = QDir::cleanPath(chosen);
    ui->leDestFolder->setText(SelectedDir);
}
