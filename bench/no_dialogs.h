#pragma once

#include <QStringList>

#include "gui/dialogs.h"

// A benchmark's run asks the user nothing; any report fails the run.
class NoDialogs final : public Dialogs
{
public:
    QStringList reports;
    QString inputBox(const QString &, const QString &, const QString &defaultText) override { return defaultText; }
    bool selectDirectory(const QString &, QString &) override { return false; }
    void showMessage(const QString &text) override { reports.append(text); }
    void showError(const QString &, const QString &text) override { reports.append(text); }
    std::optional<QString> askSite(const QString &, const QString &) override { return std::nullopt; }
};
