/*
 * Implements the Dialogs interface with modal Qt windows, opened over the widget last given to
 * setParentWidget.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include "gui/dialogs.h"

class QtDialogs final : public Dialogs
{
public:
    void setParentWidget(QWidget *parent) { m_parent = parent; }

    QString inputBox(const QString &title, const QString &prompt, const QString &defaultText) override;
    bool selectDirectory(const QString &prompt, QString &directory) override;
    void showMessage(const QString &text) override;
    void showError(const QString &caption, const QString &text) override;
    std::optional<QString> askSite(const QString &prompt, const QString &example) override;

private:
    /* Turns null by itself when the widget is destroyed, so a later dialog opens without a parent. */
    QPointer<QWidget> m_parent;
};
