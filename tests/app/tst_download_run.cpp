/*
 * Drives the real window against a demo site, one download run per test, and checks what is left
 * at the end: the status text, the dialogs, the files in the folder and the requests the site
 * received. Each test builds its own FormFixture, so no run sees another's site or folder. The
 * order within a test matters: listings, pages and faults are set up first, then a spy is put on
 * runFinished, and only then is the run started. Tests that act in mid-run first wait until the
 * site has received a chosen request, so that the click or the change to the folder lands at a
 * known point.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "support/form_fixture.h"

// Sets up the site, and the folder, for what a row tests.
using Arrange = std::function<void(FormFixture &f)>;
// QTest keeps data columns as QVariant, so the function type has to be a known metatype before
// addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Arrange)

class TestDownloadRun : public QObject
{
    Q_OBJECT

private slots:
    // No listing is queued here, so the identifiers are not known beforehand and are read from the
    // run's state once it has ended.
    void threePictures()
    {
        FormFixture f;
        QStringList statuses;
        QLabel *status = f.label("lbStatus");
        // QLabel has no change signal: the label is read after the window
        // has shown each status of the run.
        connect(&f.form->run(), &DownloadRun::statusChanged, this, [&] {
            // Repeats of the same text in a row are folded into one entry, so the list holds the
            // changes of the label and not the number of signals.
            if (statuses.isEmpty() || statuses.last() != status->text())
                statuses.append(status->text());
        });
        // A spy records only what is emitted after it is made, so it has to stand before the
        // start.
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("3");
        QVERIFY(done.wait(20000));

        // There is no "Downloading 3 of 3": the last picture is fetched under the final text, so
        // the wording changes when that picture begins, not when it is saved.
        QCOMPARE(statuses,
                 (QStringList {"Making list...", "Downloading 1 of 3", "Downloading 2 of 3", "Complited 3 of 3"}));
        QCOMPARE(f.status(), QStringLiteral("Complited 3 of 3"));
        const QStringList ids = *f.form->run().state().WallpaperIds;
        QCOMPARE(ids.size(), 3);
        QStringList pages {"/wallpaper/" + ids[0], "/wallpaper/" + ids[1], "/wallpaper/" + ids[2]};
        // The site's pages are compared in name order, so the expected paths are sorted as well.
        pages.sort();
        QCOMPARE(f.pages(), pages);
        QCOMPARE(f.savedFiles().size(), 3);
        for (const QString &id : ids)
            QCOMPARE(readFile(f.folder.filePath("wallpaper-" + id + ".png")), f.site.imageBytes(id));
        QVERIFY(f.dialogs.errors.isEmpty());
        QVERIFY(!f.form->run().state().PageLoading);
        QVERIFY(f.button("BtDownload")->isEnabled());
    }

    // With a single picture the first is also the last. The label is read at the moment the site
    // reports the page request, which shows that the final text is already up before the page has
    // been answered.
    void onePicture()
    {
        FormFixture f;
        QString statusAtPageRequest;
        connect(&f.site, &DemoSite::requestReceived, this, [&](const DemoRequest &r) {
            if (r.path.startsWith("/wallpaper/"))
                statusAtPageRequest = f.status();
        });
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("1");
        QVERIFY(done.wait(10000));
        QCOMPARE(statusAtPageRequest, QStringLiteral("Complited 1 of 1"));
        QCOMPARE(f.status(), QStringLiteral("Complited 1 of 1"));
        QCOMPARE(f.savedFiles().size(), 1);
    }

    // Zero is a valid number: the run still ends with runFinished, but opens no page, so the label
    // stays at its first text.
    void zeroPictures()
    {
        FormFixture f;
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("0");
        QVERIFY(done.wait(10000));
        QVERIFY(f.pages().isEmpty());
        QCOMPARE(f.status(), QStringLiteral("Making list..."));
        QVERIFY(f.dialogs.errors.isEmpty());
    }

    // A site with fewer wallpapers than asked gives what it has, and the
    // window says so at the end. What the folder has is replaced, as the
    // window always does.
    void aSiteThatRunsDry()
    {
        FormFixture f;
        f.site.setPool(2);
        // The file carries the name that the site's first wallpaper will get, but other bytes, so
        // the comparison below can tell a replaced file from an untouched one.
        QVERIFY(writeFile(f.folder.filePath("wallpaper-1000.png"), DemoSite::imageBytes("older", 2048)));
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("3");
        QVERIFY(done.wait(20000));
        QCOMPARE(f.savedFiles(), (QStringList {"wallpaper-1000.png", "wallpaper-1001.png"}));
        QCOMPARE(readFile(f.folder.filePath("wallpaper-1000.png")), f.site.imageBytes("1000"));
        QCOMPARE(f.dialogs.messages, QStringList {"Only 2 wallpapers found for these filters."});
        QVERIFY(f.dialogs.errors.isEmpty());
        // The status counts against the number asked, not the number found: the second of three is
        // not the last, so the closing text is never reached.
        QCOMPARE(f.status(), QStringLiteral("Downloading 2 of 3"));
    }

    // Stop cuts off whatever is on the network: the run ends at once, the
    // picture under way is neither saved nor reported, and no later page
    // is asked for.
    void stopCutsOffWhatIsInFlight_data()
    {
        QTest::addColumn<QString>("silent"); // what never answers
        // Pictures are saved in listing order, so this is the number of those before the silent
        // one: with a2 silent only a1 is in the folder, with a5 silent a1 to a4 are.
        QTest::addColumn<int>("savedBefore");
        QTest::newRow("page 2 of 5") << "/wallpaper/a2" << 1;
        QTest::newRow("the last page") << "/wallpaper/a5" << 4;
        QTest::newRow("the image of page 3") << "/images/wallpaper-a3.png" << 2;
        // Nothing answers here: Stop must not wait for the site's silence.
    }

    void stopCutsOffWhatIsInFlight()
    {
        QFETCH(QString, silent);
        QFETCH(int, savedBefore);
        FormFixture f;
        // Six are listed for five asked; a6 is there to show that the run never goes beyond its
        // number.
        f.site.queueListing({"a1", "a2", "a3", "a4", "a5", "a6"});
        f.site.addFault(silent, DemoFault::silence());
        // Set only in the row where an image is silent, since only there has the run got as far as
        // a file name that could be overwritten.
        const QString held = silent.startsWith("/images/") ? "wallpaper-a3.png" : QString();
        if (!held.isEmpty()) {
            // An older file of that name stays as it was.
            QFile older(f.folder.filePath(held));
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write(f.site.imageBytes("older"));
        }
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("5");
        // Stop must meet a request that is really under way, so the click waits until the site has
        // seen it.
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths(silent).isEmpty(), 10000);
        // The silent request may go out before the earlier pictures are in place, hence a second
        // wait. The older file counts too: in the image row 2 saved and 1 older make 3.
        QTRY_COMPARE(f.savedFiles().size(), savedBefore + (held.isEmpty() ? 0 : 1));

        QTest::mouseClick(f.button("btStop"), Qt::LeftButton);
        // Checked with no wait in between: the click is delivered synchronously, so the new status
        // and the cleared PageLoading have to be set within its handler.
        QCOMPARE(f.status(), QStringLiteral("Stopped"));
        QVERIFY(!f.form->run().state().PageLoading);
        // The signal may already have come during the click, in which case done.wait() would wait
        // for a second one and fail; the count works in both cases.
        QTRY_COMPARE(done.size(), 1);
        QVERIFY(f.button("BtDownload")->isEnabled());
        QVERIFY(!f.form->isRunning());
        QCOMPARE(f.status(), QStringLiteral("Stopped"));
        QVERIFY2(f.dialogs.errors.isEmpty(), qPrintable(f.dialogs.errors.join('\n')));
        // Hidden files are listed too, so a partial file that savedFiles() does not list would
        // make the numbers differ. It is retried because the clearing up may come slightly after
        // the end of the run.
        QTRY_COMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden).size(), f.savedFiles().size());
        // The wallpapers after it may have been on their way; nothing of
        // them is saved, and no page beyond the number asked was opened.
        const QStringList requested = f.pages();
        // Pages up to and including the silent picture must have been asked for: with 2 saved
        // before, that is a1, a2 and a3.
        for (int i = 1; i <= savedBefore + 1; ++i)
            QVERIFY(requested.contains(QStringLiteral("/wallpaper/a%1").arg(i)));
        QVERIFY2(!requested.contains("/wallpaper/a6"), qPrintable(requested.join(' ')));
        if (!held.isEmpty())
            QCOMPARE(readFile(f.folder.filePath(held)), f.site.imageBytes("older"));
    }

    // Pictures that failed before Stop are still reported; the one cut off
    // is not counted.
    void stopKeepsEarlierFailures()
    {
        FormFixture f;
        f.site.queueListing({"x", "y", "z", "w"});
        f.site.addFault("/images/wallpaper-x.png", DemoFault::answer(404, "Not Found"));
        f.site.addFault("/images/wallpaper-z.png", DemoFault::silence());
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("3");
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths("/images/wallpaper-z.png").isEmpty(), 10000);
        QTest::mouseClick(f.button("btStop"), Qt::LeftButton);
        QTRY_COMPARE(done.size(), 1);
        // Three were asked, but z was cut off, so the total is the two that were finished: x
        // failed and y was saved, which gives 1 of 2.
        QCOMPARE(f.dialogs.errors,
                 QStringList {"1 of 2 wallpapers could not be saved; the first: http://" + f.site.host()
                              + "/images/wallpaper-x.png: HTTP/1.1 404 Not Found."});
        QCOMPARE(f.savedFiles(), QStringList {"wallpaper-y.png"});
    }

    void identifierListedTwiceIsOnePicture()
    {
        FormFixture f;
        // The second d1 is dropped and d9 takes the third place. Were the repeat counted, d9 would
        // not be opened and the folder would hold two files.
        f.site.queueListing({"d1", "d2", "d1", "d9"});
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("3");
        QVERIFY(done.wait(10000));
        // Three distinct pictures for three asked, three in the folder.
        QCOMPARE(f.pages(), (QStringList {"/wallpaper/d1", "/wallpaper/d2", "/wallpaper/d9"}));
        QCOMPARE(f.savedFiles(), (QStringList {"wallpaper-d1.png", "wallpaper-d2.png", "wallpaper-d9.png"}));
        QCOMPARE(f.status(), QStringLiteral("Complited 3 of 3"));
        QVERIFY(f.dialogs.errors.isEmpty());
    }

    void summaryNamesWhatCouldNotBeSaved()
    {
        // The fixture gets its own timings here, so that the silent page can time out twice well
        // within the wait below.
        FormFixture f({5000ms, 400ms, 5000ms, {20ms}});
        f.site.queueListing({"ok1", "hang", "bare", "broken", "ok2", "spare"});
        f.site.addFault("/wallpaper/hang", DemoFault::silence());
        // This page is answered normally but has no wallpaper image on it, only a logo; that
        // counts as a failure as well.
        f.site.setPage("/wallpaper/bare", "<html><body><img src='/static/logo.png'></body></html>");
        DemoFault missing;
        missing.status = 404;
        missing.reason = "Not Found";
        f.site.addFault("/images/wallpaper-broken.png", missing);

        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("5");
        QVERIFY(done.wait(20000));
        // The silent page was asked twice, then the run went on.
        QCOMPARE(f.pages(),
                 (QStringList {"/wallpaper/bare", "/wallpaper/broken", "/wallpaper/hang", "/wallpaper/hang",
                               "/wallpaper/ok1", "/wallpaper/ok2"}));
        QCOMPARE(f.savedFiles(), (QStringList {"wallpaper-ok1.png", "wallpaper-ok2.png"}));
        QCOMPARE(f.dialogs.errors.size(), 1);
        // The failures are hang, bare and broken, which makes 3 of 5. The one named is the first
        // in listing order, and only the start of the text is compared, so what follows "Timed
        // out" is left open.
        const QString report = f.dialogs.errors.first();
        QVERIFY2(report.startsWith("3 of 5 wallpapers could not be saved; the first: http://" + f.site.host()
                                   + "/wallpaper/hang: Timed out"),
                 qPrintable(report));
        // The closing text counts pictures dealt with, not pictures saved: it reads 5 of 5 with
        // two files in the folder. The sixth listed, spare, is not drawn in to make up for
        // failures.
        QCOMPARE(f.status(), QStringLiteral("Complited 5 of 5"));
    }

    // When the page loads but its image does not, the reason names the image's address and not the
    // page's.
    void imageErrorIsTheFirstReason()
    {
        FormFixture f;
        f.site.queueListing({"x", "y", "z"});
        DemoFault missing;
        missing.status = 404;
        missing.reason = "Not Found";
        f.site.addFault("/images/wallpaper-x.png", missing);
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("2");
        QVERIFY(done.wait(10000));
        QCOMPARE(f.dialogs.errors,
                 QStringList {"1 of 2 wallpapers could not be saved; the first: http://" + f.site.host()
                              + "/images/wallpaper-x.png: HTTP/1.1 404 Not Found."});
    }

    // A hostile site through the whole window: each case ends the picture
    // with its reason in the run's summary, and the folder holds nothing.
    void hostileSitesEndInTheSummary_data()
    {
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<QString>("where"); // the address the reason names
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("left"); // what the folder holds after, as it was before
        QTest::newRow("endless page") << Arrange([](FormFixture &f) {
            DemoFault endless;
            endless.endlessBody = true;
            f.site.addFault("/wallpaper/h1", endless);
        }) << "/wallpaper/h1"
                                      << "The answer from 127.0.0.1 is larger than 32 MiB" << QStringList();
        // 200000 tags of 5 bytes are about 1 MB, far below the 32 MiB limit of the row above, so
        // it is the nesting limit that ends this one.
        QTest::newRow("deeply nested page") << Arrange([](FormFixture &f) {
            f.site.setPage("/wallpaper/h1",
                           QByteArray("<div>").repeated(200000) + "<img src='/images/wallpaper-h1.png'>");
        }) << "/wallpaper/h1"
                                            << "The page from 127.0.0.1 nests elements more than 5000 deep"
                                            << QStringList();
        // The text is served with an image content type, so the refusal has to rest on the bytes
        // themselves and not on what the header says.
        QTest::newRow("an error page for an image") << Arrange([](FormFixture &f) {
            f.site.setPage("/images/wallpaper-h1.png", "<!DOCTYPE html><title>Not here</title>", "image/png");
        }) << "/images/wallpaper-h1.png"
                                                    << "127.0.0.1 answered with a text page, not an image"
                                                    << QStringList();
        QTest::newRow("a hidden file") << Arrange([](FormFixture &f) {
            f.site.setPage("/wallpaper/h1", "<img src='/images/.wallpaper-h1'>");
        }) << "/images/.wallpaper-h1"
                                       << "\".wallpaper-h1\" would be a hidden file; not written" << QStringList();
        QTest::newRow("replacing a program") << Arrange([](FormFixture &f) {
            f.site.setPage("/wallpaper/h1", "<img src='/images/wallpaper-h1'>");
            const QString program = f.folder.filePath("wallpaper-h1");
            QVERIFY(writeFile(program, "#!/bin/sh\necho hello\n"));
            // These flags are hexadecimal, one digit each for owner, current user, group and
            // others: 7755 lets the owner do everything and the rest read and execute.
            QVERIFY(QFile::setPermissions(program, QFile::Permissions(0x7755)));
        }) << "/images/wallpaper-h1"
                                             << "wallpaper-h1 exists and is not an image; left as it was"
                                             << QStringList {"wallpaper-h1"};
    }

    void hostileSitesEndInTheSummary()
    {
        QFETCH(Arrange, arrange);
        QFETCH(QString, where);
        QFETCH(QString, reason);
        QFETCH(QStringList, left);
        FormFixture f;
        f.site.queueListing({"h1", "spare"});
        // Runs after the fixture exists, as it changes that fixture's site and folder, and before
        // the start, so the run meets the finished setup.
        arrange(f);
        QMap<QString, QByteArray> before;
        // The contents are taken before the run, so that a file that kept its name but was
        // rewritten is noticed.
        for (const QString &name : left)
            before.insert(name, readFile(f.folder.filePath(name)));
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("1");
        QVERIFY(done.wait(20000));
        QCOMPARE(f.dialogs.errors,
                 QStringList {"1 of 1 wallpapers could not be saved; the first: http://" + f.site.host() + where + ": "
                              + reason + "."});
        // The whole folder is compared, hidden files included, so neither a refused picture nor a
        // partial file may remain.
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), left);
        for (const QString &name : left)
            QCOMPARE(readFile(f.folder.filePath(name)), before.value(name));
    }

    // One page offers 500 images and the second is held back, so Stop falls between images of the
    // same picture, not between pages.
    void stopBetweenTheImagesOfAPage()
    {
        FormFixture f;
        f.site.queueListing({"many", "next"});
        QByteArray page = "<html><body>";
        for (int i = 0; i < 500; ++i)
            page += "<img src=\"/images/wallpaper-m" + QByteArray::number(i) + ".png\">";
        f.site.setPage("/wallpaper/many", page + "</body></html>");
        f.site.addFault("/images/wallpaper-m1.png", DemoFault::held());
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("1");
        QVERIFY(held.wait(10000));
        QTest::mouseClick(f.button("btStop"), Qt::LeftButton);
        QTRY_COMPARE(done.size(), 1);
        // Released only after the run has ended: the late answer must neither be saved nor set off
        // the next image.
        f.site.releaseHeld();
        // Only m0 and m1 were requested; the other 498 were dropped at Stop.
        QCOMPARE(f.site.requestedPaths("/images/").size(), 2);
        QCOMPARE(f.savedFiles(), QStringList {"wallpaper-m0.png"});
        QCOMPARE(f.status(), QStringLiteral("Stopped"));
        QVERIFY(f.dialogs.errors.isEmpty());
    }

    // What took a picture's name while it was on its way is found when its
    // turn comes: the picture is not saved, and the summary counts it.
    void aFileThatCannotBePutInPlaceCounts()
    {
        FormFixture f;
        f.site.queueListing({"p1", "p2", "p3", "p4"});
        f.site.addFault("/images/wallpaper-p1.png", DemoFault::held());
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("3");
        QVERIFY(held.wait(10000));
        // Creates a directory under the picture's own name, with another inside it, while the
        // image is held. The name was free when the run began, so only a check at the time of
        // saving can find this.
        QVERIFY(QDir().mkpath(f.folder.filePath("wallpaper-p1.png/taken")));
        f.site.releaseHeld();
        QVERIFY(done.wait(10000));

        // The failed picture keeps its place among the three, so p4 is not opened instead.
        QCOMPARE(f.pages().size(), 3);
        QCOMPARE(f.savedFiles(), (QStringList {"wallpaper-p2.png", "wallpaper-p3.png"}));
        QCOMPARE(f.dialogs.errors.size(), 1);
        const QString report = f.dialogs.errors.first();
        QVERIFY2(report.startsWith("1 of 3 wallpapers could not be saved; the first: http://" + f.site.host()
                                   + "/images/wallpaper-p1.png: ")
                     && report.contains("wallpaper-p1.png is not a regular file"),
                 qPrintable(report));
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Hidden | QDir::Files),
                 (QStringList {"wallpaper-p2.png", "wallpaper-p3.png"}));
    }

    void oneRunAtATime()
    {
        FormFixture f;
        // The identifiers are not fixed here, so the fault is set on the common start of the page
        // paths; the held page keeps the run open for the clicks below.
        f.site.addFault("/wallpaper/", DemoFault::held(), 1);
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("2");
        QVERIFY(held.wait(10000));
        QVERIFY(!f.button("BtDownload")->isEnabled());
        QTest::mouseClick(f.button("BtDownload"), Qt::LeftButton);
        f.form->BtDownloadClick(); // even a direct call starts nothing
        // Each run asks for a listing under /random/, so a second run would show as a second
        // request.
        QCOMPARE(f.site.requestedPaths("/random/").size(), 1);
        f.site.releaseHeld();
        QVERIFY(done.wait(10000));
        // Counted again after the end, in case the extra clicks had been kept and acted on once
        // the first run was over.
        QCOMPARE(f.site.requestedPaths("/random/").size(), 1);
        QCOMPARE(f.pages().size(), 2);
        QVERIFY(f.button("BtDownload")->isEnabled());
    }

    // Closing has the effect of Stop: the window goes at once, the run still reports its end, and
    // the picture cut off is neither saved nor reported.
    void closingDuringARunStopsIt()
    {
        FormFixture f;
        f.form->show();
        f.site.queueListing({"c1", "c2", "c3"});
        f.site.addFault("/images/wallpaper-c2.png", DemoFault::silence());
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("2");
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths("/images/wallpaper-c2.png").isEmpty(), 10000);
        QVERIFY(f.form->close());
        QVERIFY(!f.form->isVisible());
        QTRY_COMPARE(done.size(), 1);
        QVERIFY(f.dialogs.errors.isEmpty());
        // Retried, as a partial file of c2 may be removed a little after the end of the run.
        QTRY_COMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"wallpaper-c1.png"});
    }

    // The number goes in as key presses and the run starts with a mouse click, so the path from
    // the input field to the saved files is covered as a user would take it.
    void typedNumberAndClickEndToEnd()
    {
        FormFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QLineEdit *number = f.edit("leNumber");
        number->setFocus();
        QTest::keyClicks(number, "4");
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        QTest::mouseClick(f.button("BtDownload"), Qt::LeftButton);
        QVERIFY(done.wait(20000));
        QCOMPARE(f.savedFiles().size(), 4);
        for (const QString &id : *f.form->run().state().WallpaperIds)
            QCOMPARE(readFile(f.folder.filePath("wallpaper-" + id + ".png")), f.site.imageBytes(id));
        QCOMPARE(f.status(), QStringLiteral("Complited 4 of 4"));
    }
};

// Generates a main() that creates the application object the widgets need. The moc file has to be
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestDownloadRun)
#include "tst_download_run.moc"
