/*
 * Shows a read-only folder tree and returns the current row as a path. The constructor sets up the
 * model and view, ties OK to the tree's current row, and only then calls select() for the start
 * folder, so that this first selection already switches OK on. showEvent() scrolls once more when
 * the view has its real size. The caller reads selectedFolder() after the dialog has been
 * accepted.
 */
#include "gui/folder_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

FolderDialog::FolderDialog(const QString &prompt, const QString &startFolder, QWidget *parent)
    : QDialog(parent)
    , m_prompt(new QLabel(prompt, this))
    , m_model(new QFileSystemModel(this))
    , m_tree(new QTreeView(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(QStringLiteral("Browse for Folder"));
    setModal(true);
    resize(340, 420);

    m_prompt->setWordWrap(true);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setReadOnly(true);
    m_model->setRootPath(QDir::rootPath());
    m_tree->setModel(m_model);
    // Column 0 holds the name; the file details in the later columns are of no use for picking a
    // folder.
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_tree->header()->hide();
    m_tree->setUniformRowHeights(true);
    m_tree->setAccessibleName(prompt);
    m_prompt->setBuddy(m_tree);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // OK only while a folder is picked.
    QPushButton *ok = m_buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);
    ok->setEnabled(false);
    // The selection model exists only once the tree has its model, so this must come after
    // setModel().
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [ok](const QModelIndex &current) { ok->setEnabled(current.isValid()); });

    select(startFolder.isEmpty() ? QDir::homePath() : startFolder);
    m_tree->setFocus();
}

void FolderDialog::select(const QString &folder)
{
    // A path that the model cannot find gives an invalid index, and the tree is then left as it
    // was.
    const QModelIndex index = m_model->index(QDir::cleanPath(folder));
    if (!index.isValid())
        return;
    m_tree->setCurrentIndex(index);
    m_tree->scrollTo(index); // expands its parents
    m_tree->expand(index);   // and shows what is in it
}

QString FolderDialog::selectedFolder() const
{
    const QModelIndex current = m_tree->currentIndex();
    // With no current row the result is an empty string, which callers can tell from any real
    // folder.
    return current.isValid() ? QDir::cleanPath(m_model->filePath(current)) : QString();
}

void FolderDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Laid out now: the start folder can be put in the middle of the view.
    if (m_tree->currentIndex().isValid())
        m_tree->scrollTo(m_tree->currentIndex(), QAbstractItemView::PositionAtCenter);
}
