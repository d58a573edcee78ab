#include <atomic>
#include <chrono>

#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include "download/disk_writer.h"
#include "support/files.h"

using namespace std::chrono_literals;

namespace {

// Batches the writer made, from its own account.
std::atomic<int> batches = 0;

void countBatches(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.endsWith(QLatin1String("put in place with one sync")))
        ++batches;
}

} // namespace

class TestDiskWriter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QtMessageHandler m_previous = nullptr;

    // Commits files of the sizes given, counting the reports into saved.
    void commitFiles(DiskWriter &writer, const QList<qsizetype> &sizes, int &saved)
    {
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const DiskWriter::FileHandle file = writer.create(m_dir.filePath(QStringLiteral("file-%1").arg(i)));
            const QByteArray data(sizes.at(i), char('a' + i % 26));
            writer.write(file, data.constData(), size_t(data.size()));
            writer.commit(file, [&saved](const QString &error) {
                QVERIFY2(error.isEmpty(), qPrintable(error));
                ++saved;
            });
        }
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("murovia.download.debug=true"));
        m_previous = qInstallMessageHandler(countBatches);
    }
    void cleanupTestCase() { qInstallMessageHandler(m_previous); }
    void init()
    {
        batches = 0;
        for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_dir.filePath(name));
    }

    // Files committed together wait for each other and pay one sync; once
    // told that nothing more is coming, the writer does not wait for the
    // batch to fill, and what was committed before goes with it.
    void aBurstOfFilesIsOneBatch()
    {
        DiskWriter writer(DiskWriter::DefaultMaxQueuedBytes, 1h);
        int saved = 0;
        commitFiles(writer, QList<qsizetype>(30, 2000), saved);
        writer.hurry();
        QTRY_COMPARE_WITH_TIMEOUT(saved, 30, 10000);
        QCOMPARE(batches.load(), 1);
        for (int i = 0; i < 30; ++i)
            QCOMPARE(readFile(m_dir.filePath(QStringLiteral("file-%1").arg(i))), QByteArray(2000, char('a' + i % 26)));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 30);
    }

    // A batch's reports come in the order of its commits, and one of them
    // may still cancel a later one of the same batch.
    void aBatchReportsInOrder()
    {
        DiskWriter writer(DiskWriter::DefaultMaxQueuedBytes, 1h);
        QList<int> reported;
        QList<quint64> ids;
        for (int i = 0; i < 4; ++i) {
            const DiskWriter::FileHandle file = writer.create(m_dir.filePath(QStringLiteral("file-%1").arg(i)));
            writer.write(file, "data", 4);
            ids.append(writer.commit(file, [&, i](const QString &error) {
                QVERIFY2(error.isEmpty(), qPrintable(error));
                reported.append(i);
                if (i == 0)
                    writer.cancelReport(ids.at(2));
            }));
        }
        writer.hurry();
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 3, 10000);
        QCOMPARE(reported, (QList<int> {0, 1, 3}));
        QCOMPARE(batches.load(), 1);
        QCOMPARE(readFile(m_dir.filePath(QStringLiteral("file-2"))), QByteArray("data"));
    }

    // A batch that is large enough goes without waiting for its window.
    void aFullBatchGoesAtOnce_data()
    {
        QTest::addColumn<QList<qsizetype>>("sizes");
        QTest::newRow("that many files") << QList<qsizetype>(DiskWriter::BatchFiles, 100);
        QTest::newRow("that many bytes") << QList<qsizetype> {qsizetype(DiskWriter::BatchBytes)};
    }

    void aFullBatchGoesAtOnce()
    {
        QFETCH(QList<qsizetype>, sizes);
        DiskWriter writer(DiskWriter::DefaultMaxQueuedBytes, 1h);
        int saved = 0;
        commitFiles(writer, sizes, saved);
        QTRY_COMPARE_WITH_TIMEOUT(saved, int(sizes.size()), 20000);
    }

    // Small pieces are gathered into larger writes; each file is whole and
    // in order whatever the pieces' sizes, though the buffers of written
    // pieces go round between files, and a file dropped midway leaves
    // nothing, not even in the queue's count.
    void piecesMakeTheWholeFile()
    {
        DiskWriter writer(DiskWriter::DefaultMaxQueuedBytes, 1h);
        QByteArray expected, expectedOther;
        const DiskWriter::FileHandle file = writer.create(m_dir.filePath("pieces"));
        const DiskWriter::FileHandle other = writer.create(m_dir.filePath("other"));
        for (int i = 0; i < 3000; ++i) {
            const QByteArray piece(997 + i % 5 * 4096, char('a' + i % 26));
            writer.write(file, piece.constData(), size_t(piece.size()));
            expected += piece;
            const QByteArray otherPiece(16384 - i % 7 * 1000, char('0' + i % 10));
            writer.write(other, otherPiece.constData(), size_t(otherPiece.size()));
            expectedOther += otherPiece;
        }
        const DiskWriter::FileHandle dropped = writer.create(m_dir.filePath("dropped"));
        const QByteArray part(1000, 'x');
        writer.write(dropped, part.constData(), size_t(part.size()));
        int done = 0;
        writer.commit(file, [&done](const QString &error) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            ++done;
        });
        writer.commit(other, [&done](const QString &error) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            ++done;
        });
        writer.discard(dropped, [&done](const QString &) { ++done; });
        writer.hurry();
        QTRY_COMPARE_WITH_TIMEOUT(done, 3, 20000);
        QVERIFY(readFile(m_dir.filePath("pieces")) == expected);
        QVERIFY(readFile(m_dir.filePath("other")) == expectedOther);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList {"other", "pieces"}));
        QVERIFY(!writer.isFull());
    }

    // Every file waiting for its batch holds a descriptor: past the limit
    // the writer is full, and says so once one of them is closed.
    void openFilesAreBounded()
    {
        DiskWriter writer(DiskWriter::DefaultMaxQueuedBytes, 1h);
        QList<DiskWriter::FileHandle> files;
        for (int i = 0; i < DiskWriter::MaxOpenFiles; ++i)
            files.append(writer.create(m_dir.filePath(QStringLiteral("open-%1").arg(i))));
        QVERIFY(!writer.isFull());
        files.append(writer.create(m_dir.filePath(QStringLiteral("open-last"))));
        QVERIFY(writer.isFull());
        bool resumed = false;
        QObject context;
        writer.whenNotFull(&context, [&resumed] { resumed = true; });
        writer.discard(files.takeLast());
        QTRY_VERIFY_WITH_TIMEOUT(resumed, 10000);
        QVERIFY(!writer.isFull());
        int removed = 0;
        for (const DiskWriter::FileHandle &file : files)
            writer.discard(file, [&removed](const QString &) { ++removed; });
        QTRY_COMPARE_WITH_TIMEOUT(removed, DiskWriter::MaxOpenFiles, 10000);
        QVERIFY(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDiskWriter)
#include "tst_disk_writer.moc"
