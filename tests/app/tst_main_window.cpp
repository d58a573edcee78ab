/*
 * Checks the main form as a user first meets it: default texts and states, fixed geometry, list
 * contents, tab order, accessible names, the settings read back from the controls, and the
 * program's end when the window closes. Tests build their own FormFixture, so a control changed in
 * one does not carry over to the next; the destination test builds TForm1 directly, because the
 * environment must be prepared first. Controls are looked up by string name, so renaming one in
 * the form means changing it here too.
 */
#include <QAccessible>
#include <QApplication>
#include <QTimer>

#include "support/form_fixture.h"

// A slot ending in _data fills the rows for the slot of the same name without that ending, which
// then runs once per row.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        FormFixture f;
        TForm1 &form = *f.form;
        QCOMPARE(form.objectName(), QStringLiteral("Form1"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Murovia Downloader 0.1"));
        QCOMPARE(form.size(), QSize(361, 279));
        // Equal minimum and maximum sizes keep the user from resizing the window, so the fixed
        // positions checked below stay valid.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);

        QVERIFY(f.check("cbCatGeneral")->isChecked());
        QVERIFY(f.check("cbCatAnime")->isChecked());
        QVERIFY(!f.check("cbCatHires")->isChecked());
        QVERIFY(f.check("cbPurityClean")->isChecked());
        QVERIFY(f.check("cbPuritySketchy")->isChecked());
        QVERIFY(!f.check("cbPurityNsfw")->isChecked());
        // isHidden() reports that this control itself was hidden, while !isVisible() is also true
        // of every child of a window not yet shown.
        QVERIFY(f.check("cbPurityNsfw")->isHidden());
        QCOMPARE(f.label("lbSwitchRes")->text(), QStringLiteral("At least"));
        QCOMPARE(f.combo("cbxResolution")->currentText(), QStringLiteral("1920x1080"));
        QCOMPARE(f.combo("cbxRatio")->currentText(), QStringLiteral("All"));
        QCOMPARE(f.edit("leNumber")->text(), QString());
        QCOMPARE(f.status(), QString());
        QCOMPARE(f.widget<QGroupBox>("gbResolution")->title(), QStringLiteral(" Resolution and aspect ratio "));
        QCOMPARE(f.widget<QGroupBox>("gbCategories")->title(), QStringLiteral(" Categories "));
        QCOMPARE(f.widget<QGroupBox>("gbPurity")->title(), QStringLiteral(" Purity "));
        QCOMPARE(f.button("BtDownload")->text(), QStringLiteral("Start Download"));
        QCOMPARE(f.button("btStop")->text(), QStringLiteral("Stop"));
        QVERIFY(!f.button("bbSelectFolder")->icon().isNull());
        QCOMPARE(f.label("lbDestFolder")->text(), QStringLiteral("Destination folder:"));
        QCOMPARE(f.label("lbNumber")->text(), QStringLiteral("Number of pictures:"));
        // The status line covers x 12 to 353 and y 260 to 272, so it just fits inside the 361 by
        // 279 window.
        QCOMPARE(f.label("lbStatus")->geometry(), QRect(12, 260, 342, 13));
        QCOMPARE(f.label("lbDestFolder")->y(), f.edit("leDestFolder")->y() - 18);
        QCOMPARE(f.label("lbNumber")->y(), f.edit("leNumber")->y() - 18);
        // The page browser's host lies wholly below the client area.
        QVERIFY(f.widget("WebBrowser1")->geometry().top() >= form.height());
    }

    // The user's own pictures folder, never the program's folder.
    void defaultDestination_data()
    {
        QTest::addColumn<QByteArray>("userDirs"); // user-dirs.dirs; empty: none
        QTest::addColumn<QString>("expected");    // under the home folder
        QTest::newRow("pictures folder named")
            << QByteArray("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n") << "Bilder/Wallpapers/";
        QTest::newRow("no user folders set") << QByteArray() << "Pictures/Wallpapers/";
        // Pointing an entry at the home folder itself is how user-dirs.dirs turns it off, so
        // Wallpapers/ is expected directly under home, without Pictures/ between.
        QTest::newRow("pictures folder turned off") << QByteArray("XDG_PICTURES_DIR=\"$HOME/\"\n") << "Wallpapers/";
    }

    void defaultDestination()
    {
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, expected);
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
        QDir(home.path()).mkpath(".config");
        if (!userDirs.isEmpty()) {
            QFile dirs(home.filePath(".config/user-dirs.dirs"));
            QVERIFY(dirs.open(QIODevice::WriteOnly));
            dirs.write(userDirs);
        }
        ScriptedDialogs dialogs;
        // The form must be built after HOME, XDG_CONFIG_HOME and the dirs file are in place, since
        // its initial text is what is tested. The text is copied at once, so the environment can
        // be put back before comparing.
        TForm1 form(SiteAddress("h"), dialogs);
        const QString text = form.findChild<QLineEdit *>("leDestFolder")->text();
        // Restored ahead of the QCOMPARE below, which leaves the slot on failure and would
        // otherwise pass the temporary home on to later tests.
        qputenv("HOME", oldHome);
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing; the two are restored differently.
        if (oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
        QCOMPARE(text, home.path() + u'/' + expected);
        QVERIFY(!QDir(text).exists()); // made by Start, not before
    }

    void itemLists()
    {
        FormFixture f;
        const QStringList resolutions {"800x600",   "1024x768",  "1280x960",  "1280x1024", "1400x1050", "1600x1200",
                                       "2560x2048", "1024x600",  "1280x800",  "1366x768",  "1440x900",  "1600x900",
                                       "1680x1050", "1920x1080", "1920x1200", "2560x1440", "2560x1600", "Custom"};
        const QStringList ratios {"All",     "4:3",  "5:4",      "16:9",     "16:10",
                                  "Netbook", "Dual", "Dualwide", "Portrait", "Custom"};
        QStringList shown;
        for (int i = 0; i < f.combo("cbxResolution")->count(); ++i)
            shown.append(f.combo("cbxResolution")->itemText(i));
        QCOMPARE(shown, resolutions);
        // Counted from 0, entry 13 is 1920x1080, so inserting a resolution before it moves the
        // default.
        QCOMPARE(f.combo("cbxResolution")->currentIndex(), 13);
        shown.clear();
        for (int i = 0; i < f.combo("cbxRatio")->count(); ++i)
            shown.append(f.combo("cbxRatio")->itemText(i));
        QCOMPARE(shown, ratios);
        QCOMPARE(f.combo("cbxRatio")->currentIndex(), 0);
        QVERIFY(!f.combo("cbxRatio")->isEditable());
        QVERIFY(!f.combo("cbxResolution")->isEditable());
    }

    void tabOrder()
    {
        FormFixture f;
        f.form->show();
        QStringList order;
        QWidget *w = f.widget("cbCatGeneral");
        // The focus chain is a ring, so the walk needs a limit: 40 steps may go round more than
        // once, and the name check below drops the repeats. Starting at cbCatGeneral fixes where
        // the list begins.
        for (int i = 0; i < 40 && w; ++i) {
            // Keeps what Tab can really stop at. The hidden cbPurityNsfw drops out here, and so do
            // Qt's internal helper widgets, whose names start with qt_.
            if ((w->focusPolicy() & Qt::TabFocus) && !w->isHidden() && w->isWindow() == false
                && !order.contains(w->objectName()) && !w->objectName().startsWith("qt_"))
                order.append(w->objectName());
            w = w->nextInFocusChain();
        }
        // The operator switch comes right after the resolution it qualifies.
        const QStringList expected {"cbCatGeneral",  "cbCatAnime",  "cbCatHires", "cbPurityClean", "cbPuritySketchy",
                                    "cbxResolution", "lbSwitchRes", "cbxRatio",   "leDestFolder",  "bbSelectFolder",
                                    "leNumber",      "BtDownload",  "btStop"};
        // The page browser, wholly off the window, takes no focus.
        QCOMPARE(order, expected);
        // Without an active window focusWidget() is null and the key press proves nothing. Tab on
        // the last stop must then wrap round to the first.
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        f.button("btStop")->setFocus();
        QTest::keyClick(f.button("btStop"), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.widget("cbCatGeneral"));
    }

    // Every control a user can reach has a name of its own for a screen
    // reader, not its value.
    void accessibleNames()
    {
        FormFixture f;
        f.form->show();
        // Qt speaks a label's text when no accessible name is set, so the status line is given
        // some text to be judged by.
        f.label("lbStatus")->setText("Making list...");
        const QStringList named {"cbCatGeneral", "cbCatAnime",    "cbCatHires", "cbPurityClean", "cbPuritySketchy",
                                 "lbSwitchRes",  "cbxResolution", "cbxRatio",   "leDestFolder",  "bbSelectFolder",
                                 "leNumber",     "BtDownload",    "btStop",     "lbStatus"};
        for (const QString &name : named) {
            QWidget *w = f.form->findChild<QWidget *>(name);
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
            // Stops before a null interface is used below, and prints the control's name, since
            // the same checks run for fourteen controls.
            QVERIFY2(face, qPrintable(name));
            const QString spoken = face->text(QAccessible::Name);
            QVERIFY2(!spoken.isEmpty(), qPrintable(name));
            if (auto *combo = qobject_cast<QComboBox *>(w)) {
                QVERIFY2(spoken != combo->currentText(), qPrintable(name));
                QCOMPARE(face->text(QAccessible::Value), combo->currentText());
                QCOMPARE(face->role(), QAccessible::ComboBox);
            }
        }
        QCOMPARE(f.button("bbSelectFolder")->accessibleName(), QStringLiteral("Choose destination folder"));
        QVERIFY(f.button("bbSelectFolder")->toolTip().isEmpty());
    }

    void readSearchSettingsGivesTheDefaults()
    {
        FormFixture f;
        // A default-constructed TSearchSettings must equal what the untouched form yields, so a
        // default changed on one side has to change on the other.
        QCOMPARE(f.form->ReadSearchSettings(), TSearchSettings());
    }

    void readSearchSettingsFollowsTheControls()
    {
        FormFixture f;
        f.check("cbCatGeneral")->setChecked(false);
        f.check("cbCatHires")->setChecked(true);
        f.check("cbPurityClean")->setChecked(false);
        f.combo("cbxResolution")->setCurrentIndex(3);
        // Index -1 clears the selection; it must arrive as -1 with an empty text, not fall back to
        // entry 0, "All".
        f.combo("cbxRatio")->setCurrentIndex(-1);
        const TSearchSettings s = f.form->ReadSearchSettings();
        QVERIFY(!s.CatGeneral && s.CatAnime && s.CatHires && !s.PurityClean && s.PuritySketchy);
        QCOMPARE(s.Resolution, QStringLiteral("1280x1024"));
        QCOMPARE(s.RatioIndex, -1);
        QCOMPARE(s.RatioText, QString());
    }

    void closingWhileIdleEndsTheProgram()
    {
        FormFixture f;
        f.form->show();
        // The close is queued so that it happens once exec() is running; closing earlier would
        // leave no loop to end. If the window stayed open, exec() would not return.
        QTimer::singleShot(0, f.form.get(), &QWidget::close);
        QCOMPARE(QApplication::exec(), 0); // the last window closed ends the loop
        QVERIFY(!f.form->isVisible());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
