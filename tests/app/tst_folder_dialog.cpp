/*
 * Opens FolderDialog on a small temporary folder tree and checks its layout, its start folder, its
 * keys and the path it returns. Two helpers read the dialog's model and tree, so the tests compare
 * plain names and paths. The model fills in the background, so tests that depend on the listed
 * folders poll until alpha and beta appear.
 */
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "gui/folder_dialog.h"

namespace {

const QString Prompt = QStringLiteral("Choose destination directory:");

// A folder with two folders and a file in it.
struct Folders
{
    Folders()
    {
        QDir(dir.path()).mkpath("alpha/inner");
        QDir(dir.path()).mkpath("beta");
        QFile file(dir.filePath("picture.png"));
        // Opening for writing is enough to create an empty file. It is there to show that the
        // dialog leaves files out.
        file.open(QIODevice::WriteOnly);
    }
    // An empty name gives the start folder itself, which the keyboard row with an empty chosen
    // column relies on.
    QString path(const QString &name = QString()) const { return name.isEmpty() ? dir.path() : dir.filePath(name); }
    QTemporaryDir dir;
};

// The folders under the current one, in the order shown.
QStringList shownUnderCurrent(const FolderDialog &dialog)
{
    // Lists only what the model has loaded so far, so a single early call may return too few
    // names.
    const QModelIndex current = dialog.tree()->currentIndex();
    QStringList names;
    for (int row = 0; row < dialog.model()->rowCount(current); ++row)
        names.append(dialog.model()->fileName(dialog.model()->index(row, 0, current)));
    return names;
}

QString currentPath(const FolderDialog &dialog)
{
    return dialog.model()->filePath(dialog.tree()->currentIndex());
}

} // namespace

class TestFolderDialog : public QObject
{
    Q_OBJECT

private slots:
    void looksAsAFolderPicker()
    {
        Folders folders;
        FolderDialog dialog(Prompt, folders.path());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.prompt()->text(), Prompt);
        QVERIFY(dialog.prompt()->geometry().bottom() < dialog.tree()->geometry().top());
        // Without a line edit, a path cannot be typed into the dialog.
        QVERIFY(dialog.findChildren<QLineEdit *>().isEmpty());
        const QList<QPushButton *> buttons = dialog.buttons()->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 2);
        QVERIFY(dialog.buttons()->button(QDialogButtonBox::Ok) && dialog.buttons()->button(QDialogButtonBox::Cancel));
        QVERIFY(dialog.isModal());

        // The start folder selected and shown; folders only beneath it.
        QCOMPARE(currentPath(dialog), folders.path());
        QVERIFY(dialog.tree()->visualRect(dialog.tree()->currentIndex()).intersects(dialog.tree()->viewport()->rect()));
        // The model loads and sorts in the background.
        QTRY_COMPARE(shownUnderCurrent(dialog), (QStringList {"alpha", "beta"}));
    }

    void noStartFolderStartsAtHome()
    {
        FolderDialog dialog(Prompt, QString());
        QCOMPARE(currentPath(dialog), QDir::homePath());
    }

    // Arrows move, Enter confirms, Escape cancels.
    void keyboard_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("chosen"); // under the start folder
        QTest::newRow("enter on the start folder") << QList<int> {Qt::Key_Return} << true << "";
        // The start folder is open: its folders follow it.
        QTest::newRow("into the first folder") << QList<int> {Qt::Key_Right, Qt::Key_Enter} << true << "alpha";
        // The first Down reaches alpha and the second beta, because alpha is closed and its inner
        // folder takes no row.
        QTest::newRow("down twice") << QList<int> {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return} << true << "beta";
        QTest::newRow("escape") << QList<int> {Qt::Key_Down, Qt::Key_Escape} << false << "";
    }

    void keyboard()
    {
        QFETCH(QList<int>, keys);
        QFETCH(bool, accepted);
        QFETCH(QString, chosen);
        Folders folders;
        FolderDialog dialog(Prompt, folders.path());
        dialog.show();
        // Key handling needs an active window, and the arrows need loaded rows to move to, so both
        // are awaited before the first key.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_COMPARE(shownUnderCurrent(dialog), (QStringList {"alpha", "beta"}));
        QSignalSpy finished(&dialog, &QDialog::finished);
        for (int key : keys)
            QTest::keyClick(dialog.tree(), Qt::Key(key));
        // Exactly one finished signal shows that the last key closed the dialog and that it closed
        // only once.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt() == QDialog::Accepted, accepted);
        // After Escape the selection has moved but no folder counts as chosen, so there is nothing
        // to compare.
        if (accepted)
            QCOMPARE(dialog.selectedFolder(), folders.path(chosen));
    }

    void noTrailingSlashButTheRoot()
    {
        Folders folders;
        FolderDialog dialog(Prompt, folders.path("beta") + "/");
        QCOMPARE(dialog.selectedFolder(), folders.path("beta"));
        // The root consists of the slash alone and must keep it, or the selected folder would be
        // empty.
        FolderDialog root(Prompt, "/");
        QCOMPARE(root.selectedFolder(), QStringLiteral("/"));
    }
};

QTEST_MAIN(TestFolderDialog)
#include "tst_folder_dialog.moc"
