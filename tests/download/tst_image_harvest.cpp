/*
 * Runs ImageHarvest over lists of image addresses, most of them served by a demo site, and checks
 * which are requested, what is handed over and what ends up in the folder. A harvest reports each
 * wallpaper image through imageDone, with its file if it was fetched, and closes with finished and
 * the totals. Tests interested in the folder use the harvest helper, which commits every file
 * handed over; tests interested in files still held connect to the signals themselves and commit
 * nothing. Session and site serve the whole class, while the folder, the request log and the
 * faults are renewed before each test, so a test sees only its own traffic.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "demo_site.h"
#include "download/disk_writer.h"
#include "download/image_harvest.h"
#include "net/http_session.h"
#include "support/files.h"

using Arrange = std::function<void(const QString &path)>;
// Both types are used as columns of test data, which are stored by metatype, so addColumn and
// QFETCH need them declared.
Q_DECLARE_METATYPE(Arrange)
Q_DECLARE_METATYPE(HarvestedImage::Outcome)

namespace {

// What a harvest handed over, the fetched files put where it said they
// would go, as a run does when the folder stays as it was.
struct Harvested
{
    HarvestResult result;
    // In the order of the imageDone signals. The file pointers are cleared before the helper
    // returns, so only the address, path, outcome and reason are left to read.
    QList<HarvestedImage> images;
    QStringList failures; // "address: reason"
};

} // namespace

class TestImageHarvest : public QObject
{
    Q_OBJECT

private:
    // Takes a harvest that has not been started, so a caller can set its options first. Connects,
    // starts it, then runs the event loop until the harvest has finished and every commit has
    // called back.
    Harvested harvest(ImageHarvest &h)
    {
        Harvested out;
        bool done = false;
        int committing = 0;
        connect(&h, &ImageHarvest::imageDone, this, [&](const HarvestedImage &image) {
            out.images.append(image);
            if (image.outcome == HarvestedImage::Outcome::Failed)
                out.failures.append(image.address + ": " + image.reason);
            // Skipped and failed images come without a file and leave nothing to commit.
            if (image.file) {
                // Counts commits still open. The last one may report after finished has been
                // emitted, so done alone would let a test look at the folder too early.
                ++committing;
                image.file->commit(image.path, nullptr, [&](const QString &error) {
                    QVERIFY2(error.isEmpty(), qPrintable(error));
                    --committing;
                });
            }
        });
        connect(&h, &ImageHarvest::finished, this, [&](const HarvestResult &r) {
            out.result = r;
            done = true;
        });
        h.start();
        // QVERIFY and its relatives leave the function with a bare return, which does not compile
        // in one that returns a value, hence the void lambdas. A failure is recorded, but only the
        // lambda is left and the helper goes on.
        [&] { QVERIFY(!done); }(); // never finishes inside start
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done && committing == 0, 10000); }();
        // Only what was handed over is kept: the harvest holds nothing.
        for (HarvestedImage &image : out.images)
            image.file.reset();
        return out;
    }
    // For tests that need no options: the folder stays the same for every image, and the harvest
    // is gone by the time the result is returned.
    Harvested harvest(const QStringList &sources, const QString &folder)
    {
        ImageHarvest h(&m_session, sources, [folder] { return folder; });
        return harvest(h);
    }

    // Names in the test folder, oldest first, since QDir::Time alone puts the newest first. Hidden
    // files are listed too, so a leftover whose name starts with a dot would show up in the
    // comparisons.
    QStringList files() const
    {
        return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Time | QDir::Reversed);
    }
    // The path must start with a slash, as nothing is put between it and the host.
    QString url(const QString &path) const { return "http://" + m_site.host() + path; }

    HttpSession m_session;
    DemoSite m_site;
    // Held by pointer so that init can replace it; destroying the old QTemporaryDir removes that
    // folder with all it contains.
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    // If the site cannot listen, this failure makes Qt Test skip the test functions instead of
    // letting each run into its timeout.
    void initTestCase() { QVERIFY(m_site.listen()); }
    // Runs before every test function and before every row of a table, so rows do not see each
    // other's files or requests.
    void init()
    {
        m_site.clearRequests();
        m_site.clearFaults();
        m_dir = std::make_unique<QTemporaryDir>();
    }

    void noImagesWritesNothing()
    {
        // An empty list still ends with finished, and through the event loop like any other: the
        // helper checks that it does not come inside start.
        const Harvested h = harvest({}, m_dir->path());
        QCOMPARE(h.result.wallpaperImages, 0);
        QCOMPARE(files(), QStringList {});
    }

    // Fetched one after the other in document order, and handed over whole
    // in that order: nothing is in place until its owner puts it there.
    void fetchesOnlyWallpapersInDocumentOrder()
    {
        // The logo stands between two wallpapers: it must be neither requested nor reported, and
        // it must not end the walk.
        ImageHarvest h(&m_session,
                       {url("/images/wallpaper-1.png"), url("/static/logo.png"), url("/images/wallpaper-2.png")},
                       [this] { return m_dir->path(); });
        QList<HarvestedImage> images;
        // The copy in the list keeps the fetched file alive; clearing the list below is what drops
        // it.
        connect(&h, &ImageHarvest::imageDone, this, [&](const HarvestedImage &image) { images.append(image); });
        // The spy has to exist before start, and its wait runs the event loop that the transfers
        // need.
        QSignalSpy done(&h, &ImageHarvest::finished);
        h.start();
        QVERIFY(done.wait(10000));
        QCOMPARE(m_site.requestedPaths(), (QStringList {"/images/wallpaper-1.png", "/images/wallpaper-2.png"}));
        QCOMPARE(images.size(), 2);
        QCOMPARE(images.at(0).address, url("/images/wallpaper-1.png"));
        QCOMPARE(images.at(1).address, url("/images/wallpaper-2.png"));
        QCOMPARE(images.at(0).file->bytes(), qint64(m_site.imageBytes("1").size()));
        QCOMPARE(done.at(0).at(0).value<HarvestResult>().fetched, 2);
        // Two small pictures held, and nothing on disk yet.
        QCOMPARE(DiskWriter::instance().filesOnTheirWay(), 2);
        QCOMPARE(files(), QStringList());
        // Dropped unwanted, they leave nothing behind.
        images.clear();
        // Dropped files are cleaned up a little later, not inside clear, so the count is polled.
        QTRY_COMPARE(DiskWriter::instance().filesOnTheirWay(), 0);
        QCOMPARE(files(), QStringList());
    }

    void markerMatchesExactCase()
    {
        // Both addresses exist in form on the site, so the empty request log shows that the marker
        // alone turned them away.
        const Harvested h = harvest({url("/images/Wallpaper-1.png"), url("/images/WALLPAPER-2.png")}, m_dir->path());
        QCOMPARE(h.result.wallpaperImages, 0);
        QVERIFY(m_site.requestedPaths().isEmpty());
    }

    void names_data()
    {
        QTest::addColumn<QString>("folderSuffix");
        QTest::addColumn<QString>("sourcePath");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("folder without slash") << ""
                                              << "/images/wallpaper-4.png"
                                              << "wallpaper-4.png";
        QTest::newRow("folder with slash") << "/"
                                           << "/images/wallpaper-4.png"
                                           << "wallpaper-4.png";
        // The marker is looked for in the whole address, but the file name is only what follows
        // the last slash.
        QTest::newRow("marker in a folder segment") << ""
                                                    << "/images/wallpaper-set/photo-4.png"
                                                    << "photo-4.png";
        QTest::newRow("query kept in the name") << ""
                                                << "/images/wallpaper-4.png?size=full"
                                                << "wallpaper-4.png?size=full";
        // The name is taken from the address as written: %20 stays three characters and is not
        // turned into a blank.
        QTest::newRow("percent escape kept") << ""
                                             << "/images/wallpaper-4%20b.png"
                                             << "wallpaper-4%20b.png";
    }

    void names()
    {
        QFETCH(QString, folderSuffix);
        QFETCH(QString, sourcePath);
        QFETCH(QString, fileName);
        const Harvested h = harvest({url(sourcePath)}, m_dir->path() + folderSuffix);
        // On failure this prints the recorded reasons, which say more than a count of zero.
        QVERIFY2(h.result.fetched == 1, qPrintable(h.failures.join('\n')));
        QCOMPARE(files(), QStringList {fileName});
    }

    void targetPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("src");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/pics"
                               << "http://h/a/wallpaper-42.jpg"
                               << "/pics/wallpaper-42.jpg";
        QTest::newRow("trailing slash") << "/pics/"
                                        << "http://h/a/wallpaper-42.jpg"
                                        << "/pics/wallpaper-42.jpg";
        // The joining alone yields a path at the root here. Refusing an empty folder happens in
        // the walk, which anEmptiedFolderFailsThePicture covers.
        QTest::newRow("empty folder") << ""
                                      << "http://h/wallpaper-42.jpg"
                                      << "/wallpaper-42.jpg";
        QTest::newRow("no slash in the source") << "/pics"
                                                << "wallpaper-42"
                                                << "/pics/wallpaper-42";
        // Nothing follows the last slash, so the path names the folder itself and not a file in
        // it.
        QTest::newRow("source ending in a slash") << "/pics"
                                                  << "http://h/wallpaper-42/"
                                                  << "/pics/";
    }

    void targetPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, src);
        QFETCH(QString, path);
        QCOMPARE(ImageHarvest::targetPath(folder, src), path);
    }

    void failuresAreRecordedAndTheWalkGoesOn()
    {
        // The first address ends in a slash and so has no file name. It still counts as a
        // wallpaper image, which gives two found and one fetched.
        const Harvested h = harvest({url("/images/wallpaper-dir/"), url("/images/wallpaper-5.png")}, m_dir->path());
        QCOMPARE(h.result.wallpaperImages, 2);
        QCOMPARE(h.result.fetched, 1);
        QCOMPARE(h.failures.size(), 1);
        QVERIFY2(h.failures.at(0).startsWith(url("/images/wallpaper-dir/: ")), qPrintable(h.failures.at(0)));
        QCOMPARE(files(), QStringList {"wallpaper-5.png"});
    }

    // What the URL Standard refuses is refused before any connection, and
    // says so; other schemes are told apart.
    void invalidAddressesAreRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        const QString invalid = QStringLiteral("is not a valid address");
        // A host whose last part is a number is read as an IPv4 address, and that has at most four
        // parts.
        QTest::newRow("five IPv4 parts") << "http://1.2.3.4.5/wallpaper-1.png" << invalid;
        QTest::newRow("an IPv4 number too large") << "http://256.0.0.1/wallpaper-1.png" << invalid;
        // The last part is all digits, so the host is read as IPv4; its leading zero then means
        // octal, where 9 is no digit.
        QTest::newRow("a last part that is no decimal") << "http://foo.09/wallpaper-1.png" << invalid;
        QTest::newRow("an IPv6 zone") << "http://[fe80::1%eth0]/wallpaper-1.png" << invalid;
        QTest::newRow("invalid Punycode") << "http://xn--a.test/wallpaper-1.png" << invalid;
        // Ports end at 65535.
        QTest::newRow("a port too large") << "http://127.0.0.1:99999/wallpaper-1.png" << invalid;
        QTest::newRow("a forbidden host code point") << "http://exa<mple.test/wallpaper-1.png" << invalid;
        QTest::newRow("another scheme") << "file:///etc/wallpaper-1.png"
                                        << "Only http and https addresses are downloaded";
    }

    void invalidAddressesAreRefused()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        // The good address behind the bad one shows that a refusal costs only its own image.
        const Harvested h = harvest({address, url("/images/wallpaper-5.png")}, m_dir->path());
        QCOMPARE(h.failures, QStringList {address + ": " + reason});
        QCOMPARE(m_site.requestedPaths(), QStringList {"/images/wallpaper-5.png"});
        QCOMPARE(files(), QStringList {"wallpaper-5.png"});
    }

    // With skipping on, only a regular file that is not empty is a picture
    // the folder already has: its image is not asked for. Anything else
    // in its place is no reason to skip: the image is fetched as always,
    // or refused by the usual rules.
    void skipsWhatTheFolderHas_data()
    {
        using Outcome = HarvestedImage::Outcome;
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<Outcome>("outcome");
        const QByteArray older = DemoSite::imageBytes("older", 2048);
        QTest::newRow("a picture") << Arrange([older](const QString &path) { QVERIFY(writeFile(path, older)); })
                                   << Outcome::Skipped;
        QTest::newRow("nothing") << Arrange([](const QString &) {}) << Outcome::Fetched;
        QTest::newRow("an empty file") << Arrange([](const QString &path) { QVERIFY(writeFile(path, "")); })
                                       << Outcome::Fetched;
        QTest::newRow("a folder") << Arrange([](const QString &path) { QVERIFY(QDir().mkpath(path)); })
                                  << Outcome::Failed;
        // The link leads to a regular file with content, so a check that followed it would skip.
        // The link itself is what counts, and the image is refused.
        QTest::newRow("a link to a picture") << Arrange([older](const QString &path) {
            QVERIFY(writeFile(path + ".real", older));
            QVERIFY(QFile::link(path + ".real", path));
        }) << Outcome::Failed;
    }

    void skipsWhatTheFolderHas()
    {
        QFETCH(Arrange, arrange);
        QFETCH(HarvestedImage::Outcome, outcome);
        const bool skipped = outcome == HarvestedImage::Outcome::Skipped;
        // The same path the harvest will work out for the first image, so whatever arrange puts
        // there stands in its way.
        const QString path = m_dir->filePath("wallpaper-7.png");
        arrange(path);
        ImageHarvest h(&m_session, {url("/images/wallpaper-7.png"), url("/images/wallpaper-8.png")},
                       [this] { return m_dir->path(); });
        h.setSkipExisting(true);
        QList<HarvestedImage> images;
        connect(&h, &ImageHarvest::imageDone, this, [&](const HarvestedImage &image) { images.append(image); });
        QSignalSpy done(&h, &ImageHarvest::finished);
        h.start();
        QVERIFY(done.wait(10000));
        const auto result = done.takeFirst().at(0).value<HarvestResult>();
        QCOMPARE(result.wallpaperImages, 2);
        QCOMPARE(result.skipped, skipped ? 1 : 0);
        QCOMPARE(images.at(0).outcome, outcome);
        // Requested only when the outcome is Fetched: a skip needs no transfer, and for the folder
        // and the link the refusal comes before the request.
        QCOMPARE(m_site.requestedPaths().contains("/images/wallpaper-7.png"),
                 outcome == HarvestedImage::Outcome::Fetched);
        // The second image has nothing in its way and must be asked for whatever became of the
        // first.
        QVERIFY(m_site.requestedPaths().contains("/images/wallpaper-8.png"));
    }

    // A file this run took is another picture of the same name, never a skip.
    void skipsNotThisRunsOwn()
    {
        QVERIFY(writeFile(m_dir->filePath("wallpaper-9.png"), DemoSite::imageBytes("older", 2048)));
        TakenNames taken;
        // The file on disk is regular and not empty, so by itself it would be skipped, as in the
        // test above. The claim is the only difference.
        taken.claim(m_dir->filePath("wallpaper-9.png"));
        ImageHarvest h(&m_session, {url("/images/wallpaper-9.png")}, [this] { return m_dir->path(); });
        // The harvest is given a pointer, so taken is declared before it and outlives it.
        h.setSkipExisting(true, &taken);
        QSignalSpy done(&h, &ImageHarvest::finished);
        h.start();
        QVERIFY(done.wait(10000));
        const auto r = done.takeFirst().at(0).value<HarvestResult>();
        QCOMPARE(r.skipped, 0);
        QCOMPARE(r.fetched, 1);
    }

    // Each temporary file goes beside where its picture would be, in the
    // folder as it is when the image is asked for.
    void folderIsReadAtEveryImage()
    {
        QTemporaryDir second;
        int calls = 0;
        ImageHarvest h(&m_session, {url("/images/wallpaper-1.png"), url("/images/wallpaper-2.png")},
                       [&] { return ++calls == 1 ? m_dir->path() : second.path(); });
        const Harvested out = harvest(h);
        QCOMPARE(out.result.fetched, 2);
        QVERIFY(QFile::exists(m_dir->filePath("wallpaper-1.png")));
        QVERIFY(QFile::exists(second.filePath("wallpaper-2.png")));
    }

    // An emptied folder box names no folder, least of all the root.
    void anEmptiedFolderFailsThePicture()
    {
        int calls = 0;
        ImageHarvest h(&m_session, {url("/images/wallpaper-1.png"), url("/images/wallpaper-2.png")},
                       [&] { return ++calls == 1 ? m_dir->path() : QString(); });
        const Harvested out = harvest(h);
        // The empty folder fails just this picture, and before it is requested, as the request log
        // below shows; the first one is already in place and stays.
        QCOMPARE(out.failures, QStringList {url("/images/wallpaper-2.png") + ": Unable to create directory"});
        QCOMPARE(m_site.requestedPaths(), QStringList {"/images/wallpaper-1.png"});
        QCOMPARE(files(), QStringList {"wallpaper-1.png"});
    }

    // Ahead of its turn a harvest keeps few whole files, each with its
    // descriptor: it waits off the network until it is released.
    void aHeldHarvestWaitsAfterAFewFiles()
    {
        QStringList sources;
        // Two more than may be held, so the walk has to stop with images left over.
        for (int i = 0; i < ImageHarvest::MaxHeldFiles + 2; ++i)
            sources.append(url(QStringLiteral("/images/wallpaper-h%1.png").arg(i)));
        ImageHarvest h(&m_session, sources, [this] { return m_dir->path(); });
        // Set before start, so the limit applies from the first image on.
        h.hold();
        QList<HarvestedImage> images;
        connect(&h, &ImageHarvest::imageDone, this, [&](const HarvestedImage &image) { images.append(image); });
        QSignalSpy waits(&h, &ImageHarvest::walkWaits);
        QSignalSpy done(&h, &ImageHarvest::finished);
        h.start();
        QVERIFY(waits.wait(10000));
        QCOMPARE(images.size(), ImageHarvest::MaxHeldFiles);
        QVERIFY(!h.isOnTheNetwork());
        // As many requests as files held: the next image is not asked for in advance.
        QCOMPARE(m_site.requestedPaths().size(), ImageHarvest::MaxHeldFiles);
        // The list still owns all the files at this point, so it is the release, not a freed
        // place, that lets the walk go on.
        h.release();
        QVERIFY(done.wait(10000));
        QCOMPARE(images.size(), sources.size());
    }

    // Stopped with an image under way: nothing of it stays, and what was
    // handed over is its owner's.
    void stopCutsTheImageUnderWay()
    {
        // The site logs the request but does not answer, which keeps the second image under way
        // for as long as the test needs.
        m_site.addFault("/images/wallpaper-s2.png", DemoFault::silence());
        ImageHarvest h(&m_session, {url("/images/wallpaper-s1.png"), url("/images/wallpaper-s2.png")},
                       [this] { return m_dir->path(); });
        QList<HarvestedImage> images;
        connect(&h, &ImageHarvest::imageDone, this, [&](const HarvestedImage &image) { images.append(image); });
        QSignalSpy done(&h, &ImageHarvest::finished);
        h.start();
        // Waits until the request has arrived; a stop before that would not meet a transfer in
        // progress.
        QTRY_VERIFY_WITH_TIMEOUT(!m_site.requestedPaths("/images/wallpaper-s2.png").isEmpty(), 10000);
        QTRY_COMPARE(DiskWriter::instance().filesOnTheirWay(), 1); // the first one, held
        h.stop();
        // Checked without waiting: unlike start, stop emits finished before it returns, and just
        // once.
        QCOMPARE(done.size(), 1);
        QVERIFY(done.at(0).at(0).value<HarvestResult>().cutOff);
        // The image that was cut off is not reported through imageDone, not even as failed.
        QCOMPARE(images.size(), 1);
        images.clear();
        QTRY_COMPARE(DiskWriter::instance().filesOnTheirWay(), 0);
        QCOMPARE(files(), QStringList());
    }
};

// Signals, timers and the network need an event loop, so a core application is created, but
// without a GUI.
QTEST_GUILESS_MAIN(TestImageHarvest)
#include "tst_image_harvest.moc"
