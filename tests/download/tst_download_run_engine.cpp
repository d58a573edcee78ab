#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QList>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "demo_site.h"
#include "hostile_pages.h"
#include "download/disk_writer.h"
#include "download/download_archive.h"
#include "download/download_run.h"
#include "download/image_harvest.h"
#include "common/error.h"
#include "net/http_session.h"
#include "support/files.h"

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(RunSummary)
// Sets up the site for what a row tests.
using SiteArrange = std::function<void(DemoSite &site)>;
Q_DECLARE_METATYPE(SiteArrange)

namespace {

QString listening(DemoSite &site)
{
    site.listen();
    return site.host();
}

// The engine against our demo site, saving into a temporary folder, with
// everything it reports written down.
struct RunFixture
{
    // Waits for a busy site last 20 ms a "second" here.
    explicit RunFixture(NetworkTimeouts timeouts = {5000ms, 5000ms, 5000ms, {20ms}}, DiskWriter *disk = nullptr)
        : disk(disk ? *disk : DiskWriter::instance())
        , run(&http, SiteAddress(listening(site)), timeouts, nullptr, disk)
    {
        QObject::connect(&run, &DownloadRun::statusChanged, [this](const QString &s) { statuses.append(s); });
        QObject::connect(&run, &DownloadRun::fileSaved, [this](const QString &path, qint64 bytes) {
            saved.append(QDir(folder.path()).relativeFilePath(path));
            savedBytes.append(bytes);
        });
        QObject::connect(&run, &DownloadRun::pictureFailed, [this](const QString &address, const QString &reason) {
            failed.append(address + QStringLiteral(": ") + reason);
        });
        QObject::connect(&run, &DownloadRun::finished, [this](const RunSummary &s) {
            summary = s;
            ++ends;
        });
    }

    void start(const QString &number)
    {
        startIn(number, [this] { return folder.path(); });
    }
    void startIn(const QString &number, RunRequest::FolderProvider destination)
    {
        RunRequest request;
        request.numberText = number;
        request.destinationFolder = std::move(destination);
        request.skipExisting = skipExisting;
        request.archive = archive;
        request.requestGap = requestGap;
        request.parallel = parallel;
        run.start(request);
    }
    // The temporary files of pictures on their way.
    // Pictures on their way, fetched and not yet in place: a small one in
    // memory until its turn, a large one in its temporary file.
    int held() const { return disk.filesOnTheirWay(); }
    QStringList partsOnDisk() const { return QDir(folder.path()).entryList({".*"}, QDir::Files | QDir::Hidden); }
    QStringList filesOnDisk() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QByteArray fileBytes(const QString &name) const { return readFile(folder.filePath(name)); }

    DiskWriter &disk;
    DemoSite site;
    QTemporaryDir folder;
    HttpSession http;
    DownloadRun run;
    bool skipExisting = false;
    DownloadArchive *archive = nullptr;
    std::chrono::milliseconds requestGap {0};
    int parallel = RunRequest::DefaultParallel;
    QStringList statuses;
    QStringList saved;
    QList<qint64> savedBytes;
    QStringList failed;
    RunSummary summary;
    int ends = 0;
};

// Its entries in order; a run adds them as pictures become durable, which
// need not be the order of the pages.
QStringList archiveLines(const QString &path)
{
    QStringList lines = QString::fromUtf8(readFile(path)).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// One wallpaper at a time, and four at once: the same outcome.
void oneAndFourAtOnce()
{
    QTest::addColumn<int>("parallel");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("four at once") << 4;
}

} // namespace

using RunArrange = std::function<void(RunFixture &f)>;
Q_DECLARE_METATYPE(RunArrange)

class TestDownloadRunEngine : public QObject
{
    Q_OBJECT

private slots:
    void threePictures()
    {
        RunFixture f;
        f.site.queueListing({"t1", "t2", "t3", "t4"});
        f.start("3");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QCOMPARE(f.statuses,
                 (QStringList {"Making list...", "Downloading 1 of 3", "Downloading 2 of 3", "Complited 3 of 3"}));
        QCOMPARE(f.saved, (QStringList {"wallpaper-t1.png", "wallpaper-t2.png", "wallpaper-t3.png"}));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.savedBytes.at(i), qint64(f.site.imageBytes(QStringLiteral("t%1").arg(i + 1)).size()));
        QCOMPARE(f.filesOnDisk(), f.saved);
        QVERIFY(f.summary.complete());
        QCOMPARE(f.summary.asked, 3);
        QCOMPARE(f.summary.pages, 3);
        QCOMPARE(f.summary.filesSaved, 3);
        QVERIFY(f.failed.isEmpty());
        QCOMPARE(*f.run.state().WallpaperIds, (QStringList {"t1", "t2", "t3"}));
        QVERIFY(!f.run.state().PageLoading);
        QVERIFY(!f.run.isRunning());
    }

    void progressOfTheImage()
    {
        RunFixture f;
        f.site.setImageBytes(3 << 20);
        qint64 last = 0;
        qint64 total = 0;
        bool grew = true;
        QObject::connect(&f.run, &DownloadRun::transferProgress, [&](qint64 received, qint64 t) {
            grew = grew && received > last;
            last = received;
            total = t;
        });
        f.start("1");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QVERIFY(grew);
        QCOMPARE(last, f.savedBytes.value(0));
        QCOMPARE(total, last);
    }

    // How a run ends, in its summary and in what it reported on the way.
    void summaries_data()
    {
        QTest::addColumn<SiteArrange>("arrange");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("report");     // how the not-saved report begins
        QTest::addColumn<QStringList>("failed"); // each picture reported, from its path on
        const SiteArrange nothing = [](DemoSite &) {};
        const DemoFault notFound = DemoFault::answer(404, "Not Found");
        QTest::newRow("nothing asked") << nothing << "0"
                                       << ""
                                       << "" << QStringList();
        QTest::newRow("the listing answers 404")
            << SiteArrange([notFound](DemoSite &site) { site.addFault("/random/", notFound); }) << "2"
            << "HTTP/1.1 404 Not Found"
            << "" << QStringList();
        QTest::newRow("no number") << nothing << "two"
                                   << "''two'' is not a valid integer value"
                                   << "" << QStringList();
        QTest::newRow("an image is missing")
            << SiteArrange([notFound](DemoSite &site) { site.addFault("/images/wallpaper-s1.png", notFound); }) << "2"
            << ""
            << "1 of 2 wallpapers could not be saved; the first: "
               "http://HOST/images/wallpaper-s1.png: HTTP/1.1 404 Not Found"
            << QStringList {"/images/wallpaper-s1.png: HTTP/1.1 404 Not Found"};
        QTest::newRow("a page without wallpaper")
            << SiteArrange([](DemoSite &site) { site.setPage("/wallpaper/s2", "<img src='/static/logo.png'>"); }) << "2"
            << ""
            << "1 of 2 wallpapers could not be saved; the first: "
               "http://HOST/wallpaper/s2: no wallpaper image on the page"
            << QStringList {"/wallpaper/s2: no wallpaper image on the page"};
        QTest::newRow("an error page with a wallpaper image")
            << SiteArrange([notFound](DemoSite &site) {
                   DemoFault page = notFound;
                   page.body = "<img src='/images/wallpaper-s1.png'>";
                   site.addFault("/wallpaper/s1", page);
               })
            << "2"
            << ""
            << "1 of 2 wallpapers could not be saved; the first: http://HOST/wallpaper/s1: HTTP/1.1 404 Not Found"
            << QStringList {"/wallpaper/s1: HTTP/1.1 404 Not Found"};
        QTest::newRow("a silent page times out")
            << SiteArrange([](DemoSite &site) { site.addFault("/wallpaper/s1", DemoFault::silence()); }) << "2"
            << ""
            << "1 of 2 wallpapers could not be saved; the first: http://HOST/wallpaper/s1: Timed out"
            << QStringList {"/wallpaper/s1: Timed out"};
    }

    void summaries()
    {
        QFETCH(SiteArrange, arrange);
        QFETCH(QString, number);
        QFETCH(QString, error);
        QFETCH(QString, report);
        QFETCH(QStringList, failed);
        RunFixture f({5000ms, 300ms, 5000ms, {20ms}});
        f.site.queueListing({"s1", "s2", "s3"});
        arrange(f.site);
        f.start(number);
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QCOMPARE(f.summary.error, error);
        QCOMPARE(f.summary.complete(), error.isEmpty() && report.isEmpty());
        const QString host = "http://" + f.site.host();
        if (report.isEmpty())
            QCOMPARE(f.summary.notSavedReport(), QString());
        else
            QVERIFY2(f.summary.notSavedReport().startsWith(report.replace("http://HOST", host)),
                     qPrintable(f.summary.notSavedReport()));
        QCOMPARE(f.failed.size(), failed.size());
        for (int i = 0; i < failed.size(); ++i)
            QVERIFY2(f.failed.at(i).startsWith(host + failed.at(i)), qPrintable(f.failed.at(i)));
        QVERIFY(!f.summary.stopped);
        QCOMPARE(f.filesOnDisk(), f.saved);
    }

    void aFolderThatCannotBeMadeFetchesNothing()
    {
        RunFixture f;
        QFile file(f.folder.filePath("plain-file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QString folder = f.folder.filePath("plain-file/w");
        QVERIFY_THROWS_EXCEPTION(Error, f.startIn("1", [folder] { return folder; }));
        QVERIFY(!f.run.isRunning());
        QVERIFY(f.statuses.isEmpty());
        QVERIFY(f.site.requests().isEmpty());
    }

    // What a killed run left half-written goes when the next one starts;
    // a file a live run holds stays, even when its name's PID reads as
    // dead here (a run in a container or a sandbox), and so does a file
    // that only looks like one.
    void staleTemporaryFilesGo()
    {
        RunFixture f;
        const pid_t dead = ::fork();
        if (dead == 0)
            ::_exit(0);
        QVERIFY(dead > 0);
        ::waitpid(dead, nullptr, 0);
        const QString held = QStringLiteral(".murovia-%1-h1.part").arg(dead);
        const QStringList kept {held, ".murovia-a3.part", QStringLiteral("murovia-%1-a4.part").arg(dead),
                                ".murovia-x-a6.part"};
        const QStringList stale {QStringLiteral(".murovia-%1-a5.part").arg(dead),
                                 QStringLiteral(".murovia-%1-a2.part").arg(::getppid())};
        for (const QString &name : kept + stale) {
            QFile file(f.folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("half an image") > 0);
        }
        // The other run's lock, on a descriptor of its own.
        const int holder = ::open(QFile::encodeName(f.folder.filePath(held)).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
        f.start("1");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        ::close(holder);
        QVERIFY(f.summary.complete());
        QStringList expected = kept + QStringList {"wallpaper-1000.png"};
        expected.sort();
        QCOMPARE(f.filesOnDisk(), expected);
    }

    // The run saves into the folder it opened: moved mid-run, the folder
    // gets every picture and keeps no temporary file; a link put at its
    // old path gets nothing.
    void theFolderMovedMidRun()
    {
        RunFixture f;
        f.site.queueListing({"m1", "m2", "m3"});
        f.site.addFault("/images/wallpaper-m2.png", DemoFault::held(), 1);
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        const QString path = f.folder.filePath("w");
        const QString moved = f.folder.filePath("moved");
        const QString elsewhere = f.folder.filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        f.startIn("3", [path] { return path; });
        QVERIFY(held.wait(20000));
        QVERIFY(QDir().rename(path, moved));
        QVERIFY(QFile::link(elsewhere, path));
        f.site.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QVERIFY2(f.summary.complete(), qPrintable(f.failed.join('\n')));
        QCOMPARE(QDir(moved).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList {"wallpaper-m1.png", "wallpaper-m2.png", "wallpaper-m3.png"}));
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(readFile(moved + "/wallpaper-m3.png"), f.site.imageBytes("m3"));
    }

    // The folder box changed while wallpapers are on their way: each
    // picture goes to the folder the box holds when its wallpaper's turn
    // comes, as if they came one after the other. Those fetched ahead
    // wait as temporary data and move at their turn, across file systems
    // too, leaving nothing in the first folder.
    void theFolderChangesMidRun_data()
    {
        QTest::addColumn<QString>("otherRoot");
        QTest::addColumn<qint64>("imageBytes");
        // Small pictures wait in memory and are made where they go; large
        // ones wait in their temporary files, which move.
        QTest::newRow("the same file system") << QString() << qint64(16 << 10);
        QTest::newRow("another file system") << QStringLiteral("/dev/shm") << qint64(16 << 10);
        QTest::newRow("the same file system, large pictures") << QString() << qint64(600 << 10);
        QTest::newRow("another file system, large pictures") << QStringLiteral("/dev/shm") << qint64(600 << 10);
    }

    void theFolderChangesMidRun()
    {
        QFETCH(QString, otherRoot);
        QFETCH(qint64, imageBytes);
        RunFixture f;
        f.site.setImageBytes(imageBytes);
        std::unique_ptr<QTemporaryDir> otherDir = otherRoot.isEmpty()
            ? std::make_unique<QTemporaryDir>()
            : std::make_unique<QTemporaryDir>(otherRoot + QStringLiteral("/tst_download_run_engine-XXXXXX"));
        QVERIFY(otherDir->isValid());
        struct stat first, second;
        QVERIFY(::stat(QFile::encodeName(f.folder.path()).constData(), &first) == 0);
        QVERIFY(::stat(QFile::encodeName(otherDir->path()).constData(), &second) == 0);
        if (!otherRoot.isEmpty() && first.st_dev == second.st_dev)
            QSKIP("no second file system here");
        const QString old = f.folder.path();
        const QString changed = otherDir->path();
        QString box = old;
        f.site.queueListing({"c1", "c2", "c3", "c4", "c5"});
        f.site.addFault("/images/wallpaper-c2.png", DemoFault::held(), 1);
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        f.startIn("5", [&box] { return box; });
        QVERIFY(held.wait(10000));
        // Wallpaper 1 is in place, 3 to 5 are fetched ahead.
        QTRY_COMPARE_WITH_TIMEOUT(f.saved, QStringList {"wallpaper-c1.png"}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(f.held(), 3, 10000);
        if (imageBytes >= DiskWriter::WritePiece)
            QTRY_COMPARE_WITH_TIMEOUT(f.partsOnDisk().size(), 3, 10000);
        else
            QCOMPARE(f.partsOnDisk().size(), 0);
        QCOMPARE(f.statuses.last(), QStringLiteral("Downloading 2 of 5"));
        box = changed;
        f.site.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QVERIFY2(f.summary.complete(), qPrintable(f.failed.join('\n')));
        QCOMPARE(QDir(old).entryList(QDir::Files | QDir::Hidden), QStringList {"wallpaper-c1.png"});
        QCOMPARE(QDir(changed).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList {"wallpaper-c2.png", "wallpaper-c3.png", "wallpaper-c4.png", "wallpaper-c5.png"}));
        for (const QString id : {"c3", "c4", "c5"})
            QCOMPARE(readFile(changed + "/wallpaper-" + id + ".png"), f.site.imageBytes(id));
        // The summary names where the files went.
        QCOMPARE(f.summary.folders, (QStringList {old, changed}));
    }

    // Names and their " (N)" numbers are claimed at each wallpaper's turn,
    // in the list's order, however many travel at once and whichever
    // arrives first.
    void namesAreClaimedInTheListsOrder_data() { oneAndFourAtOnce(); }

    void namesAreClaimedInTheListsOrder()
    {
        QFETCH(int, parallel);
        RunFixture f;
        f.parallel = parallel;
        f.site.queueListing({"q1", "q2", "q3"});
        QHash<QString, QByteArray> bytes;
        for (const QString letter : {"a", "b", "c"}) {
            const QString path = QStringLiteral("/%1/wallpaper-same.png").arg(letter);
            bytes[letter] = DemoSite::imageBytes(letter, 3000);
            f.site.setPage(path, bytes[letter], "image/png");
        }
        f.site.setPage("/wallpaper/q1", "<img src='/images/wallpaper-own1.png'><img src='/a/wallpaper-same.png'>");
        f.site.setPage("/wallpaper/q2", "<img src='/images/wallpaper-own2.png'><img src='/b/wallpaper-same.png'>");
        f.site.setPage("/wallpaper/q3", "<img src='/images/wallpaper-own3.png'><img src='/c/wallpaper-same.png'>");
        // The first page's own image is slow: the others are in first.
        f.site.addFault("/images/wallpaper-own1.png", DemoFault::held(), 1);
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        f.start("3");
        QVERIFY(held.wait(10000));
        if (parallel > 1)
            QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths("/c/wallpaper-same.png").isEmpty(), 10000);
        f.site.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QVERIFY(f.summary.complete());
        QCOMPARE(f.saved,
                 (QStringList {"wallpaper-own1.png", "wallpaper-same.png", "wallpaper-own2.png",
                               "wallpaper-same (2).png", "wallpaper-own3.png", "wallpaper-same (3).png"}));
        QCOMPARE(f.fileBytes("wallpaper-same.png"), bytes["a"]);
        QCOMPARE(f.fileBytes("wallpaper-same (2).png"), bytes["b"]);
        QCOMPARE(f.fileBytes("wallpaper-same (3).png"), bytes["c"]);
    }

    // Failures are told in the list's order too, and the summary's first
    // is the list's first, whichever failed first on the network.
    void failuresInTheListsOrder_data() { oneAndFourAtOnce(); }

    void failuresInTheListsOrder()
    {
        QFETCH(int, parallel);
        RunFixture f;
        f.parallel = parallel;
        f.site.queueListing({"f1", "f2", "f3"});
        // The first is cut off after half its bytes, twice, so it fails after
        // its retry with a temporary file to remove; the second fails at once.
        f.site.setImageBytes(1 << 20);
        DemoFault slowCut;
        slowCut.resetMidBody = true;
        slowCut.delayMs = 200;
        f.site.addFault("/images/wallpaper-f1.png", slowCut, 2);
        f.site.addFault("/images/wallpaper-f2.png", DemoFault::answer(404, "Not Found"));
        f.start("3");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QCOMPARE(f.failed.size(), 2);
        const QString first = "http://" + f.site.host() + "/images/wallpaper-f1.png: ";
        const QString second = "http://" + f.site.host() + "/images/wallpaper-f2.png: HTTP/1.1 404 Not Found";
        QVERIFY2(f.failed.at(0).startsWith(first), qPrintable(f.failed.join('\n')));
        QCOMPARE(f.failed.at(1), second);
        QVERIFY2(f.summary.firstFailure.startsWith(first), qPrintable(f.summary.firstFailure));
        QCOMPARE(f.summary.pagesNotSaved, 2);
        QCOMPARE(f.saved, QStringList {"wallpaper-f3.png"});
    }

    // abort() ends the run without a word, whatever it was doing: nothing
    // it had on its way reaches its views, not even the files that still go
    // in place, and the engine is ready for the next run at once.
    void abortIsSilent_data()
    {
        QTest::addColumn<QString>("held");   // what the site holds when abort() comes
        QTest::addColumn<int>("partsAhead"); // wallpapers fetched ahead by then
        QTest::newRow("during the collection") << "/random/" << 0;
        QTest::newRow("during a page") << "/wallpaper/a2" << 0;
        QTest::newRow("during an image, with files ahead and on their way to the disk")
            << "/images/wallpaper-a2.png" << 2;
    }

    void abortIsSilent()
    {
        QFETCH(QString, held);
        QFETCH(int, partsAhead);
        // A batch that waits long: wallpaper 1's file is still on its way.
        DiskWriter disk(DiskWriter::DefaultMaxQueuedBytes, 60s);
        RunFixture f({5000ms, 5000ms, 5000ms, {20ms}}, &disk);
        f.site.queueListing({"a1", "a2", "a3", "a4"});
        f.site.addFault(held, DemoFault::held(), 1);
        QSignalSpy heldSpy(&f.site, &DemoSite::requestHeld);
        QSignalSpy progress(&f.run, &DownloadRun::transferProgress);
        f.start("4");
        QVERIFY(heldSpy.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(f.held(), partsAhead + (partsAhead ? 1 : 0), 10000);
        if (partsAhead) // wallpaper 1's turn is over: its file was handed to the disk
            QTRY_COMPARE_WITH_TIMEOUT(f.statuses.last(), QStringLiteral("Downloading 2 of 4"), 10000);
        const QStringList statuses = f.statuses;
        f.run.abort();
        QVERIFY(!f.run.isRunning());
        QCOMPARE(f.statuses, statuses);
        progress.clear();
        f.site.releaseHeld();
        disk.hurry();
        // Wallpaper 1's file goes in place, untold; nothing fetched ahead stays.
        if (partsAhead)
            QTRY_COMPARE_WITH_TIMEOUT(f.filesOnDisk(), QStringList {"wallpaper-a1.png"}, 10000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(f.partsOnDisk(), QStringList(), 10000);
        QCOMPARE(f.saved, QStringList());
        QCOMPARE(f.failed, QStringList());
        QCOMPARE(f.ends, 0);
        QCOMPARE(f.statuses, statuses);

        // The next run sees only its own.
        f.site.clearFaults();
        f.site.queueListing({"b1"});
        f.start("1");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 10000);
        QVERIFY(f.summary.complete());
        QCOMPARE(f.saved, QStringList {"wallpaper-b1.png"});
        QCOMPARE(f.statuses.mid(statuses.size()), (QStringList {"Making list...", "Complited 1 of 1"}));
    }

    // Two pictures of one run never share a file: the later one gets a
    // free name, and both are reported where they are.
    void samePictureNameTwiceInARun()
    {
        RunFixture f;
        f.site.queueListing({"p1", "p2", "p3"});
        f.site.setPage("/wallpaper/p1", "<img src='/images/wallpaper-same.png'>");
        f.site.setPage("/wallpaper/p2", "<img src='/thumbs/wallpaper-same.png'><img src='/static/wallpaper-same.png'>");
        f.start("2");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QVERIFY(f.summary.complete());
        QCOMPARE(f.saved, (QStringList {"wallpaper-same.png", "wallpaper-same (2).png", "wallpaper-same (3).png"}));
        QCOMPARE(f.filesOnDisk(),
                 (QStringList {"wallpaper-same (2).png", "wallpaper-same (3).png", "wallpaper-same.png"}));
        QCOMPARE(f.fileBytes("wallpaper-same.png"),
                 f.site.imageBytes(DemoSite::wallpaperIdOfImage("/images/wallpaper-same.png")));
        QVERIFY(f.fileBytes("wallpaper-same (2).png") != f.fileBytes("wallpaper-same.png"));
        // A later run replaces, as runs always have.
        f.site.queueListing({"p1", "p4"});
        f.start("1");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 2, 20000);
        QCOMPARE(f.saved.last(), QStringLiteral("wallpaper-same.png"));
        QCOMPARE(f.filesOnDisk().size(), 3);
    }

    // Stop at each step: the run ends at once even though the site never
    // answers, nothing partial is left, an older file stays as it was, and
    // nothing cut off is reported as a failure.
    void stopAtOnce_data()
    {
        QTest::addColumn<QString>("silent");
        QTest::addColumn<QStringList>("savedBefore");
        QTest::newRow("during the collection") << "/random/" << QStringList();
        QTest::newRow("during a page") << "/wallpaper/p2" << QStringList {"wallpaper-p1.png"};
        QTest::newRow("during an image") << "/images/wallpaper-p2.png" << QStringList {"wallpaper-p1.png"};
    }

    void stopAtOnce()
    {
        QFETCH(QString, silent);
        QFETCH(QStringList, savedBefore);
        RunFixture f;
        f.site.queueListing({"p1", "p2", "p3", "p4"});
        f.site.addFault(silent, DemoFault::silence());
        // The page fetched ahead during an image never answers either.
        f.site.addFault("/wallpaper/p3", DemoFault::silence());
        const QByteArray older = f.site.imageBytes("older");
        QFile file(f.folder.filePath("wallpaper-p2.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(older);
        file.close();

        f.start("3");
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths(silent).isEmpty(), 10000);
        QTRY_COMPARE(f.saved, savedBefore);
        f.run.stop();
        QTRY_COMPARE(f.ends, 1);
        QVERIFY(f.summary.stopped);
        QVERIFY(f.summary.error.isEmpty());
        QVERIFY(f.summary.notSavedReport().isEmpty());
        QVERIFY(f.failed.isEmpty());
        QCOMPARE(f.statuses.last(), QStringLiteral("Stopped"));
        QVERIFY(f.run.state().StopRequested);
        QVERIFY(!f.run.state().PageLoading);
        QTRY_COMPARE(f.filesOnDisk(), (savedBefore + QStringList {"wallpaper-p2.png"}));
        QCOMPARE(f.fileBytes("wallpaper-p2.png"), older);
        // The next page may have been fetched ahead; nothing of it is saved,
        // and nothing after it was asked for.
        QVERIFY(f.site.requestedPaths("/images/wallpaper-p3.png").isEmpty());
        QVERIFY(f.site.requestedPaths("/wallpaper/p4").isEmpty());

        // The engine is ready for the next run.
        f.site.clearFaults();
        f.start("1");
        QVERIFY(!f.run.state().StopRequested);
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 2, 10000);
        QVERIFY(f.summary.complete());
    }

    // A run rides out what a real site does, and never keeps a partial
    // file between tries.
    // While a page's image downloads, the next page is fetched, unless the
    // site asked us to slow down or a gap between requests was asked for;
    // what the user sees keeps its order either way.
    void theNextPageGoesWhileAnImageDownloads_data()
    {
        QTest::addColumn<RunArrange>("arrange");
        QTest::addColumn<bool>("ahead");
        QTest::newRow("at full speed") << RunArrange([](RunFixture &) {}) << true;
        QTest::newRow("with a gap between requests") << RunArrange([](RunFixture &f) { f.requestGap = 30ms; }) << false;
        QTest::newRow("after a busy answer") << RunArrange([](RunFixture &f) {
            f.site.addFault("/random/", DemoFault::answer(429, "Too Many Requests", "1"), 1);
            f.site.queueListing({"n1", "n2", "n3", "n4"}); // the busy answer takes the first
        }) << false;
    }

    void theNextPageGoesWhileAnImageDownloads()
    {
        QFETCH(RunArrange, arrange);
        QFETCH(bool, ahead);
        RunFixture f;
        f.site.queueListing({"n1", "n2", "n3", "n4"});
        f.site.addFault("/images/wallpaper-n1.png", DemoFault::held(), 1);
        arrange(f);
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        f.start("3");
        QVERIFY(held.wait(10000));
        if (ahead) {
            QTRY_COMPARE_WITH_TIMEOUT(f.site.requestedPaths("/wallpaper/n2").size(), 1, 10000);
            QCOMPARE(f.statuses.last(), QStringLiteral("Downloading 1 of 3"));
        }
        f.site.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 10000);
        QCOMPARE(f.saved, (QStringList {"wallpaper-n1.png", "wallpaper-n2.png", "wallpaper-n3.png"}));
        QCOMPARE(f.statuses.mid(f.statuses.indexOf("Downloading 1 of 3")),
                 (QStringList {"Downloading 1 of 3", "Downloading 2 of 3", "Complited 3 of 3"}));
        // The last page needs no page after it.
        QVERIFY(f.site.requestedPaths("/wallpaper/n4").isEmpty());
        QStringList order;
        for (const DemoRequest &request : f.site.requests())
            order.append(request.path);
        if (!ahead)
            QVERIFY2(order.indexOf("/wallpaper/n2") > order.indexOf("/images/wallpaper-n1.png"),
                     qPrintable(order.join(' ')));
    }

    // K wallpapers fetch their images at once, and pages are fetched
    // ahead so that K + 1 requests are on the network; those waiting, with
    // their page or all their images in, are as many again at most. They
    // tell nothing and put no file in place until their turn, so the user
    // sees the list's order whatever the network's.
    void severalWallpapersAtOnce_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("opened"); // while the first image is held
        QTest::addColumn<int>("imagesAsked");
        // One: the first image, the next page, and once that is in and
        // waits, the page after it: two requests, three wallpapers at most.
        QTest::newRow("one") << 1 << 3 << 1;
        // Four: nine in all, the number asked bounds eight.
        QTest::newRow("four") << 4 << 9 << 9;
        QTest::newRow("eight") << 8 << 12 << 12;
    }

    void severalWallpapersAtOnce()
    {
        QFETCH(int, parallel);
        QFETCH(int, opened);
        QFETCH(int, imagesAsked);
        RunFixture f;
        f.parallel = parallel;
        f.site.setListingSize(12);
        f.site.addFault("/images/wallpaper-1000.png", DemoFault::held(), 1);
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        f.start("12");
        QVERIFY(held.wait(10000));
        // The ones after the first arrive whole and wait for their turn.
        QTRY_COMPARE_WITH_TIMEOUT(f.held(), imagesAsked - 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(f.site.requestedPaths("/wallpaper/").size(), opened, 10000);
        QCOMPARE(f.site.requestedPaths("/images/").size(), imagesAsked);
        QCOMPARE(f.statuses, (QStringList {"Making list...", "Downloading 1 of 12"}));
        QVERIFY(f.saved.isEmpty());
        QCOMPARE(f.filesOnDisk().size() - f.partsOnDisk().size(), 0);

        f.site.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QVERIFY(f.summary.complete());
        QStringList names;
        QStringList statuses {"Making list..."};
        for (int i = 0; i < 12; ++i) {
            names.append(QStringLiteral("wallpaper-%1.png").arg(1000 + i));
            statuses.append(QStringLiteral("%1 %2 of 12").arg(i < 11 ? "Downloading" : "Complited").arg(i + 1));
        }
        QCOMPARE(f.saved, names);
        QCOMPARE(f.statuses, statuses);
        QCOMPARE(f.site.requestedPaths("/wallpaper/").size(), 12);
        QCOMPARE(f.filesOnDisk(), names);
        // Kept-alive connections: one for each wallpaper on the network at
        // once, for the run's 25 requests.
        QVERIFY2(f.site.connectionCount() <= parallel + 1, qPrintable(QString::number(f.site.connectionCount())));
    }

    // Stop drops every wallpaper on its way at once: the one whose turn
    // it is, and those ahead with their images already in.
    void stopDropsEveryWallpaperOnItsWay()
    {
        RunFixture f;
        f.site.setListingSize(8);
        f.site.addFault("/images/wallpaper-1001.png", DemoFault::held(), 1);
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        f.start("8");
        QVERIFY(held.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(f.saved, QStringList {"wallpaper-1000.png"}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(f.held(), 6, 10000); // every one after it
        const qsizetype asked = f.site.requests().size();
        f.run.stop();
        QCOMPARE(f.ends, 1);
        QVERIFY(f.summary.stopped);
        QCOMPARE(f.summary.pages, 1);
        QCOMPARE(f.statuses.last(), QStringLiteral("Stopped"));
        QVERIFY(f.failed.isEmpty());
        QTRY_COMPARE(f.held(), 0);
        QCOMPARE(f.partsOnDisk(), QStringList());
        QCOMPARE(f.filesOnDisk(), QStringList {"wallpaper-1000.png"});
        f.site.releaseHeld();
        QCOMPARE(f.site.requests().size(), asked);
        QCOMPARE(f.saved, QStringList {"wallpaper-1000.png"});
    }

    // A page ahead of its turn holds a few whole files at most, each in
    // memory or its temporary file; the rest of its images wait for its turn.
    void aPageAheadHoldsFewFiles()
    {
        RunFixture f;
        f.site.queueListing({"h1", "many"});
        QByteArray page;
        QStringList names {"wallpaper-h1.png"};
        for (int i = 0; i < 10; ++i) {
            page += QByteArray("<img src='/images/wallpaper-m") + QByteArray::number(i) + ".png'>";
            names.append(QStringLiteral("wallpaper-m%1.png").arg(i));
        }
        f.site.setPage("/wallpaper/many", page);
        f.site.addFault("/images/wallpaper-h1.png", DemoFault::held(), 1);
        QSignalSpy held(&f.site, &DemoSite::requestHeld);
        f.start("2");
        QVERIFY(held.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(f.held(), ImageHarvest::MaxHeldFiles, 10000);
        QCOMPARE(f.site.requestedPaths("/images/wallpaper-m").size(), ImageHarvest::MaxHeldFiles);
        f.site.releaseHeld();
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QVERIFY(f.summary.complete());
        QCOMPARE(f.saved, names);
    }

    // A view may start the next run from the end of a stopped one: that
    // run goes on as any other.
    void aRunStartedWhenAStoppedOneEnds()
    {
        RunFixture f;
        f.site.queueListing({"s1", "s2"});
        f.site.addFault("/images/wallpaper-s2.png", DemoFault::silence());
        QObject::connect(&f.run, &DownloadRun::finished, [&f] {
            if (f.ends == 1)
                f.start("1");
        });
        f.start("2");
        QTRY_COMPARE_WITH_TIMEOUT(f.saved, QStringList {"wallpaper-s1.png"}, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths("/images/wallpaper-s2.png").isEmpty(), 10000);
        f.run.stop();
        QCOMPARE(f.ends, 1);
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 2, 10000);
        QVERIFY(f.summary.complete());
        QCOMPARE(f.summary.filesSaved, 1);
        QCOMPARE(f.saved.size(), 2);
        QCOMPARE(f.saved.first(), QStringLiteral("wallpaper-s1.png"));
        QVERIFY(!f.run.isRunning());
    }

    void ridesOutABusySite_data()
    {
        QTest::addColumn<QString>("path"); // what the faults answer
        QTest::addColumn<QList<DemoFault>>("faults");
        QTest::addColumn<int>("asked"); // how often path was asked
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("notSaved"); // how the first lost picture's reason begins
        const DemoFault busy = DemoFault::answer(429, "Too Many Requests", "1");
        DemoFault cut;
        cut.resetMidBody = true;
        QTest::newRow("a listing 429 then 200") << "/random/" << QList<DemoFault> {busy} << 2 << ""
                                                << "";
        QTest::newRow("a listing 429 four times")
            << "/random/" << QList<DemoFault> {busy, busy, busy, busy} << 4 << "HTTP/1.1 429 Too Many Requests"
            << "";
        QTest::newRow("a listing asking for an hour")
            << "/random/" << QList<DemoFault> {DemoFault::answer(429, "Too Many Requests", "3600")} << 1
            << "HTTP/1.1 429 Too Many Requests; the site asks to wait too long (3600 s)"
            << "";
        QTest::newRow("an image 503 then 200")
            << "/images/wallpaper-s1.png" << QList<DemoFault> {DemoFault::answer(503, "Service Unavailable")} << 2 << ""
            << "";
        QTest::newRow("a page reset once") << "/wallpaper/s1" << QList<DemoFault> {DemoFault::dropped()} << 2 << ""
                                           << "";
        QTest::newRow("a page reset twice")
            << "/wallpaper/s1" << QList<DemoFault> {DemoFault::dropped(), DemoFault::dropped()} << 2 << ""
            << "http://HOST/wallpaper/s1: ";
        QTest::newRow("an image cut off once") << "/images/wallpaper-s1.png" << QList<DemoFault> {cut} << 2 << ""
                                               << "";
        QTest::newRow("an image 404 is not asked again")
            << "/images/wallpaper-s1.png" << QList<DemoFault> {DemoFault::answer(404, "Not Found")} << 1 << ""
            << "http://HOST/images/wallpaper-s1.png: HTTP/1.1 404 Not Found";
    }

    void ridesOutABusySite()
    {
        QFETCH(QString, path);
        QFETCH(QList<DemoFault>, faults);
        QFETCH(int, asked);
        QFETCH(QString, error);
        QFETCH(QString, notSaved);
        RunFixture f;
        f.site.setImageBytes(1 << 20);
        f.site.queueListing({"s1", "s2", "s3"});
        for (const DemoFault &fault : faults)
            f.site.addFault(path, fault, 1);
        f.start("2");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QCOMPARE(f.site.requestedPaths(path).size(), asked);
        QCOMPARE(f.summary.error, error);
        if (notSaved.isEmpty()) {
            QCOMPARE(f.summary.notSavedReport(), QString());
        } else {
            QVERIFY2(f.summary.firstFailure.startsWith(notSaved.replace("HOST", f.site.host())),
                     qPrintable(f.summary.firstFailure));
        }
        if (error.isEmpty() && notSaved.isEmpty()) {
            QVERIFY(f.summary.complete());
            QCOMPARE(f.summary.filesSaved, 2);
            for (const QString &name : f.saved)
                QCOMPARE(f.fileBytes(name), f.site.imageBytes(name.mid(10).chopped(4), 1 << 20));
        }
        QTRY_COMPARE(f.filesOnDisk(), f.saved); // no temporary file left
    }

    // The status line counts the wait down, a second at a time.
    void aWaitIsCountedDown()
    {
        RunFixture f;
        f.site.addFault("/random/", DemoFault::answer(503, "Service Unavailable", "3"), 1);
        f.start("1");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QVERIFY(f.summary.complete());
        const qsizetype first = f.statuses.indexOf("Waiting 3 s: the site is busy");
        QVERIFY2(first == 1, qPrintable(f.statuses.join(" | ")));
        QCOMPARE(f.statuses.mid(first, 3),
                 (QStringList {"Waiting 3 s: the site is busy", "Waiting 2 s: the site is busy",
                               "Waiting 1 s: the site is busy"}));
        QCOMPARE(f.statuses.last(), QStringLiteral("Complited 1 of 1"));
    }

    void stopDuringAWait()
    {
        RunFixture f;
        f.site.addFault("/random/", DemoFault::answer(429, "Too Many Requests", "500"), 1);
        f.start("1");
        QTRY_VERIFY_WITH_TIMEOUT(f.statuses.contains("Waiting 500 s: the site is busy"), 10000);
        f.run.stop();
        QCOMPARE(f.ends, 1); // at once
        QVERIFY(f.summary.stopped);
        QCOMPARE(f.statuses.last(), QStringLiteral("Stopped"));
        QCOMPARE(f.site.requests().size(), 1);
        QVERIFY(!f.run.isRunning());
    }

    // A request waiting for its site's pace is dropped by Stop at once:
    // the session's queue is left empty, and nothing is asked later.
    void stopEmptiesThePaceQueue()
    {
        RunFixture f;
        f.requestGap = 60s;
        f.site.queueListing({"g1"});
        f.start("1");
        QTRY_COMPARE_WITH_TIMEOUT(f.http.waitingForPace(), 1, 10000); // the page, behind the listing
        QCOMPARE(f.site.requests().size(), 1);
        f.run.stop();
        QCOMPARE(f.ends, 1);
        QCOMPARE(f.http.waitingForPace(), 0);
        QVERIFY(f.summary.stopped);
    }

    // Stop ends a page's parse however long it would take, and the next
    // run's first image does not wait behind it (that parse would take the
    // whole CPU budget, seconds).
    void stopEndsALongParse()
    {
        RunFixture f;
        f.site.queueListing({"slow", "x1"});
        f.site.setPage("/wallpaper/slow", hostilePageHtml("comment-divs"));
        f.start("1");
        QTRY_VERIFY_WITH_TIMEOUT(f.run.WebBrowser1().isParsing(), 10000);
        f.run.stop();
        QCOMPARE(f.ends, 1);
        QVERIFY(!f.run.WebBrowser1().isParsing());
        f.site.queueListing({"n1", "n2"});
        f.start("1");
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths("/images/wallpaper-n1.png").isEmpty(), 2500);
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 2, 5000);
        QVERIFY(f.summary.complete());
    }

    // A wallpaper named again is one picture; an image twice on a page is
    // one file.
    void noPictureTwice()
    {
        RunFixture f;
        f.site.queueListing({"u1", "u1", "u2"});
        f.site.queueListing({"u2", "u3", "u1", "u4"});
        f.site.setPage("/wallpaper/u1", "<img src='/images/wallpaper-u1.png'><img src='/images/wallpaper-u1.png'>");
        f.start("3");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QVERIFY(f.summary.complete());
        QCOMPARE(f.site.requestedPaths("/wallpaper/"),
                 (QStringList {"/wallpaper/u1", "/wallpaper/u2", "/wallpaper/u3"}));
        QCOMPARE(f.site.requestedPaths("/images/wallpaper-u1.png").size(), 1);
        QCOMPARE(f.filesOnDisk(), (QStringList {"wallpaper-u1.png", "wallpaper-u2.png", "wallpaper-u3.png"}));
        QCOMPARE(f.statuses.last(), QStringLiteral("Complited 3 of 3"));
    }

    // A site that runs dry gives what it has, and the run says how few.
    void aSiteThatRunsDry_data()
    {
        QTest::addColumn<int>("pool");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("shortfall");
        QTest::newRow("2 of 3") << 2 << QStringList {"wallpaper-1000.png", "wallpaper-1001.png"}
                                << "Only 2 wallpapers found for these filters.";
        QTest::newRow("1 of 3") << 1 << QStringList {"wallpaper-1000.png"}
                                << "Only 1 wallpaper found for these filters.";
        QTest::newRow("exactly 3") << 3
                                   << QStringList {"wallpaper-1000.png", "wallpaper-1001.png", "wallpaper-1002.png"}
                                   << "";
    }

    void aSiteThatRunsDry()
    {
        QFETCH(int, pool);
        QFETCH(QStringList, files);
        QFETCH(QString, shortfall);
        RunFixture f;
        f.site.setPool(pool);
        f.start("3");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QCOMPARE(f.filesOnDisk(), files);
        QCOMPARE(f.summary.shortfallReport(), shortfall);
        QCOMPARE(f.summary.complete(), shortfall.isEmpty());
        QCOMPARE(f.summary.error, QString());
        QCOMPARE(f.summary.notSavedReport(), QString());
        QCOMPARE(f.statuses.last(), pool < 3 ? QStringLiteral("Downloading %1 of 3").arg(pool) : "Complited 3 of 3");
    }

    // Skipping what the folder has: its page is read for the image's
    // name, the image is not asked for, the picture does not count, and
    // more are collected in its place.
    void skipsWhatTheFolderHas()
    {
        RunFixture f;
        f.site.setListingSize(4);
        for (const char *name : {"wallpaper-1000.png", "wallpaper-1001.png"})
            QVERIFY(writeFile(f.folder.filePath(name), "kept"));
        QTemporaryDir state;
        DownloadArchive archive(state.filePath("archive"));
        f.archive = &archive;
        f.skipExisting = true;
        f.start("3");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QCOMPARE(f.saved, (QStringList {"wallpaper-1002.png", "wallpaper-1003.png", "wallpaper-1004.png"}));
        QCOMPARE(f.fileBytes("wallpaper-1000.png"), QByteArray("kept"));
        QCOMPARE(
            f.site.requestedPaths("/images/"),
            (QStringList {"/images/wallpaper-1002.png", "/images/wallpaper-1003.png", "/images/wallpaper-1004.png"}));
        QCOMPARE(f.site.requestedPaths("/wallpaper/").size(), 5);
        QCOMPARE(f.site.requestedPaths("/random/").size(), 2); // the second for more
        QCOMPARE(
            f.statuses,
            (QStringList {"Making list...", "Downloading 1 of 3", "Skipped wallpaper-1000.png: already in the folder",
                          "Downloading 1 of 3", "Skipped wallpaper-1001.png: already in the folder",
                          "Downloading 1 of 3", "Downloading 2 of 3", "Complited 3 of 3"}));
        QVERIFY(f.summary.complete());
        QCOMPARE(f.summary.asked, 3);
        QCOMPARE(f.summary.pages, 3);
        QCOMPARE(f.summary.skipped, 2);
        QCOMPARE(f.summary.pagesNotSaved, 0);
        // The ones the folder had are as good as saved: never opened again.
        archive.close();
        QCOMPARE(archiveLines(state.filePath("archive")), (QStringList {"1000", "1001", "1002", "1003", "1004"}));
    }

    // Skipped ones that leave the site dry are no failures: the folder
    // has all the site has.
    void skipsIntoADrySite()
    {
        RunFixture f;
        f.site.setPool(3);
        QVERIFY(writeFile(f.folder.filePath("wallpaper-1001.png"), "kept"));
        f.skipExisting = true;
        f.start("3");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QCOMPARE(f.saved, (QStringList {"wallpaper-1000.png", "wallpaper-1002.png"}));
        QCOMPARE(f.site.requestedPaths("/images/wallpaper-1001.png"), QStringList());
        QCOMPARE(f.summary.skipped, 1);
        // The folder holds all the site has now: a daily run that finds
        // nothing to complain about.
        QCOMPARE(f.summary.shortfallReport(), QString());
        QVERIFY(f.summary.holdsAllTheSiteHas());
        QVERIFY(f.summary.complete());
    }

    // A wallpaper in the archive is not even opened; the next run finds
    // others, and the archive has each saved one once.
    void theArchiveAcrossRuns()
    {
        QTemporaryDir state;
        const QString path = state.filePath("archive");
        RunFixture f;
        f.site.setPool(6);
        f.site.setListingSize(6);
        {
            DownloadArchive archive(path);
            f.archive = &archive;
            f.start("2");
            QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
            QVERIFY(f.summary.complete());
            f.archive = nullptr;
        }
        QCOMPARE(archiveLines(path), (QStringList {"1000", "1001"}));
        f.site.clearRequests();
        DownloadArchive archive(path);
        f.archive = &archive;
        f.start("2");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 2, 20000);
        QVERIFY(f.summary.complete());
        QCOMPARE(f.site.requestedPaths("/wallpaper/"), (QStringList {"/wallpaper/1002", "/wallpaper/1003"}));
        archive.close();
        QCOMPARE(archiveLines(path), (QStringList {"1000", "1001", "1002", "1003"}));
    }

    // The real thing: "Retry-After: 1" waits a whole second, and the site
    // then gets a second between requests for the rest of the run.
    void aRealSecond()
    {
        RunFixture f({5000ms, 5000ms, 5000ms, {1000ms}});
        f.site.addFault("/random/", DemoFault::answer(429, "Too Many Requests", "1"), 1);
        f.start("1");
        QTRY_COMPARE_WITH_TIMEOUT(f.ends, 1, 20000);
        QVERIFY(f.summary.complete());
        const QList<DemoRequest> asked = f.site.requests();
        QCOMPARE(asked.size(), 4); // the listing twice, the page, the image
        QCOMPARE(asked.at(1).path.left(8), QStringLiteral("/random/"));
        for (int i = 1; i < asked.size(); ++i) {
            const qint64 gap = asked.at(i).receivedMs - asked.at(i - 1).receivedMs;
            QVERIFY2(gap >= 950, qPrintable(QStringLiteral("%1 ms before %2").arg(gap).arg(asked.at(i).path)));
        }
    }
};

QTEST_GUILESS_MAIN(TestDownloadRunEngine)
#include "tst_download_run_engine.moc"
