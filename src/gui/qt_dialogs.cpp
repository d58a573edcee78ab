/*
 * Runs each dialog modally on the stack and hands back what the user chose. They all open over
 * m_parent; once that is null they have no owner, and the centred ones go to the primary screen.
 * The input boxes and the folder dialog are placed just before exec(), while the message boxes
 * stay where Qt puts them.
 */
#include "gui/qt_dialogs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>

#include "common/application_title.h"
#include "gui/folder_dialog.h"

namespace {

// The input box and the folder dialog stand in the middle of the screen of
// the window they belong to, not on the window.
void centreOnScreen(QDialog &dialog, const QWidget *owner)
{
    const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The size must be settled before the move, since rect() is what gets centred; a dialog with
    // an explicit size keeps it.
    if (!dialog.testAttribute(Qt::WA_Resized))
        dialog.adjustSize();
    // On a 1920x1080 screen at 0,0 the centre is 959,539; a 400x200 dialog has its own at 199,99
    // and so starts at 760,440.
    dialog.move(screen->geometry().center() - dialog.rect().center());
}

} // namespace

QString QtDialogs::inputBox(const QString &title, const QString &prompt, const QString &defaultText)
{
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(defaultText);
    // Set after the text, so a longer default is cut to 255 characters as well.
    if (auto *edit = dialog.findChild<QLineEdit *>())
        edit->setMaxLength(255);
    centreOnScreen(dialog, m_parent);
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : defaultText;
}

std::optional<QString> QtDialogs::askSite(const QString &prompt, const QString &example)
{
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(applicationTitle(QCoreApplication::applicationFilePath()));
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    if (auto *edit = dialog.findChild<QLineEdit *>()) {
        edit->setPlaceholderText(example);
        edit->setMaxLength(2048);
    }
    centreOnScreen(dialog, m_parent);
    // nullopt means cancelled; accepting an empty box gives an empty string instead.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue().trimmed();
}

bool QtDialogs::selectDirectory(const QString &prompt, QString &directory)
{
    FolderDialog dialog(prompt, directory, m_parent);
    centreOnScreen(dialog, m_parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFolder().isEmpty())
        return false;
    // Written only on success, so a cancelled dialog leaves the caller's folder alone.
    directory = dialog.selectedFolder();
    return true;
}

void QtDialogs::showMessage(const QString &text)
{
    // The platform's simple message box carries the application title, as
    // the error boxes do.
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(QCoreApplication::applicationFilePath()), text,
                    QMessageBox::Ok, m_parent);
    box.exec();
}

void QtDialogs::showError(const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, m_parent);
    box.setTextFormat(Qt::PlainText); // a site's words, never markup
    box.exec();
}
