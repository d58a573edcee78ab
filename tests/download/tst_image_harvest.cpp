#include <QDir>
#include <QFile>
#include "net/http_session.h"
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "demo_site.h"
#include "download/image_harvest.h"
#include "support/files.h"

Q_DECLARE_METATYPE(HarvestResult)
using Arrange = std::function<void(const QString &path)>;
Q_DECLARE_METATYPE(Arrange)

class TestImageHarvest : public QObject
{
    Q_OBJECT

private:
    HarvestResult harvest(const QStringList &sources, const QString &folder)
    {
        ImageHarvest h(&m_session, sources, [folder] { return folder; });
        HarvestResult result;
        bool done = false;
        connect(&h, &ImageHarvest::finished, this, [&](const HarvestResult &r) {
            result = r;
            done = true;
        });
        h.start();
        [&] { QVERIFY(!done); }(); // never finishes inside start
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
        return result;
    }

    QStringList files() const { return QDir(m_dir->path()).entryList(QDir::Files, QDir::Time | QDir::Reversed); }
    QString url(const QString &path) const { return "http://" + m_site.host() + path; }

    HttpSession m_session;
    DemoSite m_site;
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void initTestCase() { QVERIFY(m_site.listen()); }
    void init()
    {
        m_site.clearRequests();
        m_dir = std::make_unique<QTemporaryDir>();
    }

    void noImagesWritesNothing()
    {
        const HarvestResult r = harvest({}, m_dir->path());
        QCOMPARE(r.wallpaperImages, 0);
        QCOMPARE(files(), QStringList {});
    }

    void savesOnlyWallpapersInDocumentOrder()
    {
        const HarvestResult r = harvest(
            {url("/images/wallpaper-1.png"), url("/static/logo.png"), url("/images/wallpaper-2.png")}, m_dir->path());
        QCOMPARE(r.wallpaperImages, 2);
        QCOMPARE(r.saved, 2);
        QCOMPARE(m_site.requestedPaths(), (QStringList {"/images/wallpaper-1.png", "/images/wallpaper-2.png"}));
        QCOMPARE(QFileInfo(m_dir->filePath("wallpaper-1.png")).size(), m_site.imageBytes("1").size());
        QCOMPARE(files().size(), 2);
    }

    void markerMatchesExactCase()
    {
        const HarvestResult r =
            harvest({url("/images/Wallpaper-1.png"), url("/images/WALLPAPER-2.png")}, m_dir->path());
        QCOMPARE(r.wallpaperImages, 0);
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
        QTest::newRow("marker in a folder segment") << ""
                                                    << "/images/wallpaper-set/photo-4.png"
                                                    << "photo-4.png";
        QTest::newRow("query kept in the name") << ""
                                                << "/images/wallpaper-4.png?size=full"
                                                << "wallpaper-4.png?size=full";
        QTest::newRow("percent escape kept") << ""
                                             << "/images/wallpaper-4%20b.png"
                                             << "wallpaper-4%20b.png";
    }

    void names()
    {
        QFETCH(QString, folderSuffix);
        QFETCH(QString, sourcePath);
        QFETCH(QString, fileName);
        const HarvestResult r = harvest({url(sourcePath)}, m_dir->path() + folderSuffix);
        QVERIFY2(r.saved == 1, qPrintable(r.firstFailure));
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
        QTest::newRow("empty folder") << ""
                                      << "http://h/wallpaper-42.jpg"
                                      << "/wallpaper-42.jpg";
        QTest::newRow("no slash in the source") << "/pics"
                                                << "wallpaper-42"
                                                << "/pics/wallpaper-42";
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
        const HarvestResult r = harvest({url("/images/wallpaper-dir/"), url("/images/wallpaper-5.png")}, m_dir->path());
        QCOMPARE(r.wallpaperImages, 2);
        QCOMPARE(r.saved, 1);
        QVERIFY2(r.firstFailure.startsWith(url("/images/wallpaper-dir/: ")), qPrintable(r.firstFailure));
        QCOMPARE(files(), QStringList {"wallpaper-5.png"});
    }

    // With skipping on, only a regular file that is not empty is a picture
    // the folder already has: its image is not asked for. Anything else
    // in its place is no reason to skip: the image goes as always, and is
    // saved or refused by the usual rules.
    void skipsWhatTheFolderHas_data()
    {
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<QString>("outcome"); // skipped, saved or refused
        const QByteArray older = DemoSite::imageBytes("older", 2048);
        QTest::newRow("a picture") << Arrange([older](const QString &path) { QVERIFY(writeFile(path, older)); })
                                   << "skipped";
        QTest::newRow("nothing") << Arrange([](const QString &) {}) << "saved";
        QTest::newRow("an empty file") << Arrange([](const QString &path) { QVERIFY(writeFile(path, "")); }) << "saved";
        QTest::newRow("a folder") << Arrange([](const QString &path) { QVERIFY(QDir().mkpath(path)); }) << "refused";
        QTest::newRow("a link to a picture") << Arrange([older](const QString &path) {
            QVERIFY(writeFile(path + ".real", older));
            QVERIFY(QFile::link(path + ".real", path));
        }) << "refused";
    }

    void skipsWhatTheFolderHas()
    {
        QFETCH(Arrange, arrange);
        QFETCH(QString, outcome);
        const QString path = m_dir->filePath("wallpaper-7.png");
        arrange(path);
        const QByteArray before = readFile(path);
        ImageHarvest h(&m_session, {url("/images/wallpaper-7.png"), url("/images/wallpaper-8.png")},
                       [this] { return m_dir->path(); });
        h.setSkipExisting(true);
        QSignalSpy skips(&h, &ImageHarvest::imageSkipped);
        QSignalSpy done(&h, &ImageHarvest::finished);
        h.start();
        QVERIFY(done.wait(10000));
        const auto result = done.takeFirst().at(0).value<HarvestResult>();
        QCOMPARE(result.wallpaperImages, 2);
        QCOMPARE(result.skipped, outcome == "skipped" ? 1 : 0);
        QCOMPARE(result.saved, outcome == "saved" ? 2 : 1);
        QVERIFY(!result.skippedAll());
        QCOMPARE(skips.size(), result.skipped);
        if (outcome == "skipped")
            QCOMPARE(skips.at(0).at(0).toString(), path);
        QCOMPARE(m_site.requestedPaths().contains("/images/wallpaper-7.png"), outcome == "saved");
        QVERIFY(m_site.requestedPaths().contains("/images/wallpaper-8.png"));
        if (outcome == "saved")
            QCOMPARE(readFile(path), m_site.imageBytes("7"));
        else
            QCOMPARE(readFile(path), before);
    }

    // Without it the folder's file is replaced, as always; and a file this
    // run saved is another picture of the same name, never a skip.
    void skipsOnlyWhenAskedAndNotThisRunsOwn()
    {
        QVERIFY(writeFile(m_dir->filePath("wallpaper-9.png"), DemoSite::imageBytes("older", 2048)));
        HarvestResult r = harvest({url("/images/wallpaper-9.png")}, m_dir->path());
        QCOMPARE(r.saved, 1);
        QCOMPARE(readFile(m_dir->filePath("wallpaper-9.png")), m_site.imageBytes("9"));

        TakenNames taken;
        taken.claim(m_dir->filePath("wallpaper-9.png"));
        ImageHarvest h(&m_session, {url("/images/wallpaper-9.png")}, [this] { return m_dir->path(); });
        h.setSkipExisting(true);
        h.setTakenPaths(&taken);
        QSignalSpy done(&h, &ImageHarvest::finished);
        h.start();
        QVERIFY(done.wait(10000));
        r = done.takeFirst().at(0).value<HarvestResult>();
        QCOMPARE(r.skipped, 0);
        QCOMPARE(r.saved, 1);
        QVERIFY(QFile::exists(m_dir->filePath("wallpaper-9 (2).png")));
    }

    void folderIsReadAtEveryImage()
    {
        QTemporaryDir second;
        int calls = 0;
        ImageHarvest h(&m_session, {url("/images/wallpaper-1.png"), url("/images/wallpaper-2.png")},
                       [&] { return ++calls == 1 ? m_dir->path() : second.path(); });
        QSignalSpy done(&h, &ImageHarvest::finished);
        h.start();
        QVERIFY(done.wait(10000));
        QVERIFY(QFile::exists(m_dir->filePath("wallpaper-1.png")));
        QVERIFY(QFile::exists(second.filePath("wallpaper-2.png")));
    }

    // An emptied folder box names no folder, least of all the root.
    void anEmptiedFolderFailsThePicture()
    {
        int calls = 0;
        ImageHarvest h(&m_session, {url("/images/wallpaper-1.png"), url("/images/wallpaper-2.png")},
                       [&] { return ++calls == 1 ? m_dir->path() : QString(); });
        QSignalSpy failed(&h, &ImageHarvest::imageFailed);
        QSignalSpy done(&h, &ImageHarvest::finished);
        h.start();
        QVERIFY(done.wait(10000));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("Unable to create directory"));
        QCOMPARE(m_site.requestedPaths(), QStringList {"/images/wallpaper-1.png"});
        QCOMPARE(files(), QStringList {"wallpaper-1.png"});
        QVERIFY(!QFile::exists("/wallpaper-2.png"));
    }
};

QTEST_GUILESS_MAIN(TestImageHarvest)
#include "tst_image_harvest.moc"
