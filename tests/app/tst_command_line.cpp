/*
 * Runs the real program as a child process against a demo site on this machine and checks what a
 * script would see: exit code, paths on standard output, messages on standard error, files left in
 * the folder and requests the site received. The usual path is a FormFixture for site and folder,
 * then listings and faults, then a CommandLine, then finish and the comparisons. A CommandLine
 * given arguments is running once constructed, so the site must be prepared before it; one given
 * none waits for start. Exit codes tell wrong usage (2) from a failed run (1) and from a stop by
 * signal or closed pipe (128 and the signal's number).
 */
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

#include "support/command_line.h"
#include "support/files.h"
#include "search/filter_choices.h"
#include "support/form_fixture.h"

namespace {

// A pipe whose reader has read nothing yet and which is already full, as
// behind a pager that waits on its first screen.
struct StalledPipe
{
    // Fills a small pipe to the brim, so that the next blocking write to it has to wait for a
    // reader. If the pipe cannot be made, both descriptors stay -1 and isFull answers false, which
    // a test can check before it relies on the stall.
    StalledPipe()
    {
        // Close-on-exec keeps the child from inheriting both ends as they are. The copy dup2 makes
        // on its standard output does not carry the flag, so that one stays open in the program.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
        // The write end is non-blocking just while it is filled, so that the last write is refused
        // instead of hanging the test. The old flags have to come back afterwards: they belong to
        // the open pipe, which the child's copy shares, and the program would otherwise get an
        // error where it should have to wait.
        const int flags = ::fcntl(fds[1], F_GETFL);
        ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
        // The kernel may round the pipe's size up, so one block of 4096 bytes need not fill it;
        // the loop writes until the pipe refuses.
        const QByteArray filler(4096, 'f');
        while (::write(fds[1], filler.constData(), size_t(filler.size())) > 0)
            filled += filler.size();
        ::fcntl(fds[1], F_SETFL, flags);
    }
    // Closes whichever ends are still open; -1 marks an end that was never made or that
    // readUntilClosed has closed already.
    ~StalledPipe()
    {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    // The loop in the constructor stops at a refused write, so a count above zero means that the
    // pipe took filler until no further block fitted.
    bool isFull() const { return filled > 0; }
    // Puts the write end in the place of the child's standard output. It must be called before the
    // process starts, and the pipe must stay open until then. This object keeps its own write end,
    // so the program's exit alone does not yet show the reader an end.
    void becomeStandardOutputOf(QProcess &process)
    {
        // The modifier runs in the child between fork and exec, where little may be called; it
        // takes the descriptor by value and makes a single system call.
        const int writer = fds[1];
        process.setChildProcessModifier([writer] { ::dup2(writer, STDOUT_FILENO); });
    }
    // Everything, once the program has closed its end.
    QByteArray readUntilClosed()
    {
        ::close(std::exchange(fds[1], -1));
        // The test's own write end had to go first: read reports the end when no writer is left,
        // and with that end open the loop below would never finish. The exchange leaves -1 behind,
        // so the destructor does not close the same number twice. The text returned begins with
        // the filler, so a caller compares its end.
        QByteArray all;
        char buffer[4096];
        ssize_t n;
        // read gives 0 once the program has closed its end and -1 on an error; both end the loop,
        // and what came before is kept.
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            all.append(buffer, n);
        return all;
    }
    // The read end is at 0 and the write end at 1, the order in which pipe2 fills them.
    int fds[2] = {-1, -1};
    // Bytes of filler written by the constructor; what the program prints is not counted.
    qsizetype filled = 0;
};

} // namespace

// Qt Test runs the private slots one by one and feeds a slot with the rows of the slot of the same
// name ending in _data. The pair is matched by name, so the two need not stand next to each other,
// as with newWallpapersEveryDay. Each test function makes its own fixture, and so no site or
// folder carries over from one row to the next.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // The plain case from end to end. The listing names four wallpapers and three are asked for,
    // so k4 must show up nowhere. The folder and its parent do not exist yet, and the run has to
    // make both.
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
        // Comparing the lists whole checks the order too: the paths are printed in the order of
        // the listing.
        QCOMPARE(cli.paths(), expected);
        for (const QString &id : QStringList {"k1", "k2", "k3"})
            QCOMPARE(readFile(folder + "/wallpaper-" + id + ".png"), f.site.imageBytes(id));
        // Not a terminal: one plain line per status, and the last says what
        // the run did.
        QCOMPARE(cli.err,
                 "Making list...\nDownloading 1 of 3\nDownloading 2 of 3\nComplited 3 of 3\nSaved 3 wallpapers into "
                     + folder + "\n");
    }

    // Both rows end with exit code 1 but differ in reach. A missing image costs just that image,
    // and the run goes on to e2. A missing listing ends the run before anything is saved; the
    // closing line is then empty, so the error is the last thing on standard error.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("an image is missing") << "/images/wallpaper-e1.png" << QStringList {"wallpaper-e2.png"}
                                             << "Saved 1 of 2 wallpapers into FOLDER; 1 could not be saved; the first: "
                                                "http://HOST/images/wallpaper-e1.png: HTTP/1.1 404 Not Found";
        QTest::newRow("the listing is missing")
            << "/random/" << QStringList() << "murovia-downloader: HTTP/1.1 404 Not Found.";
    }

    // Asks for two wallpapers while one address answers 404, then compares exit code, files,
    // printed paths and last line with the row.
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
        // A failed picture must not have its path printed, since a script would take that path for
        // a file that exists.
        QCOMPARE(cli.paths().size(), saved.size());
        // The demo site's address and the temporary folder are not known until the fixture exists,
        // so the rows carry the words HOST and FOLDER, which are filled in here.
        QCOMPARE(cli.lastLine(), lastLine.replace("HOST", f.site.host()).replace("FOLDER", f.folder.path()));
    }

    // A site that runs dry gives what it has; fewer than asked is a failure.
    void aSiteThatRunsDry_data()
    {
        QTest::addColumn<int>("pool");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("lastLines"); // FOLDER stands for the folder
        QTest::newRow("2 of 3") << 2 << 1
                                << "murovia-downloader: Only 2 wallpapers found for these filters.\n"
                                   "Saved 2 of 3 wallpapers into FOLDER";
        // The border case: the site has just as many wallpapers as were asked for, so running dry
        // at that point is not a failure and the exit code is 0.
        QTest::newRow("exactly 3") << 3 << 0 << "Complited 3 of 3\nSaved 3 wallpapers into FOLDER";
        // With nothing saved and an error, runLastLine gives an empty text, and the error is what
        // the output ends with.
        QTest::newRow("none") << 0 << 1 << "Making list...\nmurovia-downloader: No wallpapers found for these filters.";
    }

    // Three wallpapers are asked for in each row, while the pool sets how many the site has.
    void aSiteThatRunsDry()
    {
        QFETCH(int, pool);
        QFETCH(int, exitCode);
        QFETCH(QString, lastLines);
        FormFixture f;
        f.site.setPool(pool);
        CommandLine cli({"--number", "3", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), exitCode);
        // The pool doubles as the expected number of files, which holds because no row sets it
        // above the three asked for.
        QCOMPARE(cli.paths().size(), pool);
        QCOMPARE(f.savedFiles().size(), pool);
        // Status lines come first and differ from row to row, so just the end of the output is
        // compared.
        QVERIFY2(cli.err.endsWith(lastLines.replace("FOLDER", f.folder.path()) + "\n"), qPrintable(cli.err));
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

    // The archive the user's crontab kept in the data folder is the one
    // the timer's run, naming the state folder, starts from: what was
    // deleted does not come back.
    void anArchiveMovesToTheStateFolder()
    {
        // The old archive, in the data folder, lists 1000 and 1001; the run is told of a path in
        // the state folder where no file exists yet. It has to take over the old lines before it
        // chooses, or it would fetch those two again.
        FormFixture f;
        f.site.setPool(10);
        f.site.setListingSize(10);
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath(".local/share/murovia-downloader")));
        QVERIFY(writeFile(home.filePath(".local/share/murovia-downloader/archive"), "1000\n1001\n"));
        const QString archive = home.filePath(".local/state/murovia-downloader/archive");
        // Under the XDG rules an empty variable counts as one not set, so the program falls back
        // to the folders under the HOME given here, whatever the tester's own environment says.
        CommandLine run(
            {"--number", "2", "--folder", f.folder.path(), "--site-host", f.site.host(), "--archive", archive},
            {"HOME=" + home.path(), "XDG_STATE_HOME=", "XDG_DATA_HOME="});
        QVERIFY(run.finish());
        QVERIFY2(run.exitCode() == 0, qPrintable(run.err));
        // The demo site numbers its pool from 1000. With 1000 and 1001 known from the archive, the
        // two asked for are 1002 and 1003.
        QCOMPARE(f.savedFiles(), (QStringList {"wallpaper-1002.png", "wallpaper-1003.png"}));
        // The new archive holds the lines taken over and, after them, the two of this run, so a
        // later run needs no look at the old place.
        QCOMPARE(QString::fromUtf8(readFile(archive)).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList {"1000", "1001", "1002", "1003"}));
    }

    // No home folder: said at once, nothing made anywhere.
    void noHome()
    {
        FormFixture f;
        // HOME is set to an empty text, and no folder is given on the command line that could
        // stand in for it.
        CommandLine run({"--number", "1", "--site-host", f.site.host()}, {"HOME="});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode(), 1);
        QVERIFY2(run.err.startsWith("murovia-downloader: HOME is not set to a folder"), qPrintable(run.err));
        QVERIFY(f.site.requests().isEmpty());
    }

    // Runs the same command twice on a pool of ten in one listing. The first run takes 1000 to
    // 1002 and the second has to pass over them and still find three more. The rows differ in how
    // the known ones are recognized: by identifier in the archive, or by file name in the folder.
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
        // Forgets the first run's requests, so that the checks below count the second run's alone.
        f.site.clearRequests();
        CommandLine second(arguments);
        QVERIFY(second.finish());
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.paths().size(), 3);
        // Without the archive the folder holds 3 and 3, which is 6. With it one picture was
        // deleted in between and must stay away: 3 less 1 and 3 more is 5.
        QCOMPARE(f.savedFiles().size(), archive ? 5 : 6);
        for (const QString &name : firstFiles) {
            // The archive and the page addresses go by identifier while the folder goes by file
            // name, so the name is turned back into its identifier here.
            const QString id = DemoSite::wallpaperIdOfImage("/images/" + name);
            QVERIFY(!second.paths().contains(f.folder.filePath(name)));
            QCOMPARE(f.site.requestedPaths("/images/" + name), QStringList());
            // The archive knows the identifier from the listing, so the page need not be opened.
            // Without it the file name is learned from the page, which therefore is asked for once
            // before the wallpaper is skipped.
            QCOMPARE(f.site.requestedPaths("/wallpaper/" + id).size(), archive ? 0 : 1);
        }
        // Just the check by file name reports a skip; a wallpaper known from the archive is passed
        // over without this line.
        QCOMPARE(second.err.contains("Skipped wallpaper-1000.png: already in the folder\n"), !archive);
        const QString skipped = archive ? QString() : QStringLiteral("; 3 skipped as already in the folder");
        QCOMPARE(second.lastLine(), "Saved 3 wallpapers into " + f.folder.path() + skipped);
    }

    // A daily run that finds the folder holding all the site has is well:
    // exit 0, quiet under -q, and a last line that says what was new.
    void aDailyRunWithNothingLeft_data()
    {
        // The site has four wallpapers, numbered 1000 to 1003. The two counts say how many of them
        // are known beforehand and where, and the row then gives the wording that follows from it.
        QTest::addColumn<int>("inFolder");  // of the site's four, already there: the first ones
        QTest::addColumn<int>("inArchive"); // and then, in the archive: the last ones
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("all four there") << 4 << 0
                                        << "No new wallpapers in FOLDER: the 4 the site has for these filters were "
                                           "there already";
        QTest::newRow("two of four there") << 2 << 0
                                           << "Saved 2 new wallpapers into FOLDER; 2 were there already: all the site "
                                              "has for these filters";
        QTest::newRow("all four in the archive")
            << 0 << 4 << "No new wallpapers in FOLDER: the 4 the site has for these filters were in the archive";
        QTest::newRow("two there, two in the archive")
            << 2 << 2
            << "No new wallpapers in FOLDER: the 4 the site has for these filters were there already or in the "
               "archive";
        // The one row where the run finds all three it asked for. It gets the ordinary line,
        // although a fourth wallpaper is known.
        QTest::newRow("one in the archive, three new") << 0 << 1 << "Saved 3 wallpapers into FOLDER";
    }

    void aDailyRunWithNothingLeft()
    {
        QFETCH(int, inFolder);
        QFETCH(int, inArchive);
        QFETCH(QString, lastLine);
        FormFixture f;
        f.site.setPool(4);
        // Files in the folder are taken from the front of the pool: a count of 2 makes 1000 and
        // 1001. Their content does not matter, as skipping goes by name.
        for (int i = 0; i < inFolder; ++i)
            QVERIFY(writeFile(f.folder.filePath(QStringLiteral("wallpaper-%1.png").arg(1000 + i)), "kept"));
        QTemporaryDir state;
        QStringList arguments {"-n", "3", "--skip-existing", "-d", f.folder.path(), "--site-host", f.site.host()};
        if (inArchive > 0) {
            QByteArray archive;
            // Archive lines are taken from the back: a count of 2 gives 1002 and 1003. Folder and
            // archive therefore do not overlap as long as the two counts add up to 4 or less, as
            // they do in the rows.
            for (int i = 4 - inArchive; i < 4; ++i)
                archive += QByteArray::number(1000 + i) + '\n';
            QVERIFY(writeFile(state.filePath("archive"), archive));
            arguments += QStringList {"--archive", state.filePath("archive")};
        }
        CommandLine cli(arguments);
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.lastLine(), lastLine.replace("FOLDER", f.folder.path()));
        // A shortfall that comes from wallpapers already held must not be told as one.
        QVERIFY2(!cli.err.contains("Only ") && !cli.err.contains("No new wallpapers found"), qPrintable(cli.err));
        // The same command again, now with the first run's pictures in place as well. There is
        // nothing left to fetch in any row, and under -q that must give no output on standard
        // error and exit code 0.
        CommandLine quiet(QStringList {"-q"} + arguments);
        QVERIFY(quiet.finish());
        QCOMPARE(quiet.exitCode(), 0);
        QCOMPARE(quiet.err, QString());
    }

    // A dry run reads what a run reads and prints what it would save, under
    // the names a run would give; no image is asked for and nothing on
    // disk changes: no folder, no file, no archive, no archive line.
    void aDryRun_data()
    {
        // One row starts from nothing, to show that nothing is made; the other starts from an
        // archive and a folder with content, to show that they are read but not changed. The two
        // names of the option are covered on the way.
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("withArchive");
        QTest::newRow("--dry-run, a folder and an archive that do not exist") << "--dry-run" << false;
        QTest::newRow("--simulate, an archive and a folder that hold some") << "--simulate" << true;
    }

    // Asks for four wallpapers. Without an archive the run takes d1 to d4. With one it passes over
    // d1, which is listed, and skips d5, whose file exists, so it takes d2, d3, d4 and d6. In both
    // cases d4 is refused, which leaves three of four.
    void aDryRun()
    {
        QFETCH(QString, option);
        QFETCH(bool, withArchive);
        FormFixture f;
        f.site.queueListing({"d1", "d2", "d3", "d4", "d5", "d6"});
        // The same name twice, and a name no run writes.
        f.site.setPage("/wallpaper/d3", "<img src='/images/wallpaper-d2.png'>");
        // The refused name ends in .desktop; it counts as a picture that could not be saved and
        // makes the exit code 1.
        f.site.setPage("/wallpaper/d4", "<img src='/images/wallpaper-d4.desktop'>");
        // In the first row neither the folder nor its parent exists; the same goes for the archive
        // two lines below.
        const QString folder = f.folder.filePath(withArchive ? "kept" : "not/made");
        QTemporaryDir state;
        const QString archive = state.filePath(withArchive ? "archive" : "not/made/archive");
        if (withArchive) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(writeFile(folder + "/wallpaper-d5.png", "kept"));
            QVERIFY(writeFile(archive, "d1\n"));
        }
        CommandLine cli(
            {"-n", "4", option, "--skip-existing", "-d", folder, "--archive", archive, "--site-host", f.site.host()});
        QVERIFY(cli.finish());

        const QString images = "http://" + f.site.host() + "/images/";
        QStringList expected;
        if (!withArchive)
            expected << images + "wallpaper-d1.png\t" + folder + "/wallpaper-d1.png";
        // d3's page shows the same image as d2's. The second gets "(2)" although no file was
        // written, so a dry run has to count the names it has already given out as well as those
        // on disk. Each line holds the image's address, a tab and the path.
        expected << images + "wallpaper-d2.png\t" + folder + "/wallpaper-d2.png"
                 << images + "wallpaper-d2.png\t" + folder + "/wallpaper-d2 (2).png";
        if (withArchive)
            expected << images + "wallpaper-d6.png\t" + folder + "/wallpaper-d6.png";
        QCOMPARE(cli.paths(), expected);
        QVERIFY2(cli.err.contains("wallpaper-d4.desktop: \"wallpaper-d4.desktop\" is named as"), qPrintable(cli.err));
        QCOMPARE(cli.exitCode(), 1); // as the run would: one picture would not be saved
        const QString skipped = withArchive ? "; 1 skipped as already in the folder" : "";
        // The closing line is checked at its start and its end, because the first failure's own
        // words stand in between.
        QVERIFY2(cli.lastLine().startsWith("Would save 3 of 4 wallpapers into " + folder + skipped
                                           + "; 1 could not be saved"),
                 qPrintable(cli.lastLine()));
        QVERIFY(cli.lastLine().endsWith("; nothing was fetched or written (dry run)"));

        // No image was asked for, while the next line makes sure that the pages were really read.
        QCOMPARE(f.site.requestedPaths("/images/"), QStringList());
        QVERIFY(!f.site.requestedPaths("/wallpaper/").isEmpty());
        // The folder still holds just the file put there and the archive just its one line. d1 was
        // known by identifier, so even its page was left alone.
        if (withArchive) {
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {"wallpaper-d5.png"});
            QCOMPARE(readFile(archive), QByteArray("d1\n"));
            QCOMPARE(f.site.requestedPaths("/wallpaper/d1"), QStringList());
        } else {
            // Looks for the topmost missing folder, so that a parent made on the way would be
            // noticed too.
            QVERIFY(!QFileInfo::exists(f.folder.filePath("not")));
            QVERIFY(!QFileInfo::exists(state.filePath("not")));
        }
    }

    // What the site is asked for is the address a browser would ask for,
    // and the file is named by its last segment, escapes and all.
    void imagesAskedForAsABrowserAsks_data()
    {
        // Each row has the page's raw bytes, the path the site must receive and the file name that
        // follows from it.
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("saved");
        // The path of an address is sent as UTF-8 whatever the page's charset: the byte EE, read
        // as windows-1251, goes out as %D0%BE. The page has to be decoded by its own charset
        // before the address is encoded.
        QTest::newRow("a page in windows-1251 by its meta")
            << QByteArray("<meta charset=windows-1251><img src='/images/wallpaper-\xEE\xE1\xEE\xE8.png'>")
            << "/images/wallpaper-%D0%BE%D0%B1%D0%BE%D0%B8.png"
            << "wallpaper-%D0%BE%D0%B1%D0%BE%D0%B8.png";
        // Browsers read a backslash in an http address as a slash. In the page itself each is a
        // single backslash; the doubling belongs to the C++ literal.
        QTest::newRow("backslashes") << QByteArray("<img src='\\images\\wallpaper-bs.png'>")
                                     << "/images/wallpaper-bs.png"
                                     << "wallpaper-bs.png";
        // Escapes are passed on untouched: %41 is not turned into A, %7e not into ~, and %zz,
        // which is no valid escape, is not repaired either.
        QTest::newRow("escapes as written")
            << QByteArray("<img src='/images/%7e/%zz/wallpaper-%41.png'>") << "/images/%7e/%zz/wallpaper-%41.png"
            << "wallpaper-%41.png";
        // Unlike the path, the query is encoded in the page's charset, so here EE goes out as %EE.
        // The query stays part of the file's name.
        QTest::newRow("the query in the page's charset")
            << QByteArray("<meta charset=windows-1251><img src='/images/wallpaper-q.png?t=\xEE\xE1'>")
            << "/images/wallpaper-q.png?t=%EE%E1"
            << "wallpaper-q.png?t=%EE%E1";
    }

    // Serves one page made from the row's bytes and checks both the request for its image and the
    // name on disk.
    void imagesAskedForAsABrowserAsks()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, requested);
        QFETCH(QString, saved);
        FormFixture f;
        f.site.queueListing({"p1"});
        // The content type names no charset, so the page's own meta element is what decides.
        f.site.setPage("/wallpaper/p1", page, "text/html");
        CommandLine cli({"-n", "1", "-d", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(f.site.requestedPaths("/images/"), QStringList {requested});
        QVERIFY2(cli.exitCode() == 0, qPrintable(cli.err));
        QCOMPARE(f.savedFiles(), QStringList {saved});
    }

    // Two runs at once share the archive: each saved wallpaper is in it
    // once, whichever run saved it.
    void twoRunsShareTheArchive()
    {
        // Both programs are started before either is waited for, so that they write to the same
        // file at the same time. Their picture folders differ; the archive is all they share.
        FormFixture f;
        QTemporaryDir state;
        const QString archive = state.filePath("archive");
        CommandLine one({"--number", "20", "--folder", f.folder.filePath("one"), "--archive", archive, "--site-host",
                         f.site.host()});
        // gallery-dl's and yt-dlp's name for the same option.
        CommandLine two({"--number", "20", "--folder", f.folder.filePath("two"), "--download-archive", archive,
                         "--site-host", f.site.host()});
        QVERIFY(one.finish());
        QVERIFY(two.finish());
        QCOMPARE(one.exitCode(), 0);
        QCOMPARE(two.exitCode(), 0);
        QStringList expected;
        for (const QString &path : one.paths() + two.paths())
            expected.append(DemoSite::wallpaperIdOfImage(path));
        // The two runs mix their lines in an order nobody can foretell, so both lists are sorted
        // first. 20 from each run makes 40, and a line that was lost, doubled or torn would break
        // the comparison.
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
        // A folder takes the archive's name. Opening it for writing fails for any user, even one
        // with all rights, which taking away permissions would not ensure.
        QVERIFY(QDir(state.path()).mkdir("archive"));
        CommandLine cli({"--number", "1", "--archive", state.filePath("archive"), "--folder", f.folder.path(),
                         "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 2);
        QVERIFY2(cli.err.startsWith("murovia-downloader: --archive: Cannot use the archive " + state.filePath("archive")
                                    + ": Is a directory\n"),
                 qPrintable(cli.err));
        // The archive is tried before the run begins, so neither a request nor a file may be
        // found.
        QVERIFY(f.site.requests().isEmpty());
        QVERIFY(f.savedFiles().isEmpty());
    }

    // A run from a script loads no graphical library: the dynamic linker's
    // own account lists every library the process loaded.
    void aRunLoadsNoGraphicalLibrary()
    {
        FormFixture f;
        f.site.queueListing({"g1", "g2"});
        // LD_DEBUG=files makes the dynamic linker report to standard error which libraries it
        // handles, in between the program's own lines.
        CommandLine cli({"-n", "1", "-d", f.folder.path(), "--site-host", f.site.host()}, {"LD_DEBUG=files"});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        // Makes sure that the linker's report is there at all. Without this, the checks for absent
        // libraries below would pass on an empty output.
        QVERIFY2(cli.err.contains("libcurl.so"), "the dynamic linker's account is missing");
        // The names are matched as parts of words, so "libGL" also catches libraries whose names
        // go on after it.
        for (const char *library : {"libQt6Gui", "libQt6Widgets", "libEGL", "libGL", "libX11", "murovia-window"})
            QVERIFY2(!cli.err.contains(library), library);
    }

    // The short forms are the long ones; -v is verbose, -V the version.
    void shortForms()
    {
        FormFixture f;
        f.site.queueListing({"h1", "h2"});
        const QString folder = f.folder.filePath("short");
        CommandLine cli({"-n", "1", "-d", folder, "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.paths(), QStringList {folder + "/wallpaper-h1.png"});

        // Neither form needs a site, a number or a folder; the version goes to standard output and
        // the exit code is 0.
        for (const char *option : {"-V", "--version"}) {
            CommandLine version({option});
            QVERIFY(version.finish());
            QCOMPARE(version.exitCode(), 0);
            QCOMPARE(version.out, QStringLiteral("murovia-downloader " MUROVIA_VERSION "\n"));
        }
        CommandLine help({"-h"});
        QVERIFY(help.finish());
        QCOMPARE(help.exitCode(), 0);
        // Picks out the lines of the help that tie a short form to its long one, along with some
        // options and an exit code that have no short form.
        for (const char *line :
             {"-n, --number <N>", "-d, --folder <DIR>", "-q, --quiet", "-v, --verbose", "-V, --version", "-h, --help",
              "--wait <SECONDS>", "--limit-rate <RATE>", "141  standard output was closed"})
            QVERIFY2(help.out.contains(line), qPrintable(line));
    }

    // Quiet: the paths, and on standard error only what went wrong.
    void quiet_data()
    {
        QTest::addColumn<QString>("missing"); // an image the site does not have
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err"); // FOLDER and HOST stand for the run's own
        QTest::newRow("all saved") << "" << 0 << "";
        // A failed picture brings two lines: its error as it happens and the closing line with the
        // count. When all went well, not even the closing line is printed.
        QTest::newRow("a picture not saved")
            << "/images/wallpaper-q1.png" << 1
            << "murovia-downloader: http://HOST/images/wallpaper-q1.png: HTTP/1.1 404 Not Found.\n"
               "Saved 1 of 2 wallpapers into FOLDER; 1 could not be saved; the first: "
               "http://HOST/images/wallpaper-q1.png: HTTP/1.1 404 Not Found\n";
    }

    // Compares the whole of standard error, so a single status line that slipped through -q would
    // fail the row.
    void quiet()
    {
        QFETCH(QString, missing);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        FormFixture f;
        f.site.queueListing({"q1", "q2", "q3"});
        if (!missing.isEmpty())
            f.site.addFault(missing, DemoFault::answer(404, "Not Found"));
        CommandLine cli({"-q", "-n", "2", "-d", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), exitCode);
        // Quiet silences the messages but not the result: a path is still printed for each file
        // saved.
        QCOMPARE(cli.paths().size(), f.savedFiles().size());
        QCOMPARE(cli.err, err.replace("HOST", f.site.host()).replace("FOLDER", f.folder.path()));
    }

    // Verbose: a line for each request, retry, redirect, refusal and
    // saved file; never a cookie's value, not even in curl's own account.
    void verbose_data()
    {
        // The second row switches on curl's log category through Qt's environment variable, so
        // that its lines are checked for the cookie's value as well.
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("--verbose") << QStringList();
        QTest::newRow("and curl's own account") << QStringList {"QT_LOGGING_RULES=murovia.net.curl.debug=true"};
    }

    // Builds one run in which each kind of line has to turn up: the listing sets a cookie, v1's
    // page is busy once, v2's image is moved, and v3's image turns out to be a text page. The last
    // one is not saved, hence exit code 1 with two files.
    void verbose()
    {
        QFETCH(QStringList, extra);
        FormFixture f;
        f.site.queueListing({"v1", "v2", "v3", "v4"});
        DemoFault cookie;
        cookie.setCookie = "session=s3cr3t-value; Path=/";
        f.site.addFault("/random/", cookie, 1);
        // The site refuses v1's page once with a wait of 1 second and then gives it, so the run
        // must report the wait and go on.
        f.site.addFault("/wallpaper/v1", DemoFault::answer(503, "Service Unavailable", "1"), 1);
        DemoFault moved;
        moved.redirectTo = "/images/wallpaper-v2b.png";
        // The file keeps the name from the page's address, wallpaper-v2.png, although the bytes
        // come from the address it was redirected to.
        f.site.addFault("/images/wallpaper-v2.png", moved);
        f.site.setPage("/images/wallpaper-v3.png", "<html><body>Not here</body></html>", "text/html");
        CommandLine cli({"-v", "-n", "3", "-d", f.folder.path(), "--site-host", f.site.host()}, extra);
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 1);
        const QString site = "http://" + f.site.host();
        // Each pattern is anchored at both ends and has to match a whole line. Byte counts and
        // times differ between runs, so they are matched as any digits, and the site's address is
        // escaped because its dots would match any character.
        const QRegularExpression expected[] = {
            QRegularExpression("^murovia.net: GET " + QRegularExpression::escape(site)
                               + "/random/[^ ]*: HTTP/1.1 200 OK, [0-9]+ bytes, [0-9]+ ms$"),
            QRegularExpression("^murovia.search: " + QRegularExpression::escape(site)
                               + "/random/[^ ]*: 4 identifiers, 4 new, 4 in the list$"),
            QRegularExpression("^murovia.net: GET " + QRegularExpression::escape(site)
                               + "/wallpaper/v1: HTTP/1.1 503 Service Unavailable; asking again in 1 s$"),
            QRegularExpression("^murovia.net: GET " + QRegularExpression::escape(site)
                               + "/images/wallpaper-v2.png: HTTP/1.1 302 Found, redirected to "
                               + QRegularExpression::escape(site) + "/images/wallpaper-v2b.png$"),
            QRegularExpression("^murovia.download: saved " + QRegularExpression::escape(f.folder.path())
                               + "/wallpaper-v2.png, [0-9]+ bytes, on disk for good$"),
            QRegularExpression("^murovia.download: not saved " + QRegularExpression::escape(site)
                               + "/images/wallpaper-v3.png: 127.0.0.1 answered with a text page, not an image$"),
            QRegularExpression("^murovia.run: the run ends: 3 asked, 3 pages, 1 without a wallpaper, 0 skipped, 2 "
                               "files$"),
        };
        const QStringList lines = cli.err.split(u'\n');
        // Looks for at least one line per pattern; their order and the lines in between are left
        // open.
        for (const QRegularExpression &line : expected)
            QVERIFY2(!lines.filter(line).isEmpty(), qPrintable(line.pattern() + "\n" + cli.err));
        QVERIFY2(!cli.err.contains("s3cr3t"), qPrintable(cli.err));
        // curl's own lines must be absent under plain -v and present when its category is switched
        // on.
        QCOMPARE(cli.err.contains("murovia.net.curl: "), !extra.isEmpty());
        // This proves that the cookie was sent and that its value was replaced in the log; the
        // check for the missing value alone would also pass if no cookie had been sent.
        if (!extra.isEmpty())
            QVERIFY2(cli.err.contains("murovia.net.curl: > Cookie: session=…"), qPrintable(cli.err));
        // Without it, nothing of that.
        FormFixture plain;
        // A run without -v must not print the name of any log category.
        CommandLine quiet({"-n", "1", "-d", plain.folder.path(), "--site-host", plain.site.host()});
        QVERIFY(quiet.finish());
        QVERIFY2(!quiet.err.contains("murovia."), qPrintable(quiet.err));
    }

    // What a site says never reaches the terminal raw, and no address
    // shows the password it carries: not quiet, not verbose, not in
    // curl's own account.
    void whatASiteSaysIsShownSafely_data()
    {
        // The rows go from the quietest output to the fullest, as an address or an answer can
        // reach standard error by a different way in each.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("-q") << QStringList {"-q"} << QStringList();
        QTest::newRow("plain") << QStringList() << QStringList();
        QTest::newRow("-v") << QStringList {"-v"} << QStringList();
        QTest::newRow("-v and curl's account")
            << QStringList {"-v"} << QStringList {"QT_LOGGING_RULES=murovia.net.curl.debug=true"};
    }

    // Sends hostile text down two ways. s1's page names an image address with a user and a
    // password, and the answer carries terminal controls. s2's image is redirected to such an
    // address, which answers with another control. Both pictures fail, and their errors have to be
    // shown without either.
    void whatASiteSaysIsShownSafely()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, extra);
        FormFixture f;
        f.site.queueListing({"s1", "s2", "s3"});
        const QByteArray secret = "http://someone:hunter2@" + f.site.host().toLatin1();
        f.site.setPage("/wallpaper/s1", "<img src='" + secret + "/images/wallpaper-s1.png'>");
        // Printed raw, this reason would set the terminal's title and clear its screen.
        f.site.addFault("/images/wallpaper-s1.png", DemoFault::answer(404, "Not Found\x1b]0;owned\x07\x1b[2J"));
        DemoFault moved;
        moved.redirectTo = secret + "/images/wallpaper-s2b.png";
        f.site.addFault("/images/wallpaper-s2.png", moved);
        // The literal is in two pieces because a hexadecimal escape in C++ takes in all the
        // hexadecimal digits that follow; in one piece, the 3 and the 1 would belong to the
        // escape.
        f.site.addFault("/images/wallpaper-s2b.png",
                        DemoFault::answer(410,
                                          "Gone\x9b"
                                          "31m"));
        CommandLine cli(arguments + QStringList {"-n", "2", "-d", f.folder.path(), "--site-host", f.site.host()},
                        extra);
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 1);
        // The site did get the credentials: they are the address's.
        QVERIFY(!f.site.requests().isEmpty());
        QVERIFY2(!cli.err.contains("hunter2") && !cli.err.contains("someone"), qPrintable(cli.err));
        // Escape and bell are the controls in the first answer. 9B is the single character that
        // some terminals take for escape and bracket together, so filtering out 1B alone would not
        // do.
        QVERIFY2(!cli.err.contains(QChar(0x1b)) && !cli.err.contains(QChar(0x07)) && !cli.err.contains(QChar(0x9b)),
                 qPrintable(cli.err));
        // The address is shown without the user and password, and each control as its code spelled
        // out in visible characters, so the reader still learns what the site sent.
        QVERIFY2(cli.err.contains("http://" + f.site.host()
                                  + "/images/wallpaper-s1.png: HTTP/1.1 404 Not Found"
                                    "\\x1b]0;owned\\x07\\x1b[2J"),
                 qPrintable(cli.err));
    }

    // --wait spaces the starts of requests, as the site sees them.
    void waitBetweenRequests()
    {
        FormFixture f;
        f.site.queueListing({"w1", "w2", "w3"});
        // 0.2 seconds is 200 ms between the starts of two requests, whatever their kind: listing,
        // page or image.
        CommandLine cli({"-n", "2", "--wait", "0.2", "-d", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        const QList<DemoRequest> requests = f.site.requests();
        QCOMPARE(requests.size(), 5); // the listing, two pages, two images
        // The first request pays for the connection, the next do not: a few
        // ms less may reach the site, never more.
        for (int i = 1; i < requests.size(); ++i) {
            // Measured by the site's clock at arrival, so the limit is 195 ms and not 200, which
            // leaves 5 ms for differences on the way. Five requests give four gaps.
            const qint64 gap = requests.at(i).receivedMs - requests.at(i - 1).receivedMs;
            QVERIFY2(gap >= 195, qPrintable(QStringLiteral("%1 ms before %2").arg(gap).arg(requests.at(i).path)));
        }
    }

    // A reader that goes away ends the run as Stop does: 141, as shells
    // expect of a pipeline's writer, with nothing half-written.
    void aClosedPipe()
    {
        // The reader takes one line and leaves. p2 is slow, so the reader is gone when its path is
        // printed, and that failed write stops the run. The picture itself was saved before its
        // path went out, so it stays and counts, while p3 is cut off.
        FormFixture f;
        f.site.queueListing({"p1", "p2", "p3", "p4"});
        DemoFault slow;
        slow.delayMs = 500; // the reader is gone by then
        f.site.addFault("/images/wallpaper-p2.png", slow);
        f.site.addFault("/images/wallpaper-p3.png", DemoFault::silence()); // cut off by the stop
        QProcess head;
        // The command line is left empty so that the program does not start yet: the pipe to the
        // reader has to be arranged beforehand.
        CommandLine cli({}, {}, [&head](QProcess &process) { process.setStandardOutputProcess(&head); });
        cli.start({"-n", "3", "-d", f.folder.path(), "--site-host", f.site.host()});
        head.start("head", {"-n", "1"}); // after the writer, which makes the pipe
        QVERIFY(cli.finish());
        // waitForFinished answers false for a process that has ended already, so the state is
        // asked first.
        QVERIFY(head.state() == QProcess::NotRunning || head.waitForFinished(5000));
        // 141 is 128 and 13, the number of SIGPIPE.
        QCOMPARE(cli.exitCode(), 141);
        QCOMPARE(QString::fromLocal8Bit(head.readAllStandardOutput()), f.folder.path() + "/wallpaper-p1.png\n");
        // Hidden files are listed too, so that a temporary file left over from p3 would be
        // noticed.
        const QStringList files = QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QVERIFY2(files == QStringList({"wallpaper-p1.png", "wallpaper-p2.png"}), qPrintable(files.join(' ')));
        QCOMPARE(readFile(f.folder.filePath("wallpaper-p2.png")), f.site.imageBytes("p2"));
        QVERIFY2(cli.err.endsWith("Stopped\nStopped after 2 of 3 wallpapers\n"), qPrintable(cli.err));
    }

    // A reader that reads nothing (a pager left on its first screen) never
    // holds the program: a signal still ends it at once.
    void aStalledReaderCannotHoldASignal()
    {
        // The pipe is declared before the command line, so it is still open when the program is
        // started and is closed after the program's object is gone.
        StalledPipe pipe;
        // Without a full pipe the test would pass for the wrong reason, as the program's output
        // would simply go through.
        QVERIFY(pipe.isFull());
        FormFixture f;
        f.site.queueListing({"r1", "r2", "r3"});
        f.site.addFault("/images/wallpaper-r2.png", DemoFault::silence());
        CommandLine cli({}, {}, [&pipe](QProcess &process) { pipe.becomeStandardOutputOf(process); });
        cli.start({"-n", "2", "-d", f.folder.path(), "--site-host", f.site.host()});
        // Waits until the second image has been asked for. That one never answers, so the run is
        // sure to be under way when the signal comes.
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths("/images/wallpaper-r2.png").isEmpty(), 20000);
        // The first picture's path is waiting for the reader by now.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f.folder.filePath("wallpaper-r1.png")), 20000);
        ::kill(pid_t(cli.process.processId()), SIGTERM);
        // The limit is short on purpose: a program that waited for its output to drain would still
        // be there after 5 seconds.
        QVERIFY(cli.finish(5000));
        // 143 is 128 and 15, the number of SIGTERM. The picture saved before the signal stays, and
        // nothing of the second is left.
        QCOMPARE(cli.exitCode(), 143);
        QCOMPARE(readFile(f.folder.filePath("wallpaper-r1.png")), f.site.imageBytes("r1"));
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"wallpaper-r1.png"});
    }

    // At a normal end the program waits for a slow reader: nothing it
    // printed is lost.
    void aSlowReaderGetsEveryLine()
    {
        // The counterpart to the signal: the same full pipe, but a run that ends by itself and
        // therefore has to wait until its output is taken.
        StalledPipe pipe;
        FormFixture f;
        f.site.queueListing({"w1", "w2", "w3"});
        CommandLine cli({}, {}, [&pipe](QProcess &process) { pipe.becomeStandardOutputOf(process); });
        cli.start({"-n", "2", "-d", f.folder.path(), "--site-host", f.site.host()});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f.folder.filePath("wallpaper-w2.png")), 20000);
        // Both pictures are on disk, yet the program must still be there, since its paths do not
        // fit into the full pipe.
        QCOMPARE(cli.process.state(), QProcess::Running); // its last line is not out yet
        // The reading has to come before finish: the program cannot end until the pipe is emptied,
        // so the other order would wait in vain.
        const QByteArray read = pipe.readUntilClosed();
        QVERIFY(cli.finish(10000));
        QCOMPARE(cli.exitCode(), 0);
        // The filler comes first in what was read, so the comparison is made at the end. The
        // message shows just the last 200 bytes for the same reason.
        QVERIFY2(read.endsWith(QFile::encodeName(f.folder.filePath("wallpaper-w1.png")) + "\n"
                               + QFile::encodeName(f.folder.filePath("wallpaper-w2.png")) + "\n"),
                 read.right(200).constData());
    }

    // An output that fails (a full disk) is an error with the system's words.
    void aFullOutput()
    {
        // /dev/full refuses each write with the error of a full disk. Unlike a reader that went
        // away, this is a failure and gives exit code 1. The first picture is on disk before its
        // path fails to print, so the closing line counts one of two.
        FormFixture f;
        f.site.queueListing({"o1", "o2", "o3"});
        DemoFault slow;
        slow.delayMs = 500; // on its way when the output fails
        f.site.addFault("/images/wallpaper-o2.png", slow);
        CommandLine cli({}, {}, [](QProcess &process) { process.setStandardOutputFile("/dev/full"); });
        cli.start({"-n", "2", "-d", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY2(cli.err.contains("murovia-downloader: Cannot write to standard output: No space left on device\n"),
                 qPrintable(cli.err));
        QVERIFY2(cli.err.endsWith("Stopped after 1 of 2 wallpapers\n"), qPrintable(cli.err));
    }

    // A folder whose new names cannot be made durable keeps none of them:
    // what the run reports as not saved is not there.
    // A disk that cannot make a file's data or its name durable: no
    // picture is reported saved, and none stays under its name.
    void aDiskThatCannotSync_data()
    {
        QTest::addColumn<QString>("preload");
        QTest::addColumn<QString>("error"); // FOLDER stands for the folder
        // The preloaded libraries are built with the tests and named by macros. One makes fsync
        // fail for folders, the other makes fdatasync fail for regular files; what they do not
        // fail they pass on to the system. The error names the folder or the file accordingly.
        QTest::newRow("the folder") << FAILING_FOLDER_SYNC << "Cannot sync FOLDER: Input/output error";
        QTest::newRow("the files' data") << FAILING_FILE_SYNC
                                         << "Cannot sync FOLDER/wallpaper-y1.png: Input/output error";
    }

    // LD_PRELOAD puts the failing function before the C library's, so the unchanged program meets
    // a disk error that could hardly be had otherwise.
    void aDiskThatCannotSync()
    {
        QFETCH(QString, preload);
        QFETCH(QString, error);
        FormFixture f;
        f.site.queueListing({"y1", "y2", "y3"});
        CommandLine cli({"-n", "2", "-d", f.folder.path(), "--site-host", f.site.host()}, {"LD_PRELOAD=" + preload});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 1);
        // A picture whose data or name may be lost must not be announced, so no path is printed
        // for either of the two.
        QCOMPARE(cli.paths(), QStringList());
        // Hidden files are included, so neither a finished name nor a temporary file may remain
        // after the failure.
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY2(cli.err.contains(error.replace("FOLDER", f.folder.path())), qPrintable(cli.err));
        QVERIFY2(
            cli.lastLine().startsWith("Saved 0 of 2 wallpapers into " + f.folder.path() + "; 2 could not be saved"),
            qPrintable(cli.err));
    }

    // The settings file names the site and the run's defaults; the
    // command line beats the environment, which beats the user's file,
    // which beats the system's.
    void theSettingsFile_data()
    {
        // Each row spreads its settings over the places they can come from and names a piece of
        // the listing address that shows which one won.
        QTest::addColumn<QString>("userFile"); // SITE: the demo site, DOWN: a site that is not there
        QTest::addColumn<QString>("systemFile");
        QTest::addColumn<QString>("environment"); // MUROVIA_SITE_HOST
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("listingHas"); // in the listing address asked for
        // The address carries the ratio as a number with two decimals, cut and not rounded: 16:9
        // is 1.77, 4:3 is 1.33 and 21:9 is 2.33. "all" is 0.
        QTest::newRow("the user's file names the site") << "# mine\nsite-host = SITE\nratio = 16:9\n"
                                                        << ""
                                                        << "" << QStringList() << "/1.77/";
        QTest::newRow("a folder in the home folder") << "site-host = SITE\nfolder = ~/from-settings\n"
                                                     << ""
                                                     << "" << QStringList {"HOME-FOLDER"} << "/random/";
        QTest::newRow("the system's file, for every user") << ""
                                                           << "site-host = SITE\nexactly\n"
                                                           << "" << QStringList() << "/eqeq/";
        QTest::newRow("the user's file beats the system's") << "site-host = SITE\n"
                                                            << "site-host = DOWN\nratio = 4:3\n"
                                                            << "" << QStringList() << "/1.33/";
        // The loser names a site that is not there, so a listing request reaching the demo site
        // already proves the order.
        QTest::newRow("the environment beats the files") << "site-host = DOWN\n"
                                                         << ""
                                                         << "SITE" << QStringList() << "/random/";
        // File and environment both name the dead site and the file a ratio too; the 0 in the
        // address shows that the command line's "all" replaced it.
        QTest::newRow("the command line beats them all")
            << "site-host = DOWN\nratio = 4:3\n"
            << ""
            << "DOWN" << QStringList {"--site-host", "SITE", "--ratio", "all"} << "/1920x1080/0/";
        QTest::newRow("--config reads another file instead") << "site-host = DOWN\n"
                                                             << ""
                                                             << "" << QStringList {"--config", "OTHER"} << "/2.33/";
    }

    // Builds a user's, a system's and a third settings file in one temporary folder, points the
    // program there through the environment and reads the outcome from the first listing request.
    void theSettingsFile()
    {
        QFETCH(QString, userFile);
        QFETCH(QString, systemFile);
        QFETCH(QString, environment);
        QFETCH(QStringList, arguments);
        QFETCH(QString, listingHas);
        FormFixture f;
        QTemporaryDir settings;
        const QString down = QStringLiteral("127.0.0.1:1");
        // The text is taken by value because replace changes it in place.
        auto fill = [&](QString text) { return text.replace("SITE", f.site.host()).replace("DOWN", down).toUtf8(); };
        QVERIFY(QDir().mkpath(settings.filePath("user/murovia-downloader")));
        QVERIFY(QDir().mkpath(settings.filePath("system/murovia-downloader")));
        if (!userFile.isEmpty())
            QVERIFY(writeFile(settings.filePath("user/murovia-downloader/murovia-downloader.conf"), fill(userFile)));
        if (!systemFile.isEmpty())
            QVERIFY(
                writeFile(settings.filePath("system/murovia-downloader/murovia-downloader.conf"), fill(systemFile)));
        // Written in each row but read just where --config names it, so its ratio must not show up
        // in the others.
        QVERIFY(writeFile(settings.filePath("other.conf"), fill("site-host = SITE\nratio = 21:9\n")));
        // HOME-FOLDER is a mark for this test and not an argument of the program. It is taken out
        // here, and its row then gets no -d, which would override the folder from the settings
        // file.
        const bool homeFolder = arguments.removeAll("HOME-FOLDER") > 0;
        for (QString &argument : arguments)
            argument =
                QString(argument).replace("SITE", f.site.host()).replace("OTHER", settings.filePath("other.conf"));
        // The first system folder does not exist, so the program has to go on to the second in the
        // list. HOME points into the temporary folder, which keeps the tester's own settings out
        // and gives "~" a known meaning.
        QStringList extra {"XDG_CONFIG_HOME=" + settings.filePath("user"), "HOME=" + settings.path(),
                           "XDG_CONFIG_DIRS=" + settings.filePath("nowhere") + ":" + settings.filePath("system")};
        if (!environment.isEmpty())
            extra.append("MUROVIA_SITE_HOST=" + fill(environment));
        f.site.queueListing({"c1", "c2"});
        if (!homeFolder)
            arguments += QStringList {"-d", f.folder.path()};
        CommandLine cli(arguments + QStringList {"-n", "1"}, extra);
        QVERIFY(cli.finish());
        QVERIFY2(cli.exitCode() == 0, qPrintable(cli.err));
        // The "~" of the settings file has to come out as the HOME given above.
        if (homeFolder)
            QCOMPARE(cli.paths(), QStringList {settings.filePath("from-settings/wallpaper-c1.png")});
        const QStringList listings = f.site.requestedPaths("/random/");
        QVERIFY(!listings.isEmpty());
        QVERIFY2(listings.first().contains(listingHas), qPrintable(listings.first()));
    }

    // Help and the version never wait for a settings file: a FIFO in its
    // place is not even opened.
    void helpReadsNoFile_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--help") << "--help";
        QTest::newRow("--version") << "--version";
    }

    void helpReadsNoFile()
    {
        QFETCH(QString, option);
        QTemporaryDir config;
        QVERIFY(QDir().mkpath(config.filePath("murovia-downloader")));
        // Opening a FIFO for reading waits until somebody opens it for writing, which nobody does
        // here. A program that opened it would hang, and finish would run into its limit.
        QVERIFY(
            ::mkfifo(QFile::encodeName(config.filePath("murovia-downloader/murovia-downloader.conf")).constData(), 0600)
            == 0);
        CommandLine cli({option}, {"XDG_CONFIG_HOME=" + config.path()});
        QVERIFY(cli.finish(10000));
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY(!cli.out.isEmpty());
        // A run reads it, and refuses it at once.
        CommandLine run({"-n", "1"}, {"XDG_CONFIG_HOME=" + config.path()});
        // The run does need its settings, so it must look at the file's kind before it opens it;
        // exit code 2 marks it as wrong usage.
        QVERIFY(run.finish(10000));
        QCOMPARE(run.exitCode(), 2);
        QVERIFY2(run.err.contains("is not a regular file"), qPrintable(run.err));
    }

    // Paths in the settings file as people write them: quoted, with a
    // comment, with variables, relative to the home folder; a setting's
    // other name works as the command line's does.
    void pathsInTheSettingsFile_data()
    {
        // Each row gives the lines as the user would write them and the place, relative to the
        // home folder, where the picture has to end up.
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("saved");   // the picture, under the home folder
        QTest::addColumn<QString>("archive"); // the archive written, under the home folder; empty: none
        QTest::newRow("in double quotes") << "folder = \"~/My Walls\"\n"
                                          << "My Walls/wallpaper-c1.png"
                                          << "";
        QTest::newRow("in single quotes") << "folder = '~/My Walls'\n"
                                          << "My Walls/wallpaper-c1.png"
                                          << "";
        // The comment and the blanks before it are not part of the folder's name.
        QTest::newRow("a comment after it") << "folder = ~/Walls2   # my folder\n"
                                            << "Walls2/wallpaper-c1.png"
                                            << "";
        QTest::newRow("$HOME") << "folder = $HOME/Walls3\n"
                               << "Walls3/wallpaper-c1.png"
                               << "";
        QTest::newRow("${HOME}") << "folder = ${HOME}/W4\n"
                                 << "W4/wallpaper-c1.png"
                                 << "";
        QTest::newRow("relative: from the home folder") << "folder = Rel/Dir\n"
                                                        << "Rel/Dir/wallpaper-c1.png"
                                                        << "";
        QTest::newRow("the archive by its other name") << "folder = ~/W5\ndownload-archive = ~/seen.txt\n"
                                                       << "W5/wallpaper-c1.png"
                                                       << "seen.txt";
    }

    // Puts the row's lines after the site's in the user's file, runs the program from another
    // folder and looks for the picture under the home folder.
    void pathsInTheSettingsFile()
    {
        QFETCH(QString, lines);
        QFETCH(QString, saved);
        QFETCH(QString, archive);
        FormFixture f;
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath(".config/murovia-downloader")));
        QVERIFY(writeFile(home.filePath(".config/murovia-downloader/murovia-downloader.conf"),
                          ("site-host = " + f.site.host() + "\n" + lines).toUtf8()));
        f.site.queueListing({"c1", "c2"});
        // Started in another folder than the home folder.
        CommandLine cli({"-n", "1"}, {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.filePath(".config")},
                        [&f](QProcess &process) { process.setWorkingDirectory(f.folder.path()); });
        QVERIFY(cli.finish());
        QVERIFY2(cli.exitCode() == 0, qPrintable(cli.err));
        QCOMPARE(cli.paths(), QStringList {home.filePath(saved)});
        QVERIFY(QFile::exists(home.filePath(saved)));
        // Had "~", "$HOME" or a relative path been taken literally, a folder of that name would
        // have appeared where the program was started.
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // The archive holds the wallpaper's identifier, c1, and not the name of its file.
        if (!archive.isEmpty())
            QCOMPARE(readFile(home.filePath(archive)), QByteArray("c1\n"));
    }

    // What is wrong in a settings file is said with the file, the line and
    // the key, before any request: exit 2. Without any site, the run says
    // how to name one.
    void settingsThatCannotBeUsed_data()
    {
        // The messages are beginnings: the test compares as far as a row goes, so a row may leave
        // out a long list of choices. The line number counts from 1.
        QTest::addColumn<QString>("file"); // the user's; empty: none
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message"); // FILE stands for the user's file
        QTest::newRow("an unknown key") << "site-host = SITE\ncolour = blue\n"
                                        << QStringList() << "murovia-downloader: FILE:2: no such setting 'colour'\n";
        // Keys are matched exactly. Capitals, an underscore or a wrong letter are refused with a
        // hint at the key that was probably meant, not quietly accepted.
        QTest::newRow("a key in capitals")
            << "Site-Host = SITE\n"
            << QStringList() << "murovia-downloader: FILE:1: no such setting 'Site-Host'; did you mean 'site-host'?";
        QTest::newRow("a key with an underscore")
            << "site_host = SITE\n"
            << QStringList() << "murovia-downloader: FILE:1: no such setting 'site_host'; did you mean 'site-host'?";
        QTest::newRow("a key a letter off")
            << "site-host = SITE\nfoler = ~/x\n"
            << QStringList() << "murovia-downloader: FILE:2: no such setting 'foler'; did you mean 'folder'?";
        QTest::newRow("a variable that is not set")
            << "site-host = SITE\nfolder = ${MUROVIA_NO_SUCH_VARIABLE}/x\n"
            << QStringList()
            << "murovia-downloader: FILE:2: folder: $MUROVIA_NO_SUCH_VARIABLE is not set in the environment";
        QTest::newRow("a value not UTF-8") << "site-host = SITE\nfolder = ~/caf%E9\n"
                                           << QStringList() << "murovia-downloader: FILE:2: the line is not UTF-8 text";
        // The value holds a real escape character; the message must show it spelled out.
        QTest::newRow("a control in a value")
            << "site-host = SITE\nratio = \x1b[31m\n"
            << QStringList() << "murovia-downloader: FILE:2: ratio: \"\\x1b[31m\" is not one of";
        // The faulty value is reported ahead of the missing site.
        QTest::newRow("a bad value while no site is set")
            << "" << QStringList {"--ratio", "17:"} << "murovia-downloader: --ratio: \"17:\" is not one of";
        QTest::newRow("a bad value") << "ratio = 16:0\nsite-host = SITE\n"
                                     << QStringList() << "murovia-downloader: FILE:1: ratio: \"16:0\" is not one of";
        // No site is named here either, and again the faulty value is what gets reported.
        QTest::newRow("a switch that is neither") << "exactly = maybe\n"
                                                  << QStringList()
                                                  << "murovia-downloader: FILE:1: exactly: \"maybe\" is neither true "
                                                     "nor false";
        QTest::newRow("a dry run, which is the command line's only") << "site-host = SITE\ndry-run = true\n"
                                                                     << QStringList()
                                                                     << "murovia-downloader: FILE:2: no such setting "
                                                                        "'dry-run'";
        QTest::newRow("no line of key = value") << "site-host: SITE\n"
                                                << QStringList() << "murovia-downloader: FILE:1: \"site-host: ";
        QTest::newRow("a file that is not there") << "" << QStringList {"--config", "/nonexistent/murovia.conf"}
                                                  << "murovia-downloader: Cannot read the settings file "
                                                     "/nonexistent/murovia.conf";
        QTest::newRow("no site anywhere")
            << "" << QStringList() << "murovia-downloader: No wallpaper site is set. Name one with --site-host";
        QTest::newRow("no site once the file is not read")
            << "site-host = SITE\n"
            << QStringList {"--no-config"} << "murovia-downloader: No wallpaper site is set.";
    }

    // Writes the row's file, if it has one, and expects exit code 2 with the row's message as the
    // very first thing on standard error.
    void settingsThatCannotBeUsed()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        FormFixture f;
        QTemporaryDir settings;
        const QString path = settings.filePath("murovia-downloader/murovia-downloader.conf");
        QVERIFY(QDir().mkpath(settings.filePath("murovia-downloader")));
        // "%E9" stands for that byte: the file is written as Latin-1.
        if (!file.isEmpty())
            QVERIFY(writeFile(path, file.replace("SITE", f.site.host()).replace("%E9", QChar(0xE9)).toLatin1()));
        // Number and folder are given and valid, so the fault has to lie in the file or in the
        // row's own arguments.
        CommandLine cli(arguments + QStringList {"-n", "1", "-d", f.folder.path()},
                        {"XDG_CONFIG_HOME=" + settings.path()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 2);
        QVERIFY2(cli.err.startsWith(message.replace("FILE", path)), qPrintable(cli.err));
        QVERIFY(f.site.requests().isEmpty());
    }

    // Run by systemd, whose journal reads standard error, error lines carry
    // the error priority; the others, and any other stream, carry none.
    void errorLinesInTheJournal_data()
    {
        // The rows differ in whether the variable names the stream the program really writes its
        // errors to. The variable may be inherited from a service while standard error goes
        // elsewhere, so its being set is not enough.
        QTest::addColumn<bool>("journal");
        QTest::newRow("standard error is the journal's") << true;
        QTest::newRow("another stream named") << false;
    }

    // A plain file plays the journal's stream: JOURNAL_STREAM carries the file's device and inode,
    // and the program's standard error is sent to that file.
    void errorLinesInTheJournal()
    {
        QFETCH(bool, journal);
        FormFixture f;
        f.site.queueListing({"j1", "j2", "j3"});
        f.site.addFault("/images/wallpaper-j1.png", DemoFault::answer(404, "Not Found"));
        // As systemd names the stream it hands a service: "DEVICE:INODE".
        QTemporaryDir logs;
        const QString log = logs.filePath("stderr");
        // The file has to exist before the run, because its inode goes into the environment.
        // Starting the process empties the file but keeps the inode.
        QVERIFY(writeFile(log, ""));
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(log).constData(), &st) == 0);
        // For the second row the inode is one too high, so the variable names a stream that is not
        // the program's.
        const QString named =
            QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino) + (journal ? 0 : 1));
        CommandLine cli({}, {"JOURNAL_STREAM=" + named},
                        [&log](QProcess &process) { process.setStandardErrorFile(log); });
        cli.start({"-n", "2", "-d", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 1);
        // Standard error went to the file and not to the helper, so its text is put where lastLine
        // looks for it.
        cli.err = QString::fromLocal8Bit(readFile(log));
        const QString error = "murovia-downloader: http://" + f.site.host() + "/images/wallpaper-j1.png: HTTP/1.1 404";
        // "<3>" is the syslog number for an error, which the journal takes from the start of a
        // line; hence the line break before it.
        QVERIFY2(cli.err.contains((journal ? "\n<3>" : "\n") + error), qPrintable(cli.err));
        QCOMPARE(cli.err.contains("<3>"), journal);
        // The closing line is no error line and starts without a priority even when the journal
        // reads it.
        QVERIFY2(cli.lastLine().startsWith("Saved 1 of 2 wallpapers"), qPrintable(cli.err));
    }

    // A busy site is waited for, and the wait shows on standard error.
    void aBusySiteIsWaitedFor()
    {
        FormFixture f;
        // The listing answers 429 once and asks for 1 second of patience; the second request is
        // served as usual.
        f.site.addFault("/random/", DemoFault::answer(429, "Too Many Requests", "1"), 1);
        CommandLine cli({"--number", "1", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.paths().size(), 1);
        // The lines in between are left open. The closing line uses the singular, as one wallpaper
        // was saved.
        QVERIFY2(cli.err.startsWith("Making list...\nWaiting 1 s: the site is busy\n")
                     && cli.err.endsWith("\nComplited 1 of 1\nSaved 1 wallpaper into " + f.folder.path() + "\n"),
                 qPrintable(cli.err));
    }

    void usageErrors_data()
    {
        // A row gives the arguments and the beginning of the message after the program's name. The
        // checks for a value's form and for options that do not go together stand side by side
        // here, as both must end the same way.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a number") << QStringList {"--number", "some"}
                                      << "--number: \"some\" is not a number of pictures";
        QTest::newRow("each monitor with a number")
            << QStringList {"--each-monitor", "-n", "3"}
            << "--each-monitor downloads one wallpaper for each monitor; leave out --number.";
        QTest::newRow("each monitor with a ratio")
            << QStringList {"--each-monitor", "--ratio", "16:9"}
            << "--each-monitor takes each monitor's own resolution and ratio; leave out --ratio.";
        QTest::newRow("a negative number")
            << QStringList {"--number", "-2"} << "--number: \"-2\" is not a number of pictures";
        // 2147483647 is the largest value of a 32-bit int; a number above it is refused and not
        // cut down to fit.
        QTest::newRow("a number past the largest")
            << QStringList {"--number", "100000000000"}
            << "--number: \"100000000000\" is not a number of pictures (0 to 2147483647)";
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
        // A custom ratio is whole numbers of 1 or more, as the window's boxes take.
        const QString ratioForm = "\" is not one of All, 4:3, 5:4, 16:9, 16:10, Netbook, Dual, Dualwide, Portrait, or "
                                  "W:H of whole numbers 1 or more, such as 21:9\n";
        // Each is wrong in its own way: a zero on one side, a fraction, letters, three parts, or
        // nothing before the colon.
        for (const QString ratio : {"3:0", "0:9", "16:0", "1.5:1", "a:b", "16:9:1", ":9"})
            QTest::newRow(qPrintable("a ratio of " + ratio))
                << QStringList {"--number", "1", "--ratio", ratio} << "--ratio: \"" + ratio + ratioForm;
        QTest::newRow("a wait that is no number")
            << QStringList {"--number", "1", "--wait", "soon"}
            << "--wait: \"soon\" is not a number of seconds from 0 to 3600, such as 0.5";
        QTest::newRow("a negative wait") << QStringList {"--number", "1", "--wait", "-1"}
                                         << "--wait: \"-1\" is not a number of seconds";
        QTest::newRow("a wait of more than an hour")
            << QStringList {"--number", "1", "--wait", "3601"} << "--wait: \"3601\" is not a number of seconds";
        QTest::newRow("a rate of another unit") << QStringList {"--number", "1", "--limit-rate", "5X"}
                                                << "--limit-rate: \"5X\" is not a rate in bytes a second, such as "
                                                   "500K or 2M";
        QTest::newRow("a rate of nothing")
            << QStringList {"--number", "1", "--limit-rate", "0"} << "--limit-rate: \"0\" is not a rate";
        // 0 and 9 lie just outside the range of 1 to 8; the others are not plain whole numbers,
        // and a plus sign counts as wrong too.
        for (const QString k : {"0", "9", "two", "1.5", "+3"})
            QTest::newRow(qPrintable("wallpapers at once: " + k))
                << QStringList {"--number", "1", "--parallel", k}
                << "--parallel: \"" + k + "\" is not a whole number from 1 to 8\n";
        QTest::newRow("quiet and verbose")
            << QStringList {"-n", "1", "-q", "-v"} << "--quiet: give --quiet or --verbose, not both";
        QTest::newRow("quiet without a run")
            << QStringList {"--quiet"} << "--quiet is for a run without a window; give --number too.";
        // Without a number the program would open its window, where these options mean nothing; it
        // says so instead of dropping them.
        QTest::newRow("a run option without a number")
            << QStringList {"--ratio", "16:9"} << "--ratio is for a run without a window; give --number too.";
        QTest::newRow("an unknown option") << QStringList {"--numbr", "3"} << "Unknown option 'numbr'.";
        QTest::newRow("skipping without a run")
            << QStringList {"--skip-existing"} << "--skip-existing is for a run without a window; give --number too.";
        QTest::newRow("an archive without a name")
            << QStringList {"--number", "1", "--archive", ""} << "--archive: name the archive's file";
    }

    // Adds a working site to the row's arguments, so that a missing site cannot be the reason for
    // the refusal.
    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        FormFixture f;
        CommandLine cli(arguments + QStringList {"--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 2);
        QVERIFY2(cli.err.startsWith("murovia-downloader: " + message), qPrintable(cli.err));
        // Standard output is for paths alone, so a usage error must leave it empty for the script
        // that reads it.
        QVERIFY(cli.out.isEmpty());
        QVERIFY(f.site.requests().isEmpty());
    }

    // The site as users paste it; anything but a scheme and a host is
    // refused before a window or a request, for the window and a run alike.
    void siteHostForms_data()
    {
        // ADDR stands for the demo site's host and port. An empty message marks a form that has to
        // work; the others give the beginning of the refusal.
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("message"); // empty: the run works
        QTest::newRow("HOST:PORT") << "ADDR"
                                   << "";
        QTest::newRow("http://") << "http://ADDR"
                                 << "";
        QTest::newRow("a trailing slash") << "ADDR/"
                                          << "";
        // The scheme is compared without regard to case, and a single slash after the host does
        // not count as a path.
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

    // Tries the row's form in a run first. A good form is done once its picture is saved; a bad
    // one is tried a second time without a number, which is how the window is started.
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
        // The refusal has to come before the window opens: the program must end by itself with 2,
        // where an open window would keep it running until finish gave up.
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
        // Shells report a process ended by a signal as 128 and the signal's number: SIGINT is 2,
        // which gives 130, and SIGTERM is 15, which gives 143.
        QTest::newRow("SIGINT") << SIGINT << 130;
        QTest::newRow("SIGTERM") << SIGTERM << 143;
    }

    // Holds the run at its second image, sends the signal and checks that the first picture is
    // kept, printed and counted.
    void stoppedBySignal()
    {
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        FormFixture f;
        f.site.queueListing({"g1", "g2", "g3"});
        f.site.addFault("/images/wallpaper-g2.png", DemoFault::silence());
        CommandLine cli({"--number", "2", "--folder", f.folder.path(), "--site-host", f.site.host()});
        // The signal has to wait for this request; sent earlier, it could come before the first
        // picture was saved.
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths("/images/wallpaper-g2.png").isEmpty(), 20000);
        ::kill(pid_t(cli.process.processId()), signalNumber);
        QVERIFY(cli.finish(10000));
        QCOMPARE(cli.exitCode(), exitCode);
        QCOMPARE(cli.paths(), QStringList {f.folder.path() + "/wallpaper-g1.png"});
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"wallpaper-g1.png"});
        QVERIFY2(cli.err.endsWith("Stopped\nStopped after 1 of 2 wallpapers\n"), qPrintable(cli.err));
    }

    // Stopped while the list is made, the run has no wallpaper to count.
    void stoppedWhileMakingTheList()
    {
        // The listing never answers, so the run has no count yet. Two wallpapers were asked for on
        // the command line, but runLastLine goes by the summary, where asked is still 0, and so it
        // does not say "0 of 2".
        FormFixture f;
        f.site.addFault("/random/", DemoFault::silence());
        CommandLine cli({"--number", "2", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths("/random/").isEmpty(), 20000);
        ::kill(pid_t(cli.process.processId()), SIGTERM);
        QVERIFY(cli.finish(10000));
        QCOMPARE(cli.exitCode(), 143);
        QVERIFY2(cli.err.endsWith("Stopped\nStopped before any wallpaper was found\n"), qPrintable(cli.err));
    }

    // The command line and the window send the same listing address for
    // the same choices.
    void sameAddressAsTheWindow_data()
    {
        // Each row describes one choice twice: as arguments and as the state of the window's
        // controls. Both are written out by hand, so a default that changed on one side alone
        // would show.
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
        // Names of categories may be given in any case and in any order; the window's boxes have
        // no order to match.
        QTest::newRow("16:9 in any case")
            << QStringList {"--ratio", "16:9", "--categories", "Anime,General"} << "general,anime"
            << "clean,sketchy"
            << "1920x1080" << false << "16:9";
        // An empty purity is allowed and matches a window with no purity box ticked, whereas at
        // least one category is required.
        QTest::newRow("dualwide, no purity") << QStringList {"--ratio", "DUALWIDE", "--purity", ""} << "general,anime"
                                             << ""
                                             << "1920x1080" << false << "Dualwide";
        QTest::newRow("a custom size and ratio")
            << QStringList {"--resolution", "3440x1440", "--ratio", "21:9"} << "general,anime"
            << "clean,sketchy"
            << "3440x1440" << false << "21:9";
        QTest::newRow("blanks around the values are not part of them")
            << QStringList {"--ratio", " 16:9", "--resolution", "2560x1440 ", "--categories", " hires "} << "hires"
            << "clean,sketchy"
            << "2560x1440" << false << "16:9";
        // The window's side has 21:9, so the zeros must be gone from the numbers before the
        // address is built.
        QTest::newRow("leading zeros of a custom ratio") << QStringList {"--ratio", "021:09"} << "general,anime"
                                                         << "clean,sketchy"
                                                         << "1920x1080" << false << "21:9";
    }

    // Sets the window's controls as the row says, takes the address the window would ask for and
    // compares it with the one the demo site received from the command line.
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
        // The switch starts at "At least", so one click sets it to "Exactly".
        if (exactly)
            f.form->lbSwitchResClick();
        // A size that is not in the list gives -1 and takes the way of the custom entry.
        if (const int item = FilterChoices::resolutionItems().indexOf(resolution); item >= 0) {
            f.combo("cbxResolution")->setCurrentIndex(item);
        } else {
            // The answers to the dialog have to be ready before the handler runs: "3440x1440" is
            // split into the width and the height it asks for.
            f.dialogs.inputAnswers = resolution.split(u'x');
            f.combo("cbxResolution")->setCurrentIndex(FilterChoices::CustomResolutionItem);
            f.form->cbxResolutionChange();
        }
        // The ratio goes the same way: "16:9" is an item of the list, while "21:9" is split at the
        // colon into two answers.
        if (const int item = FilterChoices::ratioItems().indexOf(ratio); item >= 0) {
            f.combo("cbxRatio")->setCurrentIndex(item);
        } else {
            f.dialogs.inputAnswers = ratio.split(u':');
            f.combo("cbxRatio")->setCurrentIndex(FilterChoices::CustomRatioItem);
            f.form->cbxRatioChange();
        }
        const QString windowUrl = BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress(f.site.host()));

        // With a number of 0 the run asks for the listing once and downloads nothing, which is all
        // this comparison needs.
        CommandLine cli(arguments
                        + QStringList {"--number", "0", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(f.site.requestedPaths("/random/").size(), 1);
        // The site records the path alone, so scheme and host are put before it to match the
        // window's full address.
        QCOMPARE("http://" + f.site.host() + f.site.requestedPaths("/random/").constFirst(), windowUrl);
    }
};

// The fixture builds the real window, so the tests need the full application object that this
// macro makes; the guiless form would not do.
QTEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"
