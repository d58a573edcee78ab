/*
 * Stands in for the user at the window's dialogs: a test fills the answer lists beforehand and
 * reads the recording lists afterwards. Answers are taken from the front, one per dialog, and a
 * list that has run out cancels, so an unplanned dialog never blocks.
 */
#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "gui/dialogs.h"

// Answers the window's dialogs from a script and records what they showed.
class ScriptedDialogs final : public Dialogs
{
public:
    QStringList inputAnswers;                    // an entry of "\x1b" cancels that box
    QList<std::optional<QString>> folderAnswers; // nullopt cancels
    QList<std::optional<QString>> siteAnswers;   // nullopt cancels
    QStringList siteExamples;
    QStringList inputPrompts;
    QStringList folderStarts;
    QStringList messages;
    QStringList errors;
    QStringList errorCaptions;

    QString inputBox(const QString &title, const QString &prompt, const QString &defaultText) override
    {
        inputPrompts.append(title + u'|' + prompt);
        // Cancelling and accepting the default look the same to the caller: both return
        // defaultText.
        const QString answer = inputAnswers.isEmpty() ? QStringLiteral("\x1b") : inputAnswers.takeFirst();
        return answer == QLatin1String("\x1b") ? defaultText : answer;
    }

    bool selectDirectory(const QString &, QString &directory) override
    {
        // Recorded before the answer overwrites directory, which is both the starting folder and
        // the result; a cancel leaves it as it was.
        folderStarts.append(directory);
        const std::optional<QString> answer = folderAnswers.isEmpty() ? std::nullopt : folderAnswers.takeFirst();
        if (!answer)
            return false;
        directory = *answer;
        return true;
    }

    std::optional<QString> askSite(const QString &, const QString &example) override
    {
        siteExamples.append(example);
        return siteAnswers.isEmpty() ? std::nullopt : siteAnswers.takeFirst();
    }

    void showMessage(const QString &text) override { messages.append(text); }
    void showError(const QString &caption, const QString &text) override
    {
        errorCaptions.append(caption);
        errors.append(text);
    }
};
