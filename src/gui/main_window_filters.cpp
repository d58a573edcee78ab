// The filter and folder controls: the size operator, the custom resolution
// and ratio, and the destination folder dialog.
#include "gui/main_window.h"

#include <QDir>
#include <QFileInfo>

#include "search/custom_ratio.h"
#include "common/error.h"
#include "gui/dialogs.h"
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
    // The label's text is itself the setting that ReadSearchSettings() takes. Any text other than
    // "At least" turns into "At least".
    ui->lbSwitchRes->setText(ui->lbSwitchRes->text() == QLatin1String("At least") ? QStringLiteral("Exactly")
                                                                                  : QStringLiteral("At least"));
    // The two words differ in width, so the label must be fitted again after each switch.
    ui->lbSwitchRes->adjustSize();
}

void TForm1::cbxResolutionChange()
{
    // Stores the new item and keeps the old one in a single step, so restoreItem() can go back if
    // the custom entry comes to nothing.
    const int before = std::exchange(m_resolutionIndex, ui->cbxResolution->currentIndex());
    if (ui->cbxResolution->currentIndex() != CustomResolutionItem) {
        ui->gbResolution->setTitle(PlainCaption);
        return;
    }
    const auto [width, height] = askCustomPair();
    // Both boxes cancelled: no size at all, so the list stays as it was
    // rather than sending "x".
    if (width.isEmpty() && height.isEmpty())
        return restoreItem(ui->cbxResolution, m_resolutionIndex, before);
    // The entry replaces the custom item's text, so 1920 and 1080 make the item read "1920x1080",
    // and currentText() later yields it as the chosen resolution.
    ui->cbxResolution->setItemText(CustomResolutionItem, width + u'x' + height);
    ui->cbxResolution->setCurrentIndex(CustomResolutionItem);
}

void TForm1::cbxRatioChange()
{
    const int before = std::exchange(m_ratioIndex, ui->cbxRatio->currentIndex());
    if (ui->cbxRatio->currentIndex() != CustomRatioItem) {
        ui->gbResolution->setTitle(PlainCaption);
        return;
    }
    const auto [width, height] = askCustomPair();
    QString ratio;
    // The error is caught here and not left to guarded(), because the list still has to be put
    // back after the message.
    try {
        ratio = customRatioText(width, height);
    } catch (const Error &e) {
        // The error first, as always; then the list leaves "Custom", which
        // no site would understand in an address.
        reportError(e.message());
        return restoreItem(ui->cbxRatio, m_ratioIndex, before);
    }
    ui->cbxRatio->setItemText(CustomRatioItem, ratio);
    ui->cbxRatio->setCurrentIndex(CustomRatioItem);
}

std::pair<QString, QString> TForm1::askCustomPair()
{
    // The caption changes before the boxes open, so a caller that drops the entry must go through
    // restoreItem() to correct it.
    ui->gbResolution->setTitle(CustomCaption);
    QString width = m_dialogs.inputBox(InputTitle, QStringLiteral("Enter custom width:"), QString());
    QString height = m_dialogs.inputBox(InputTitle, QStringLiteral("Enter custom height:"), QString());
    return {width, height};
}

// picked is the caller's m_resolutionIndex or m_ratioIndex and must follow the list, or
// connectControls() would misjudge the next pick as no change. Setting the index from code doesn't
// emit activated, so no handler runs again.
void TForm1::restoreItem(QComboBox *list, int &picked, int before)
{
    list->setCurrentIndex(before);
    picked = before;
    // Worked out after the list has moved back, and from both lists: if a custom ratio fails while
    // the resolution is custom, the custom caption stays.
    const bool custom =
        ui->cbxResolution->currentIndex() == CustomResolutionItem || ui->cbxRatio->currentIndex() == CustomRatioItem;
    ui->gbResolution->setTitle(custom ? CustomCaption : PlainCaption);
}

void TForm1::showChoices(const TSearchSettings &s, const QString &folder)
{
    ui->cbCatGeneral->setChecked(s.CatGeneral);
    ui->cbCatAnime->setChecked(s.CatAnime);
    ui->cbCatHires->setChecked(s.CatHires);
    ui->cbPurityClean->setChecked(s.PurityClean);
    ui->cbPuritySketchy->setChecked(s.PuritySketchy);
    ui->cbPurityNsfw->setChecked(s.PurityNsfw);
    ui->lbSwitchRes->setText(s.SizeOperator);
    ui->lbSwitchRes->adjustSize();
    int resolution = ui->cbxResolution->findText(s.Resolution);
    // findText() gives -1 for a text that is not in the list. A resolution such as "1234x567", if
    // not listed, therefore becomes the text of the custom item, which is then selected.
    if (resolution < 0 || resolution == CustomResolutionItem) {
        ui->cbxResolution->setItemText(CustomResolutionItem, s.Resolution);
        resolution = CustomResolutionItem;
    }
    ui->cbxResolution->setCurrentIndex(resolution);
    m_resolutionIndex = resolution;
    // Unlike the resolution, the ratio is chosen by its index; its text matters only for the
    // custom item.
    if (s.RatioIndex == CustomRatioItem)
        ui->cbxRatio->setItemText(CustomRatioItem, s.RatioText);
    ui->cbxRatio->setCurrentIndex(s.RatioIndex);
    m_ratioIndex = s.RatioIndex;
    const bool custom = resolution == CustomResolutionItem || s.RatioIndex == CustomRatioItem;
    ui->gbResolution->setTitle(custom ? CustomCaption : PlainCaption);
    ui->leDestFolder->setText(folder);
}

void TForm1::bbSelectFolderClick()
{
    // A folder remembered from an earlier pick may have been removed since, and is then forgotten
    // before the dialog opens.
    if (!SelectedDir.isEmpty() && !QFileInfo(SelectedDir).isDir())
        SelectedDir.clear();
    // The dialog works on a copy, so cancelling leaves SelectedDir and the edit box untouched.
    QString chosen = SelectedDir;
    if (!m_dialogs.selectDirectory(QStringLiteral("Choose destination directory:"), chosen))
        return;
    // Cleaning drops a trailing slash, so "/home/pictures/" is kept and shown as "/home/pictures".
    SelectedDir = QDir::cleanPath(chosen);
    ui->leDestFolder->setText(SelectedDir);
}
