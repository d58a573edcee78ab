#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include "support/command_line.h"
#include "support/files.h"
#include "search/filter_choices.h"
#include "support/form_fixture.h"

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void threePictures()
    {
        FormFixture f;
        f.site.queueListing({"k1", "k2", "k3", "k4"});
        const QString folder = f.folder.filePath("new/folder");
        CommandLine cli({"--number", "3", "--folder", folder, "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QStringList expected;
        for (const QString &id : QStringList {"k1", "k2", "k3"})
            expected.append(folder + "/wallpaper-" + id + ".png");
        QCOMPARE(cli.paths(), expected);
        for (const QString &id : QStringList {"k1", "k2", "k3"})
            QCOMPARE(readFile(folder + "/wallpaper-" + id + ".png"), f.site.imageBytes(id));
        // Not a terminal: one plain line per status.
        QCOMPARE(cli.err, QStringLiteral("Making list...\nDownloading 1 of 3\nDownloading 2 of 3\nComplited 3 of 3\n"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("an image is missing") << "/images/wallpaper-e1.png" << QStringList {"wallpaper-e2.png"}
                                             << "murovia-downloader: 1 of 2 wallpapers could not be saved; the first: "
                                                "http://HOST/images/wallpaper-e1.png: HTTP/1.1 404 Not Found.";
        QTest::newRow("the listing is missing")
            << "/random/" << QStringList() << "murovia-downloader: HTTP/1.1 404 Not Found.";
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, saved);
        QFETCH(QString, lastLine);
        FormFixture f;
        f.site.queueListing({"e1", "e2", "e3"});
        f.site.addFault(fault, DemoFault::answer(404, "Not Found"));
        CommandLine cli({"--number", "2", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(f.savedFiles(), saved);
        QCOMPARE(cli.paths().size(), saved.size());
        QCOMPARE(cli.err.trimmed().section(u'\n', -1), lastLine.replace("HOST", f.site.host()));
    }

    // A site that runs dry gives what it has; fewer than asked is a failure.
    void aSiteThatRunsDry_data()
    {
        QTest::addColumn<int>("pool");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("2 of 3") << 2 << 1 << "murovia-downloader: Only 2 wallpapers found for these filters.";
        QTest::newRow("exactly 3") << 3 << 0 << "Complited 3 of 3";
        QTest::newRow("none") << 0 << 1 << "murovia-downloader: No wallpapers found for these filters.";
    }

    void aSiteThatRunsDry()
    {
        QFETCH(int, pool);
        QFETCH(int, exitCode);
        QFETCH(QString, lastLine);
        FormFixture f;
        f.site.setPool(pool);
        CommandLine cli({"--number", "3", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), exitCode);
        QCOMPARE(cli.paths().size(), pool);
        QCOMPARE(f.savedFiles().size(), pool);
        QCOMPARE(cli.lastLine(), lastLine);
    }

    // The README's line for every morning, twice into one folder: the
    // second run gives as many new pictures, and never asks for an image
    // or even a page of the first's. Skipping alone still reads the pages.
    void newWallpapersEveryDay_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::newRow("skip and archive") << true;
        QTest::newRow("skip only") << false;
    }

    void newWallpapersEveryDay()
    {
        QFETCH(bool, archive);
        FormFixture f;
        f.site.setPool(10);
        f.site.setListingSize(10);
        QTemporaryDir state;
        QStringList arguments {"--number",      "3",           "--skip-existing", "--folder",
                               f.folder.path(), "--site-host", f.site.host()};
        if (archive)
            arguments += QStringList {"--archive", state.filePath("murovia-downloader/archive")};
        CommandLine first(arguments);
        QVERIFY(first.finish());
        QCOMPARE(first.exitCode(), 0);
        const QStringList firstFiles = f.savedFiles();
        QCOMPARE(firstFiles, (QStringList {"wallpaper-1000.png", "wallpaper-1001.png", "wallpaper-1002.png"}));

        // A picture the user did not like and deleted does not come back.
        if (archive)
            QVERIFY(QFile::remove(f.folder.filePath("wallpaper-1000.png")));
        f.site.clearRequests();
        CommandLine second(arguments);
        QVERIFY(second.finish());
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.paths().size(), 3);
        QCOMPARE(f.savedFiles().size(), archive ? 5 : 6);
        for (const QString &name : firstFiles) {
            const QString id = DemoSite::wallpaperIdOfImage("/images/" + name);
            QVERIFY(!second.paths().contains(f.folder.filePath(name)));
            QCOMPARE(f.site.requestedPaths("/images/" + name), QStringList());
            QCOMPARE(f.site.requestedPaths("/wallpaper/" + id).size(), archive ? 0 : 1);
        }
        QCOMPARE(second.err.contains("Skipped wallpaper-1000.png: already in the folder\n"), !archive);
        QCOMPARE(second.lastLine(),
                 QStringLiteral("Saved 3 of 3 wallpapers, %1 skipped as already in the folder, 0 could not be saved.")
                     .arg(archive ? 0 : 3));
    }

    // Two runs at once share the archive: each saved wallpaper is in it
    // once, whichever run saved it.
    void twoRunsShareTheArchive()
    {
        FormFixture f;
        QTemporaryDir state;
        const QString archive = state.filePath("archive");
        CommandLine one({"--number", "20", "--folder", f.folder.filePath("one"), "--archive", archive, "--site-host",
                         f.site.host()});
        CommandLine two({"--number", "20", "--folder", f.folder.filePath("two"), "--archive", archive, "--site-host",
                         f.site.host()});
        QVERIFY(one.finish());
        QVERIFY(two.finish());
        QCOMPARE(one.exitCode(), 0);
        QCOMPARE(two.exitCode(), 0);
        QStringList expected;
        for (const QString &path : one.paths() + two.paths())
            expected.append(DemoSite::wallpaperIdOfImage(path));
        expected.sort();
        QStringList lines = QString::fromUtf8(readFile(archive)).split(u'\n', Qt::SkipEmptyParts);
        lines.sort();
        QCOMPARE(lines.size(), 40);
        QCOMPARE(lines, expected);
    }

    // An archive that cannot be used is wrong usage, found before a request.
    void anArchiveThatCannotBeUsed()
    {
        FormFixture f;
        QTemporaryDir state;
        QVERIFY(QDir(state.path()).mkdir("archive"));
        CommandLine cli({"--number", "1", "--archive", state.filePath("archive"), "--folder", f.folder.path(),
                         "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 2);
        QVERIFY2(cli.err.startsWith("murovia-downloader: --archive: Cannot use the archive " + state.filePath("archive")
                                    + ": Is a directory\n"),
                 qPrintable(cli.err));
        QVERIFY(f.site.requests().isEmpty());
        QVERIFY(f.savedFiles().isEmpty());
    }

    // A busy site is waited for, and the wait shows on standard error.
    void aBusySiteIsWaitedFor()
    {
        FormFixture f;
        f.site.addFault("/random/", DemoFault::answer(429, "Too Many Requests", "1"), 1);
        CommandLine cli({"--number", "1", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.paths().size(), 1);
        QVERIFY2(cli.err.startsWith("Making list...\nWaiting 1 s: the site is busy\n")
                     && cli.err.endsWith("\nComplited 1 of 1\n"),
                 qPrintable(cli.err));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a number") << QStringList {"--number", "some"}
                                      << "--number: \"some\" is not a number of pictures";
        QTest::newRow("a negative number")
            << QStringList {"--number", "-2"} << "--number: \"-2\" is not a number of pictures";
        QTest::newRow("no category") << QStringList {"--number", "1", "--categories", ","}
                                     << "--categories: name at least one of general, anime, hires";
        QTest::newRow("an unknown category") << QStringList {"--number", "1", "--categories", "general,cars"}
                                             << "--categories: \"cars\" is not one of general, anime, hires";
        QTest::newRow("an unknown purity")
            << QStringList {"--number", "1", "--purity", "nsfw"} << "--purity: \"nsfw\" is not one of clean, sketchy";
        QTest::newRow("a resolution that is no size") << QStringList {"--number", "1", "--resolution", "big"}
                                                      << "--resolution: \"big\" is not WxH; one of 800x600,";
        QTest::newRow("an unknown ratio")
            << QStringList {"--number", "1", "--ratio", "wide"} << "--ratio: \"wide\" is not one of All, 4:3,";
        QTest::newRow("a ratio of zero height")
            << QStringList {"--number", "1", "--ratio", "3:0"} << "--ratio: \"3:0\": Floating point division by zero;";
        QTest::newRow("a ratio that is no number") << QStringList {"--number", "1", "--ratio", "a:b"}
                                                   << "--ratio: \"a:b\": ''a'' is not a valid integer value;";
        QTest::newRow("a run option without a number")
            << QStringList {"--ratio", "16:9"} << "--ratio is for a run without a window; give --number too.";
        QTest::newRow("an unknown option") << QStringList {"--numbr", "3"} << "Unknown option 'numbr'.";
        QTest::newRow("skipping without a run")
            << QStringList {"--skip-existing"} << "--skip-existing is for a run without a window; give --number too.";
        QTest::newRow("an archive without a name")
            << QStringList {"--number", "1", "--archive", ""} << "--archive: name the archive's file";
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        FormFixture f;
        CommandLine cli(arguments + QStringList {"--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 2);
        QVERIFY2(cli.err.startsWith("murovia-downloader: " + message), qPrintable(cli.err));
        QVERIFY(cli.out.isEmpty());
        QVERIFY(f.site.requests().isEmpty());
    }

    // The site as users paste it; anything but a scheme and a host is
    // refused before a window or a request, for the window and a run alike.
    void siteHostForms_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("message"); // empty: the run works
        QTest::newRow("HOST:PORT") << "ADDR"
                                   << "";
        QTest::newRow("http://") << "http://ADDR"
                                 << "";
        QTest::newRow("a trailing slash") << "ADDR/"
                                          << "";
        QTest::newRow("scheme in capitals, trailing slash") << "HTTP://ADDR/"
                                                            << "";
        QTest::newRow("a path") << "http://ADDR/random/"
                                << "--site-host: \"http://ADDR/random/\" has a path or a query; give HOST[:PORT], "
                                   "http://HOST[:PORT] or https://HOST[:PORT]";
        QTest::newRow("a query") << "ADDR?x=1"
                                 << "--site-host: \"ADDR?x=1\" has a path or a query;";
        QTest::newRow("another scheme") << "ftp://ADDR"
                                        << "--site-host: \"ftp://ADDR\": only http:// and https:// sites are supported";
        QTest::newRow("no host")
            << "https://"
            << "--site-host: \"https://\" names no host; give HOST[:PORT], http://HOST[:PORT] or https://HOST[:PORT]";
        QTest::newRow("only a port") << ":8080"
                                     << "--site-host: \":8080\" is not a host;";
        QTest::newRow("a user") << "me@ADDR"
                                << "--site-host: \"me@ADDR\" is not a host;";
        QTest::newRow("a port that is no number") << "127.0.0.1:http"
                                                  << "--site-host: \"127.0.0.1:http\" is not a host;";
    }

    void siteHostForms()
    {
        QFETCH(QString, site);
        QFETCH(QString, message);
        FormFixture f;
        f.site.queueListing({"s1", "s2"});
        site.replace("ADDR", f.site.host());
        message.replace("ADDR", f.site.host());
        CommandLine run({"--number", "1", "--folder", f.folder.path(), "--site-host", site});
        QVERIFY(run.finish());
        if (message.isEmpty()) {
            QCOMPARE(run.exitCode(), 0);
            QCOMPARE(f.savedFiles(), QStringList {"wallpaper-s1.png"});
            return;
        }
        QCOMPARE(run.exitCode(), 2);
        QVERIFY2(run.err.startsWith("murovia-downloader: " + message), qPrintable(run.err));
        CommandLine window({"--site-host", site});
        QVERIFY(window.finish());
        QCOMPARE(window.exitCode(), 2);
        QVERIFY2(window.err.startsWith("murovia-downloader: " + message), qPrintable(window.err));
        QVERIFY(f.site.requests().isEmpty());
    }

    // A signal acts as Stop: the image that never answers is dropped, with
    // nothing of it left, and the exit code tells which signal it was.
    void stoppedBySignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("SIGINT") << SIGINT << 130;
        QTest::newRow("SIGTERM") << SIGTERM << 143;
    }

    void stoppedBySignal()
    {
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        FormFixture f;
        f.site.queueListing({"g1", "g2", "g3"});
        f.site.addFault("/images/wallpaper-g2.png", DemoFault::silence());
        CommandLine cli({"--number", "2", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths("/images/wallpaper-g2.png").isEmpty(), 20000);
        ::kill(pid_t(cli.process.processId()), signalNumber);
        QVERIFY(cli.finish(10000));
        QCOMPARE(cli.exitCode(), exitCode);
        QCOMPARE(cli.paths(), QStringList {f.folder.path() + "/wallpaper-g1.png"});
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"wallpaper-g1.png"});
        QVERIFY2(cli.err.endsWith("Stopped\n"), qPrintable(cli.err));
    }

    // The command line and the window send the same listing address for
    // the same choices.
    void sameAddressAsTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("categories"); // boxes ticked in the window
        QTest::addColumn<QString>("purity");
        QTest::addColumn<QString>("resolution"); // an item, or WxH typed as custom
        QTest::addColumn<bool>("exactly");
        QTest::addColumn<QString>("ratio"); // an item, or W:H typed as custom
        QTest::newRow("the defaults") << QStringList() << "general,anime"
                                      << "clean,sketchy"
                                      << "1920x1080" << false << "All";
        QTest::newRow("hires only, clean, exactly 2560x1440")
            << QStringList {"--categories", "hires", "--purity", "clean", "--exactly", "--resolution", "2560x1440"}
            << "hires"
            << "clean"
            << "2560x1440" << true << "All";
        QTest::newRow("16:9 in any case")
            << QStringList {"--ratio", "16:9", "--categories", "Anime,General"} << "general,anime"
            << "clean,sketchy"
            << "1920x1080" << false << "16:9";
        QTest::newRow("dualwide, no purity") << QStringList {"--ratio", "DUALWIDE", "--purity", ""} << "general,anime"
                                             << ""
                                             << "1920x1080" << false << "Dualwide";
        QTest::newRow("a custom size and ratio")
            << QStringList {"--resolution", "3440x1440", "--ratio", "21:9"} << "general,anime"
            << "clean,sketchy"
            << "3440x1440" << false << "21:9";
    }

    void sameAddressAsTheWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, categories);
        QFETCH(QString, purity);
        QFETCH(QString, resolution);
        QFETCH(bool, exactly);
        QFETCH(QString, ratio);
        FormFixture f;
        f.check("cbCatGeneral")->setChecked(categories.contains("general"));
        f.check("cbCatAnime")->setChecked(categories.contains("anime"));
        f.check("cbCatHires")->setChecked(categories.contains("hires"));
        f.check("cbPurityClean")->setChecked(purity.contains("clean"));
        f.check("cbPuritySketchy")->setChecked(purity.contains("sketchy"));
        if (exactly)
            f.form->lbSwitchResClick();
        if (const int item = FilterChoices::resolutionItems().indexOf(resolution); item >= 0) {
            f.combo("cbxResolution")->setCurrentIndex(item);
        } else {
            f.dialogs.inputAnswers = resolution.split(u'x');
            f.combo("cbxResolution")->setCurrentIndex(FilterChoices::CustomResolutionItem);
            f.form->cbxResolutionChange();
        }
        if (const int item = FilterChoices::ratioItems().indexOf(ratio); item >= 0) {
            f.combo("cbxRatio")->setCurrentIndex(item);
        } else {
            f.dialogs.inputAnswers = ratio.split(u':');
            f.combo("cbxRatio")->setCurrentIndex(FilterChoices::CustomRatioItem);
            f.form->cbxRatioChange();
        }
        const QString windowUrl = BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress(f.site.host()));

        CommandLine cli(arguments
                        + QStringList {"--number", "0", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(f.site.requestedPaths("/random/").size(), 1);
        QCOMPARE("http://" + f.site.host() + f.site.requestedPaths("/random/").constFirst(), windowUrl);
    }
};

QTEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"
