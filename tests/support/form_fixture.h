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
#include "gui/main_window.h"
#include "support/files.h"
#include "support/scripted_dialogs.h"

using namespace std::chrono_literals;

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
    // Sorted: pages are asked for several at once, on connections of their
    // own, so the order they reach the site in is the network's.
    QStringList pages() const
    {
        QStringList paths = site.requestedPaths("/wallpaper/");
        paths.sort();
        return paths;
    }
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
