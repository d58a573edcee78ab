#pragma once

#include <QDialog>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QTreeView;

// Picks a folder from a tree of the file system's folders, the prompt
// above it, OK and Cancel below; nothing can be typed or made. It opens
// with the start folder selected and shown (the home folder when there is
// none).
class FolderDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FolderDialog)

public:
    FolderDialog(const QString &prompt, const QString &startFolder, QWidget *parent = nullptr);

    // The chosen folder, without a trailing "/" unless it is the root.
    QString selectedFolder() const;

    QTreeView *tree() const { return m_tree; }
    QFileSystemModel *model() const { return m_model; }
    QLabel *prompt() const { return m_prompt; }
    QDialogButtonBox *buttons() const { return m_buttons; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void select(const QString &folder);

    QLabel *m_prompt;
    QFileSystemModel *m_model;
    QTreeView *m_tree;
    QDialogButtonBox *m_buttons;
};
