#include <QSignalSpy>

#include "support/form_fixture.h"

using FolderArrange = std::function<QString(FormFixture &f)>;
// A row can thus carry code that prepares the fixture, which does not exist yet when the table is
// filled. Test columns need the type declared to Qt's metatype system.
Q_DECLARE_METATYPE(FolderArrange)

Q_DECLARE_METATYPE(std::optional<QString>)

class TestStartDownload : public QObject
{
    Q_OBJECT

private slots:
    void noCategoryIsRefused()
    {
        FormFixture f;
        f.check("cbCatGeneral")->setChecked(false);
        f.check("cbCatAnime")->setChecked(false);
        const QString folder = f.folder.filePath("new");
        f.edit("leDestFolder")->setText(folder);
        QTest::mouseClick(f.button("btStop"), Qt::LeftButton); // sets the stop request
        QVERIFY(f.form->run().state().StopRequested);
        // A text the program does not write itself, so the check below shows that a refused start
        // leaves the status alone.
        f.label("lbStatus")->setText("before");
        f.start("3");
        QCOMPARE(f.dialogs.messages, QStringList {"Please select categories."});
        // The click on Stop had set the request, so Start clears it even when it then refuses to
        // run.
        QVERIFY(!f.form->run().state().StopRequested);
        // The list is not even made here, whereas after a folder error it exists and is empty. The
        // two tests together fix the order: categories first, then the list, then the folder.
        QVERIFY(!f.form->run().state().WallpaperIds);
        QVERIFY(!QDir(folder).exists());
        QCOMPARE(f.status(), QStringLiteral("before"));
        QVERIFY(f.button("BtDownload")->isEnabled());
        QVERIFY(f.dialogs.errors.isEmpty());
        QVERIFY(f.site.requests().isEmpty());
    }

    void onlyHighResolutionPasses()
    {
        FormFixture f;
        f.check("cbCatGeneral")->setChecked(false);
        f.check("cbCatAnime")->setChecked(false);
        f.check("cbCatHires")->setChecked(true);
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        // With 0 pictures the run ends after the list step, yet the list is still requested once,
        // which shows the path built from the settings.
        f.start("0");
        QVERIFY(done.wait(10000));
        QVERIFY(f.dialogs.messages.isEmpty());
        QCOMPARE(f.site.requestedPaths("/random/"), QStringList {"/random/3/gteq/1920x1080/0/110/60/"});
    }

    void folderErrors_data()
    {
        // Makes what the row needs and gives the folder to type.
        QTest::addColumn<FolderArrange>("arrange");
        // The folder lies in a temporary one, so its name can be filled in only once arrange has
        // run.
        QTest::addColumn<QString>("expected"); // FOLDER stands for the folder typed
        QTest::newRow("empty folder text")
            << FolderArrange([](FormFixture &) { return QString(); }) << "Unable to create directory.";
        // A plain file stands where a parent folder would have to be, so the folder cannot be
        // made, whatever rights the user has.
        QTest::newRow("folder under a file") << FolderArrange([](FormFixture &f) {
            QFile file(f.folder.filePath("plain-file"));
            // QVERIFY returns without a value when it fails, which would not compile in a lambda
            // that returns a QString; the inner lambda returns nothing.
            [&] { QVERIFY(file.open(QIODevice::WriteOnly)); }();
            return f.folder.filePath("plain-file/pictures");
        }) << "Unable to create directory FOLDER.";
    }

    void folderErrors()
    {
        QFETCH(FolderArrange, arrange);
        QFETCH(QString, expected);
        FormFixture f;
        // Taken before Start, to show below that a folder error comes before any search address is
        // stored.
        const QString untouched = f.form->run().state().SearchUrl;
        const QString folder = arrange(f);
        expected.replace("FOLDER", folder);
        f.edit("leDestFolder")->setText(folder);
        f.start("3");
        QCOMPARE(f.dialogs.errors, QStringList {expected});
        QCOMPARE(f.dialogs.errorCaptions.value(0), applicationCaption());
        QCOMPARE(f.form->run().state().SearchUrl, untouched);
        QVERIFY(f.form->run().state().WallpaperIds && f.form->run().state().WallpaperIds->isEmpty());
        QVERIFY(f.button("BtDownload")->isEnabled());
        QVERIFY(!f.form->isRunning());
        QVERIFY(f.site.requests().isEmpty());
    }

    void missingLevelsAreCreatedBeforeTheFirstFetch()
    {
        FormFixture f;
        const QString folder = f.folder.filePath("a/b/c");
        f.edit("leDestFolder")->setText(folder);
        bool existedAtFetch = false;
        // Looked up at the moment the site gets a request. After the run the folder would be there
        // even if it had been made too late.
        connect(&f.site, &DemoSite::requestReceived, this, [&] { existedAtFetch = QDir(folder).exists(); });
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("0");
        QVERIFY(done.wait(10000));
        QVERIFY(existedAtFetch);
    }

    void firstHalfAgainstTheSite()
    {
        FormFixture f;
        // The site lists 20 pictures and the run asks for 5, so the count of 5 below shows that
        // the list is cut to the number wanted.
        f.site.setListingSize(20);
        f.combo("cbxRatio")->setCurrentIndex(3);
        f.check("cbPuritySketchy")->setChecked(false);
        DemoFault slow;
        // The delay holds the list step open, so its status and the disabled button can be checked
        // right after start().
        slow.delayMs = 200;
        f.site.addFault("/random/", slow);
        // Keep the pages from loading, so only the list step is watched.
        DemoFault hang;
        hang.neverAnswer = true;
        f.site.addFault("/wallpaper/", hang);

        f.start("5");
        QCOMPARE(f.status(), QStringLiteral("Making list..."));
        QVERIFY(!f.button("BtDownload")->isEnabled());
        QVERIFY(f.form->isRunning());
        // Pages are requested only once the list is complete, so the first one marks the end of
        // the list step. The macro keeps the event loop running while it waits.
        QTRY_VERIFY_WITH_TIMEOUT(!f.pages().isEmpty(), 10000);

        const QString url = BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress(f.site.host()));
        QCOMPARE(f.form->run().state().SearchUrl, url);
        // requestedPaths gives the path alone, so scheme and host are put in front before
        // comparing it with the whole address.
        QCOMPARE("http://" + f.site.host() + f.site.requestedPaths("/random/").value(0), url);
        QCOMPARE(f.form->run().state().WallpaperIds->size(), 5);
        QVERIFY(!f.button("BtDownload")->isEnabled());
        // The pages never answer, so the run would not end by itself.
        f.button("btStop")->click();
    }

    void listErrorsAreReported_data()
    {
        QTest::addColumn<QString>("number");
        // 0 means that the site works as usual and the error comes from the number typed.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("report");
        QTest::newRow("404") << "3" << 404 << "HTTP/1.1 404 Not Found.";
        QTest::newRow("not a number") << "abc" << 0 << "''abc'' is not a valid integer value.";
        // The number is not refused up front: the run starts, and the report speaks of a list
        // index.
        QTest::newRow("negative") << "-1" << 0 << "List index out of bounds (-1)";
    }

    void listErrorsAreReported()
    {
        QFETCH(QString, number);
        QFETCH(int, status);
        QFETCH(QString, report);
        FormFixture f;
        if (status) {
            DemoFault fault;
            fault.status = status;
            fault.reason = "Not Found";
            f.site.addFault("/random/", fault);
        }
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start(number);
        QVERIFY(done.wait(10000));
        QCOMPARE(f.dialogs.errors, QStringList {report});
        QCOMPARE(f.status(), QStringLiteral("Making list..."));
        // The list has to be empty only when the site refused it; the rows with a wrong number
        // leave this open.
        QVERIFY(f.form->run().state().WallpaperIds->isEmpty() || status == 0);
        QVERIFY(f.button("BtDownload")->isEnabled());
        QVERIFY(f.pages().isEmpty());
        // The window stays usable: a second start runs again.
        f.site.clearFaults();
        f.start("0");
        // wait() needs a new signal, so the one from the first run does not satisfy it.
        QVERIFY(done.wait(10000));
    }

    void stopDuringCollection()
    {
        FormFixture f;
        DemoFault hang;
        // Without an answer the run can end only through Stop.
        hang.neverAnswer = true;
        f.site.addFault("/random/", hang);
        QSignalSpy requests(&f.site, &DemoSite::requestReceived);
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("3");
        // Waits until the request has reached the site, so that Stop falls into the middle of the
        // list step and not before it.
        QVERIFY(requests.wait(5000));
        QTest::mouseClick(f.button("btStop"), Qt::LeftButton);
        // Checked without waiting: the run must have ended by the time the click returns.
        QCOMPARE(done.size(), 1);
        QCOMPARE(f.status(), QStringLiteral("Stopped"));
        QVERIFY(f.form->run().state().StopRequested);
        QVERIFY(f.button("BtDownload")->isEnabled());
        QVERIFY(f.dialogs.errors.isEmpty());
        QCOMPARE(f.site.requests().size(), 1);
    }

    // A window with no site asks for one at Start: OK with an address
    // keeps it in the user's settings file (made with its folder when
    // missing, every other line as it was, a placeholder site line
    // replaced) and the run goes on with it; Cancel or an address that is
    // none changes nothing and asks nothing of any site.
    void noSiteIsAskedFor_data()
    {
        QTest::addColumn<QByteArray>("fileBefore"); // empty: none
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QByteArray>("fileAfter"); // SITE: the demo site's address; empty: none
        QTest::addColumn<QString>("error");
        // The address has no file to go into yet, so both the folder and the file must be made.
        QTest::newRow("no file yet") << QByteArray() << std::optional<QString>("http://SITE")
                                     << QByteArray("site-host = http://SITE\n") << "";
        QTest::newRow("other lines kept as they were")
            << QByteArray("# mine\r\nratio = 16:9   # wide\nsite-host = murovia.example\nskip-existing")
            << std::optional<QString>("SITE/")
            << QByteArray("# mine\r\nratio = 16:9   # wide\nsite-host = http://SITE\nskip-existing") << "";
        // An answer without a value stands for Cancel, which is no error, so none is expected.
        QTest::newRow("cancelled") << QByteArray("# mine\n") << std::optional<QString>() << QByteArray("# mine\n")
                                   << "";
        // An address with a path is refused with an error that mentions the path, and no file is
        // made.
        QTest::newRow("no address") << QByteArray() << std::optional<QString>("http://SITE/path") << QByteArray()
                                    << "path";
    }

    void noSiteIsAskedFor()
    {
        QFETCH(QByteArray, fileBefore);
        QFETCH(std::optional<QString>, answer);
        QFETCH(QByteArray, fileAfter);
        QFETCH(QString, error);
        QTemporaryDir config;
        // Set before Start, so the program looks for and writes its settings here and not in the
        // user's own folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        const QString path = config.filePath("murovia-downloader/murovia-downloader.conf");
        if (!fileBefore.isEmpty()) {
            QVERIFY(QDir().mkpath(config.filePath("murovia-downloader")));
            QVERIFY(writeFile(path, fileBefore));
        }
        FormFixture f;
        // Replaces the fixture's window with one that has only the placeholder address, which
        // counts as having no site. The new window needs its destination folder typed in again.
        f.form = std::make_unique<TForm1>(SiteAddress("murovia.example"), f.dialogs);
        f.edit("leDestFolder")->setText(f.folder.path());
        if (answer)
            answer->replace("SITE", f.site.host());
        // Set before Start, since the question is asked during the click. SITE is filled in first,
        // because the demo site's address is known only now.
        f.dialogs.siteAnswers = {answer};
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("1");
        // Can go already, as asking and saving are over when start() returns; the checks below
        // read the file before any waiting.
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(f.dialogs.siteExamples, QStringList {"https://wallpapers.example"});
        // Compared byte for byte, so a changed line end shows too. Where no file is expected, both
        // sides are empty.
        QCOMPARE(readFile(path), QByteArray(fileAfter).replace("SITE", f.site.host().toUtf8()));
        // No temporary file is left beside it.
        QCOMPARE(QDir(config.filePath("murovia-downloader")).entryList(QDir::Files).size(),
                 fileAfter.isEmpty() && fileBefore.isEmpty() ? 0 : 1);
        // Taken by the cancelled row and the refused address: no run may have started and the site
        // must have heard nothing.
        if (fileAfter.isEmpty() || !answer || fileAfter == fileBefore) {
            QCOMPARE(f.dialogs.errors.size(), error.isEmpty() ? 0 : 1);
            if (!error.isEmpty())
                QVERIFY2(f.dialogs.errors.first().contains(error), qPrintable(f.dialogs.errors.first()));
            QVERIFY(!f.form->isRunning());
            QVERIFY(f.site.requests().isEmpty());
            return;
        }
        QVERIFY(done.wait(20000));
        QVERIFY2(f.dialogs.errors.isEmpty(), qPrintable(f.dialogs.errors.join('\n')));
        QCOMPARE(f.savedFiles().size(), 1);
        // The window itself has taken over the address, not just the file.
        QCOMPARE(f.form->SiteHost.origin(), "http://" + f.site.host());
    }

    void stopWithoutARun()
    {
        FormFixture f;
        // Stop works without a run as well: it sets the status and leaves the stop request
        // standing.
        QTest::mouseClick(f.button("btStop"), Qt::LeftButton);
        QCOMPARE(f.status(), QStringLiteral("Stopped"));
        QVERIFY(f.form->run().state().StopRequested);
        QSignalSpy done(f.form.get(), &TForm1::runFinished);
        f.start("1");
        // Start must clear the old request; left standing, it would stop the new run.
        QVERIFY(!f.form->run().state().StopRequested);
        QVERIFY(done.wait(10000));
        QCOMPARE(f.status(), QStringLiteral("Complited 1 of 1"));
    }

private:
    // Qt names an application after its executable when no name is set, so this text has to follow
    // if the test program is renamed.
    static QString applicationCaption() { return QStringLiteral("tst_start_download"); }
};

// The tests click real widgets, so they need a full application object and a platform to show
// windows on.
QTEST_MAIN(TestStartDownload)
#include "tst_start_download.moc"
