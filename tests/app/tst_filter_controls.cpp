/*
 * Drives the filter and folder controls of the form through FormFixture and checks the captions,
 * list items and search addresses that result. Answers for the input and folder dialogs are queued
 * in the fixture, so they must be set before the pick or click that uses them. The fixture also
 * records prompts, errors and start folders, and these lists keep growing within one test. Tests
 * that need a whole run start it against the fixture's site and wait for runFinished.
 */
#include <QSignalSpy>

#include "support/form_fixture.h"
#include "support/ratio_cases.h"

namespace {

// Picks an item as the user does; the window reacts to user picks only.
void pick(QComboBox *combo, int index)
{
    // Setting the index from code does not emit activated, so the signal is sent by hand, and only
    // after the index has changed, so that a slot reading the list sees the new item.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

const QString Plain = QStringLiteral(" Resolution and aspect ratio ");
const QString Custom = QStringLiteral(" Resolution and aspect ratio (custom) ");
// Queued as an input answer, this makes that one box count as cancelled.
const QString Cancel = QStringLiteral("\x1b");

} // namespace

class TestFilterControls : public QObject
{
    Q_OBJECT

private slots:
    void sizeOperatorToggles()
    {
        FormFixture f;
        QLabel *label = f.label("lbSwitchRes");
        const int wide = label->width();
        QTest::mouseClick(label, Qt::LeftButton);
        QCOMPARE(label->text(), QStringLiteral("Exactly"));
        // A new caption should change the label's width. If both captions happen to be equally
        // wide, it is enough that the label matches its size hint.
        QVERIFY(label->width() != wide || label->sizeHint().width() == label->width());
        QVERIFY(BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress("h")).contains("/eqeq/"));
        QTest::mouseClick(label, Qt::LeftButton);
        QCOMPARE(label->text(), QStringLiteral("At least"));
        QVERIFY(BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress("h")).contains("/gteq/"));
    }

    void customResolution_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("text");
        QTest::newRow("numbers") << "2000"
                                 << "1000"
                                 << "2000x1000";
        // A cancelled box adds an empty part and the other answer is kept, hence x1000. Only when
        // both are cancelled does the list go back, as cancelledCustomEntries checks.
        QTest::newRow("one cancelled") << Cancel << "1000"
                                       << "x1000";
        QTest::newRow("nothing validated") << "abc"
                                           << "12"
                                           << "abcx12";
    }

    void customResolution()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, text);
        FormFixture f;
        f.dialogs.inputAnswers = {width, height};
        pick(f.combo("cbxResolution"), 17);
        QCOMPARE(f.dialogs.inputPrompts,
                 (QStringList {"Murovia downloader|Enter custom width:", "Murovia downloader|Enter custom height:"}));
        QCOMPARE(f.combo("cbxResolution")->currentIndex(), 17);
        QCOMPARE(f.combo("cbxResolution")->currentText(), text);
        // Index 17 is the last of 18 items, so the custom size replaces that item's text in place
        // and no new item is appended.
        QCOMPARE(f.combo("cbxResolution")->count(), 18);
        QCOMPARE(f.widget<QGroupBox>("gbResolution")->title(), Custom);
        QCOMPARE(f.form->ReadSearchSettings().Resolution, text);
        // The item's text goes into the address unchanged, even abcx12. The 0 behind it stands
        // where customRatioInLocales expects the ratio.
        QVERIFY(BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress("h")).contains("/gteq/" + text + "/0/"));
    }

    // A cancelled entry sends nothing wrong: the list goes back to the item
    // it was on, and the next run asks for that (the site's log).
    void cancelledCustomEntries_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("before"); // the item picked first
        QTest::addColumn<int>("custom");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("error"); // shown before the list goes back
        // Two cancelled boxes go back silently for the resolution, while the ratio first reports
        // that an empty text is no integer. An empty error column means that no report may appear.
        QTest::newRow("resolution, both boxes cancelled")
            << "cbxResolution" << 3 << 17 << QStringList {Cancel, Cancel} << "";
        QTest::newRow("ratio, both boxes cancelled")
            << "cbxRatio" << 3 << 9 << QStringList {Cancel, Cancel} << "'''' is not a valid integer value.";
        QTest::newRow("ratio of zero height")
            << "cbxRatio" << 0 << 9 << QStringList {"16", "0"} << "Floating point division by zero.";
    }

    void cancelledCustomEntries()
    {
        QFETCH(QString, list);
        QFETCH(int, before);
        QFETCH(int, custom);
        QFETCH(QStringList, answers);
        QFETCH(QString, error);
        FormFixture f;
        QComboBox *combo = f.combo(qPrintable(list));
        pick(combo, before);
        const QString itemBefore = combo->currentText();
        // Taken before the custom pick, this is the address the later run has to request. It uses
        // the site's own host because that run really connects to it.
        const QString expected = BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress(f.site.host()));
        f.dialogs.inputAnswers = answers;
        pick(combo, custom);
        QCOMPARE(f.dialogs.inputPrompts.size(), 2);
        QCOMPARE(f.dialogs.errors, error.isEmpty() ? QStringList() : QStringList {error});
        QCOMPARE(combo->currentIndex(), before);
        QCOMPARE(combo->currentText(), itemBefore);
        QCOMPARE(f.widget<QGroupBox>("gbResolution")->title(), Plain);
        // The spy has to exist before the run starts, or an early finish would be missed.
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("0");
        QVERIFY(done.wait(10000));
        QCOMPARE(f.site.requestedPaths("/random/").size(), 1);
        // The site logs paths only, so scheme and host are put back before comparing with the full
        // address.
        QCOMPARE("http://" + f.site.host() + f.site.requestedPaths("/random/").constFirst(), expected);
        // Picked again, the custom item asks again.
        f.dialogs.inputAnswers = {"21", "9"};
        pick(combo, custom);
        // Prompts accumulate: two from the cancelled entry and two from this one.
        QCOMPARE(f.dialogs.inputPrompts.size(), 4);
        QCOMPARE(combo->currentIndex(), custom);
    }

    void fixedResolutionAfterACustomOne()
    {
        FormFixture f;
        f.dialogs.inputAnswers = {"2000", "1000"};
        pick(f.combo("cbxResolution"), 17);
        pick(f.combo("cbxResolution"), 3);
        QCOMPARE(f.widget<QGroupBox>("gbResolution")->title(), Plain);
        // Moving to a fixed item restores the plain title but leaves the last custom size in item
        // 17. Picking that item again must not reuse it: both boxes come up and 3000x1 overwrites
        // 2000x1000.
        QCOMPARE(f.combo("cbxResolution")->itemText(17), QStringLiteral("2000x1000"));
        f.dialogs.inputAnswers = {"3000", "1"};
        pick(f.combo("cbxResolution"), 17); // asks again
        QCOMPARE(f.combo("cbxResolution")->itemText(17), QStringLiteral("3000x1"));
        QCOMPARE(f.dialogs.inputPrompts.size(), 4);
    }

    // Both lists share one group box title, and the latest pick decides it. A fixed ratio
    // therefore brings back the plain title although the resolution list still shows a custom
    // size.
    void ratioCaptionAfterCustomResolution()
    {
        FormFixture f;
        f.dialogs.inputAnswers = {"2000", "1000"};
        pick(f.combo("cbxResolution"), 17);
        pick(f.combo("cbxRatio"), 3);
        QCOMPARE(f.widget<QGroupBox>("gbResolution")->title(), Plain);
        QCOMPARE(f.combo("cbxResolution")->currentText(), QStringLiteral("2000x1000"));
    }

    // The item shows ASCII digits, an ASCII minus and the locale's decimal
    // separator where that is a point or a comma; the address always has
    // a point.
    void customRatioInLocales_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("piece");
        const struct
        {
            const char *name;
            QChar separator;
        } locales[] = {
            {"en_US", u'.'}, {"de_DE", u','}, {"fa_IR", u'.'}, {"ar_EG", u'.'}, {"sv_SE", u','},
        };
        for (const auto &locale : locales) {
            for (const RatioCase &row : RatioCases) {
                const QString text = QString::fromLatin1(row.text);
                // Each ratio case runs under each locale. A text of 1.5 would give the item 1,5
                // under de_DE, while the address piece keeps 1.5.
                QTest::addRow("%s %s", locale.name, row.name)
                    << locale.name << row.width << row.height << QString(text).replace(u'.', locale.separator) << text;
            }
        }
    }

    void customRatioInLocales()
    {
        QFETCH(QString, locale);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, item);
        QFETCH(QString, piece);
        const QLocale before;
        // The default locale is process-wide. It is set before the fixture creates the form and
        // restored before the first check, since a failing QCOMPARE returns at once and would
        // leave the locale changed for later tests.
        QLocale::setDefault(QLocale(locale));
        FormFixture f;
        f.dialogs.inputAnswers = {width, height};
        pick(f.combo("cbxRatio"), 9);
        QLocale::setDefault(before);
        QCOMPARE(f.combo("cbxRatio")->currentIndex(), 9);
        QCOMPARE(f.combo("cbxRatio")->currentText(), item);
        QCOMPARE(f.widget<QGroupBox>("gbResolution")->title(), Custom);
        QVERIFY(f.dialogs.errors.isEmpty());
        QCOMPARE(BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress("h")),
                 "http://h/random/21/gteq/1920x1080/" + piece + "/110/60/");
    }

    void customRatioFailures_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("report");
        // The shared table holds messages without the final full stop that the reported error
        // carries.
        for (const RatioFailure &row : RatioFailures)
            QTest::newRow(row.name) << row.width << row.height << QString::fromLatin1(row.message) + u'.';
        QTest::newRow("both cancelled") << Cancel << Cancel << "'''' is not a valid integer value.";
    }

    void customRatioFailures()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, report);
        FormFixture f;
        f.dialogs.inputAnswers = {width, height};
        pick(f.combo("cbxRatio"), 9);
        QCOMPARE(f.dialogs.inputPrompts.size(), 2); // both boxes first
        QCOMPARE(f.dialogs.errors, QStringList {report});
        // Then the list leaves "Custom", which no address may carry.
        QCOMPARE(f.combo("cbxRatio")->currentIndex(), 0);
        // The failed entry must leave the caption of item 9 untouched, so that the item can still
        // be picked for another try.
        QCOMPARE(f.combo("cbxRatio")->itemText(9), QStringLiteral("Custom"));
        QCOMPARE(f.widget<QGroupBox>("gbResolution")->title(), Plain);
        QVERIFY(!BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress("h")).contains("/Custom/"));
    }

    void folderDialog()
    {
        FormFixture f;
        QTemporaryDir chosen;
        // The first answer ends in a slash, which must be gone from both SelectedDir and the edit
        // box. The second, nullopt, is a cancelled dialog.
        f.dialogs.folderAnswers = {chosen.path() + "/", std::nullopt};
        QTest::mouseClick(f.button("bbSelectFolder"), Qt::LeftButton);
        // Nothing has been chosen yet, so the first dialog gets an empty start folder.
        QCOMPARE(f.dialogs.folderStarts, QStringList {QString()});
        QCOMPARE(f.form->SelectedDir, chosen.path());
        QCOMPARE(f.edit("leDestFolder")->text(), chosen.path());

        // Typing never reaches the dialog's start, and cancelling keeps it.
        f.edit("leDestFolder")->setText("/typed/by/hand");
        QTest::mouseClick(f.button("bbSelectFolder"), Qt::LeftButton);
        QCOMPARE(f.dialogs.folderStarts.value(1), chosen.path());
        QCOMPARE(f.edit("leDestFolder")->text(), QStringLiteral("/typed/by/hand"));
        QCOMPARE(f.form->SelectedDir, chosen.path());
    }

    void deletedFolderStartsEmpty()
    {
        FormFixture f;
        // Held by pointer so that reset can delete the folder from disk between the two dialogs.
        auto gone = std::make_unique<QTemporaryDir>();
        f.dialogs.folderAnswers = {gone->path(), std::nullopt};
        f.bbSelect();
        gone.reset();
        f.bbSelect();
        QCOMPARE(f.dialogs.folderStarts.value(1), QString());
        // The missing folder is dropped from SelectedDir when the dialog opens, and cancelling
        // does not bring it back.
        QCOMPARE(f.form->SelectedDir, QString()); // even though cancelled
    }

    // Here the slash is the whole path, so removing a trailing slash as folderDialog expects would
    // leave nothing.
    void rootStaysRoot()
    {
        FormFixture f;
        f.dialogs.folderAnswers = {QStringLiteral("/")};
        f.bbSelect();
        QCOMPARE(f.edit("leDestFolder")->text(), QStringLiteral("/"));
        QCOMPARE(f.form->SelectedDir, QStringLiteral("/"));
    }

    void folderChosenMidRunTakesEffectAtTheNextImage()
    {
        FormFixture f;
        QTemporaryDir second;
        f.site.queueListing({"m1", "m2", "m3"});
        // Holding the reply for m2 freezes the run between two images, which gives the test a
        // fixed moment to change the folder. The fault and both spies must be in place before the
        // start.
        f.site.addFault("/wallpaper/m2", DemoFault::held());
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("2");
        QVERIFY(held.wait(10000));
        // The held request does not prove that the first file is already on disk, so this polls
        // until it is.
        QTRY_COMPARE_WITH_TIMEOUT(f.savedFiles(), QStringList {"wallpaper-m1.png"}, 10000);
        f.dialogs.folderAnswers = {second.path()};
        f.bbSelect();
        f.site.releaseHeld();
        QVERIFY(done.wait(10000));
        // After the run the first folder still holds m1 alone, and m2 is in the folder chosen
        // while its request was held.
        QCOMPARE(f.savedFiles(), QStringList {"wallpaper-m1.png"});
        QVERIFY(QFile::exists(second.filePath("wallpaper-m2.png")));
    }
};

QTEST_MAIN(TestFilterControls)
#include "tst_filter_controls.moc"
