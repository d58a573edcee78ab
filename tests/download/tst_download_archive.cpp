#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "common/error.h"
#include "download/download_archive.h"
#include "download/id_hash_set.h"
#include "support/files.h"

namespace {

QStringList linesOf(const QString &path)
{
    return QString::fromUtf8(readFile(path)).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestDownloadArchive : public QObject
{
    Q_OBJECT

private slots:
    // The identifiers' table: every one added is found, whether added one
    // by one past its room or many at once; others are not; twice is once.
    // The reference SipHash-2-4 vector, and a key of each process's own:
    // which identifiers share a hash is nothing a site can know.
    void aHashNoSiteCanAimAt()
    {
        const IdHashSet::Key key {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
        QByteArray message;
        for (char c = 0; c < 15; ++c)
            message.append(c);
        QCOMPARE(IdHashSet::sipHash(message, key), std::uint64_t(0xa129ca6149be45e5ull));
        QCOMPARE(IdHashSet::sipHash(QByteArray(), key), std::uint64_t(0x726fdb47dd0e0e31ull));
        const IdHashSet::Key processKey = IdHashSet::processKey();
        QVERIFY(processKey != IdHashSet::Key {});
        QCOMPARE(IdHashSet::hashOf("abc"), IdHashSet::sipHash("abc", processKey));
        QVERIFY(IdHashSet::hashOf("abc") != IdHashSet::sipHash("abc", key));
    }

    void theTableOfIdentifiers()
    {
        IdHashSet ids;
        std::vector<std::uint64_t> many;
        for (int i = 0; i < 50000; ++i) {
            QVERIFY(ids.insert(QByteArray::number(i, 36)));
            many.push_back(IdHashSet::hashOf(QByteArray("-") + QByteArray::number(i, 36)));
        }
        QVERIFY(!ids.insert(QByteArray::number(7, 36)));
        ids.insertHashes(many);
        ids.insertHashes(many);
        QCOMPARE(ids.size(), std::size_t(100000));
        for (int i = 0; i < 50000; ++i) {
            QVERIFY(ids.contains(QByteArray::number(i, 36)));
            QVERIFY(ids.contains(QByteArray("-") + QByteArray::number(i, 36)));
            QVERIFY(!ids.contains(QByteArray("+") + QByteArray::number(i, 36)));
        }
        QVERIFY(!IdHashSet().contains("anything"));
    }

    void remembersAcrossRuns()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("state/murovia/archive");
        {
            DownloadArchive archive(path); // made with its folders
            QCOMPARE(archive.size(), 0);
            archive.add("w1");
            archive.add("w2");
            archive.add("w1"); // known: not written twice
            archive.add("");   // no identifier
            archive.add("a\nb");
            QVERIFY(archive.contains("w2"));
            archive.close();
            QCOMPARE(archive.error(), QString());
        }
        QCOMPARE(readFile(path), QByteArray("w1\nw2\n"));
        DownloadArchive again(path);
        QCOMPARE(again.size(), 2);
        QVERIFY(again.contains("w1"));
        QVERIFY(again.contains("w2"));
        QVERIFY(!again.contains("w3"));
    }

    // A crash mid-append leaves a line without its end: it is no entry,
    // the ones before it are, and the next entry starts a line of its own.
    void aTornLastLineIsIgnored()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("archive");
        QVERIFY(writeFile(path, "w1\nw2\nw3-cut-sh"));
        {
            DownloadArchive archive(path);
            QCOMPARE(archive.size(), 2);
            QVERIFY(archive.contains("w2"));
            QVERIFY(!archive.contains("w3-cut-sh"));
            archive.add("w4");
        }
        DownloadArchive again(path);
        QCOMPARE(again.size(), 3);
        QVERIFY(again.contains("w4"));
        QVERIFY(!again.contains("w3-cut-sh"));
        QVERIFY(!again.contains("w3-cut-shw4"));
    }

    // Runs share the file: every line of each lands whole and once.
    void twoWritersAtOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("archive");
        constexpr int Each = 2000;
        {
            DownloadArchive first(path);
            DownloadArchive second(path);
            std::thread a([&] {
                for (int i = 0; i < Each; ++i)
                    first.add(QStringLiteral("first-%1").arg(i));
            });
            for (int i = 0; i < Each; ++i)
                second.add(QStringLiteral("second-%1").arg(i));
            a.join();
        }
        const QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 2 * Each);
        QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), 2 * Each);
        for (const QString &line : lines)
            QVERIFY2(QRegularExpression("^(first|second)-[0-9]+$").match(line).hasMatch(), qPrintable(line));
    }

    void aMillionEntries()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("archive");
        QByteArray text;
        for (int i = 0; i < 1000000; ++i)
            text += "wallpaper-" + QByteArray::number(i) + '\n';
        QVERIFY(writeFile(path, text));
        DownloadArchive archive(path);
        QCOMPARE(archive.size(), 1000000);
        QVERIFY(archive.contains("wallpaper-0"));
        QVERIFY(archive.contains("wallpaper-999999"));
        QVERIFY(!archive.contains("wallpaper-1000000"));
    }

    // What cannot be read and written is refused at once, with the
    // system's reason.
    void refusesWhatItCannotUse_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("why");
        QTest::newRow("a folder") << "folder"
                                  << "Is a directory";
        QTest::newRow("not readable") << "locked"
                                      << "Permission denied";
        QTest::newRow("under a file") << "plain/archive"
                                      << "plain: Not a directory";
    }

    void refusesWhatItCannotUse()
    {
        QFETCH(QString, name);
        QFETCH(QString, why);
        if (name == "locked" && ::geteuid() == 0)
            QSKIP("root reads every file");
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        QVERIFY(writeFile(dir.filePath("locked"), "w1\n"));
        QVERIFY(::chmod(QFile::encodeName(dir.filePath("locked")).constData(), 0200) == 0);
        QVERIFY(writeFile(dir.filePath("plain"), ""));
        const QString path = dir.filePath(name);
        try {
            DownloadArchive archive(path);
            QFAIL("no error");
        } catch (const Error &e) {
            QVERIFY2(e.message().startsWith("Cannot use the archive " + path + ": "), qPrintable(e.message()));
            QVERIFY2(e.message().endsWith(why), qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestDownloadArchive)
#include "tst_download_archive.moc"
