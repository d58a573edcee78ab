// What a screen reader learns of the window, through Qt's accessibility
// interfaces, the ones the at-spi bridge reads: the status line's text,
// the operator switch as a control, nothing of a control never shown.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>

#include "support/form_fixture.h"

namespace {

// The objects of the accessibility tree under face, depth first.
void collect(QAccessibleInterface *face, QList<QObject *> &objects)
{
    if (!face)
        return;
    objects.append(face->object());
    for (int i = 0; i < face->childCount(); ++i)
        collect(face->child(i), objects);
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    // The status line is read by its text; that each change is heard, the
    // screen reader test shows through at-spi.
    void theStatusLineIsReadByItsText()
    {
        FormFixture f;
        f.form->show();
        QLabel *status = f.label("lbStatus");
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("2");
        QVERIFY(done.wait(20000));
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(status);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Complited 2 of 2"));
        QCOMPARE(face->text(QAccessible::Description), QStringLiteral("Status"));
        QVERIFY(status->accessibleName().isEmpty()); // which would hide the text
    }

    // The operator switch is a button named by its text, reached by Tab
    // after the resolution list; Space, Enter and its action toggle it as
    // a click does.
    void theOperatorSwitchIsAControl()
    {
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        QLabel *label = f.label("lbSwitchRes");
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(label);
        QCOMPARE(face->role(), QAccessible::Button);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("At least"));
        QVERIFY(face->state().focusable);

        f.combo("cbxResolution")->setFocus();
        QTest::keyClick(f.combo("cbxResolution"), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), label);
        QTest::keyClick(label, Qt::Key_Space);
        QCOMPARE(label->text(), QStringLiteral("Exactly"));
        QTest::keyClick(label, Qt::Key_Return);
        QCOMPARE(label->text(), QStringLiteral("At least"));
        QTest::keyClick(label, Qt::Key_Enter);
        QCOMPARE(label->text(), QStringLiteral("Exactly"));
        QTest::keyClick(label, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.widget("cbxRatio"));

        QAccessibleActionInterface *actions = face->actionInterface();
        QVERIFY(actions);
        QCOMPARE(actions->actionNames(), QStringList {QAccessibleActionInterface::pressAction()});
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(label->text(), QStringLiteral("At least"));
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("At least"));
        QVERIFY(BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress("h")).contains("/gteq/"));
    }

    // The keyboard alone sets the filters, picks a folder, starts and stops.
    void theKeyboardAloneRunsIt()
    {
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
        auto key = [](QWidget *w, Qt::Key k) {
            w->setFocus();
            QTest::keyClick(w, k);
        };
        key(f.widget("cbCatHires"), Qt::Key_Space);
        QVERIFY(f.check("cbCatHires")->isChecked());
        key(f.widget("cbxRatio"), Qt::Key_Down);
        QCOMPARE(f.combo("cbxRatio")->currentIndex(), 1);
        key(f.widget("lbSwitchRes"), Qt::Key_Space);
        QTemporaryDir chosen;
        f.dialogs.folderAnswers = {chosen.path()};
        key(f.widget("bbSelectFolder"), Qt::Key_Space);
        QCOMPARE(f.edit("leDestFolder")->text(), chosen.path());
        f.edit("leNumber")->setFocus();
        QTest::keyClicks(f.edit("leNumber"), "1");
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        key(f.widget("BtDownload"), Qt::Key_Space);
        QVERIFY(done.wait(20000));
        QCOMPARE(QDir(chosen.path()).entryList(QDir::Files).size(), 1);
        // All three categories, exactly 1920x1080, the list's second ratio.
        QCOMPARE(f.site.requestedPaths("/random/").value(0), QStringLiteral("/random/213/eqeq/1920x1080/1.33/110/60/"));

        f.site.addFault("/wallpaper/", DemoFault::silence());
        key(f.widget("BtDownload"), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(f.form->isRunning() && !f.site.requestedPaths("/wallpaper/").isEmpty(), 10000);
        key(f.widget("btStop"), Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 5000); // Stop ends the run at once
        QCOMPARE(f.status(), QStringLiteral("Stopped"));
    }

    // What is never shown is not in the tree; what is shown has a role
    // and a name.
    void hiddenMeansAbsent()
    {
        FormFixture f;
        f.form->show();
        f.label("lbStatus")->setText("Stopped");
        QList<QObject *> objects;
        collect(QAccessible::queryAccessibleInterface(f.form.get()), objects);
        QVERIFY(!objects.contains(f.check("cbPurityNsfw")));
        for (const char *name : {"gbCategories", "gbPurity", "gbResolution", "cbCatGeneral", "cbPurityClean",
                                 "cbPuritySketchy", "cbxResolution", "lbSwitchRes", "cbxRatio", "leDestFolder",
                                 "bbSelectFolder", "leNumber", "BtDownload", "btStop", "lbStatus"}) {
            QWidget *w = f.form->findChild<QWidget *>(name);
            QVERIFY2(w && objects.contains(w), name);
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
            QVERIFY2(face->role() != QAccessible::NoRole && face->role() != QAccessible::Client, name);
            QVERIFY2(!face->text(QAccessible::Name).trimmed().isEmpty(), name);
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(f.widget("gbPurity"))->text(QAccessible::Name),
                 QStringLiteral("Purity"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
