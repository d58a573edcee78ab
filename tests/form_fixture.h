#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "demo_site.h"
#include "app/dialogs.h"
#include "app/main_window.h"

using namespace std::chrono_literals;

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers the window's dialogs from a script and records what they showed.
class ScriptedDialogs final : public Dialogs
{
public:
    QStringList inputAnswers;                    // an entry of "\x1b" cancels that box
    QList<std::optional<QString>> folderAnswers; // nullopt cancels
    QStringList inputPrompts;
    QStringList folderStarts;
    QStringList messages;
    QStringList errors;
    QStringList errorCaptions;

    QString inputBox(const QString &title, const QString &prompt, const QString &defaultText) override
    {
        inputPrompts.append(title + u'|' + prompt);
        const QString answer = inputAnswers.isEmpty() ? QStringLiteral("\x1b") : inputAnswers.takeFirst();
        return answer == QLatin1String("\x1b") ? defaultText : answer;
    }

    bool selectDirectory(const QString &, QString &directory) override
    {
        folderStarts.append(directory);
        const std::optional<QString> answer = folderAnswers.isEmpty() ? std::nullopt : folderAnswers.takeFirst();
        if (!answer)
            return false;
        directory = *answer;
        return true;
    }

    void showMessage(const QString &text) override { messages.append(text); }
    void showError(const QString &caption, const QString &text) override
    {
        errorCaptions.append(caption);
        errors.append(text);
    }
};

// A window against our demo site, saving into a temporary folder.
struct FormFixture
{
    // Waits for a busy site last 20 ms a "second" here.
    explicit FormFixture(NetworkTimeouts timeouts = {5000ms, 5000ms, 5000ms, {20ms}})
    {
        site.listen();
        form = std::make_unique<TForm1>(SiteAddress(site.host()), dialogs, timeouts);
        edit("leDestFolder")->setText(folder.path());
    }

    template<typename T = QWidget>
    T *widget(const char *name) const
    {
        return form->findChild<T *>(QString::fromLatin1(name));
    }
    QLineEdit *edit(const char *name) const { return widget<QLineEdit>(name); }
    QLabel *label(const char *name) const { return widget<QLabel>(name); }
    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
    QCheckBox *check(const char *name) const { return widget<QCheckBox>(name); }
    QComboBox *combo(const char *name) const { return widget<QComboBox>(name); }
    QString status() const { return label("lbStatus")->text(); }
    QStringList pages() const { return site.requestedPaths("/wallpaper/"); }
    QStringList savedFiles() const { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); }

    // Types the number and presses Start Download, as a user would.
    void start(const QString &number)
    {
        edit("leNumber")->setText(number);
        QTest::mouseClick(button("BtDownload"), Qt::LeftButton);
    }

    void bbSelect() { QTest::mouseClick(button("bbSelectFolder"), Qt::LeftButton); }

    DemoSite site;
    ScriptedDialogs dialogs;
    QTemporaryDir folder;
    std::unique_ptr<TForm1> form;
};
