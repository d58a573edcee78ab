#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "download/durable_file.h"
#include "support/files.h"

// Changes the world between writing a file and putting it in place.
using Arrange = std::function<void(DurableFile &file)>;
Q_DECLARE_METATYPE(Arrange)

namespace {

QStringList partsIn(const QString &folder)
{
    return QDir(folder).entryList({".murovia-*.part"}, QDir::Files | QDir::Hidden);
}

void writeFile(DurableFile &file, const QByteArray &data)
{
    DurableSteps::createTemporary(file);
    DurableSteps::write(file, data.constData(), size_t(data.size()));
}

} // namespace

class TestDurableFile : public QObject
{
    Q_OBJECT

private slots:
    void aBatchReplacesItsTargetsWhole_data()
    {
        QTest::addColumn<bool>("sync");
        QTest::newRow("synced") << true;
        QTest::newRow("without syncs, as the benchmark measures") << false;
    }

    void aBatchReplacesItsTargetsWhole()
    {
        QFETCH(bool, sync);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("b"));
        const QString old = dir.filePath("wallpaper-1.jpg");
        QVERIFY(writeFile(old, "an older, longer picture"));

        DurableFile first, second;
        first.target = QFile::encodeName(old);
        second.target = QFile::encodeName(dir.filePath("b/wallpaper-2.jpg"));
        writeFile(first, "new");
        writeFile(second, QByteArray(100000, 'x'));
        // Hidden, beside its target, named after this process.
        QCOMPARE(QFileInfo(QFile::decodeName(first.temp)).path(), dir.path());
        QVERIFY2(QFileInfo(QFile::decodeName(first.temp))
                     .fileName()
                     .startsWith(QStringLiteral(".murovia-%1-").arg(::getpid())),
                 first.temp.constData());
        QCOMPARE(readFile(old), "an older, longer picture"); // until it is put in place

        DurableSteps::putInPlace({&first, &second}, sync);
        QCOMPARE(first.failure(), QString());
        QCOMPARE(second.failure(), QString());
        QCOMPARE(readFile(old), "new");
        QCOMPARE(readFile(dir.filePath("b/wallpaper-2.jpg")), QByteArray(100000, 'x'));
        QCOMPARE(partsIn(dir.path()), QStringList());
        QCOMPARE(partsIn(dir.filePath("b")), QStringList());
        QCOMPARE(first.fd, -1);
    }

    void aFailedFileLeavesItsTargetAndNoTemporaryFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<QString>("error"); // %1: the target

        QTest::newRow("folder gone") << "missing/wallpaper-1.jpg" << Arrange()
                                     << "Cannot write %1: No such file or directory";
        QTest::newRow("disk full") << "wallpaper-1.jpg" << Arrange([](DurableFile &file) {
            const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            QVERIFY(full >= 0);
            ::dup2(full, file.fd);
            ::close(full);
        }) << "Cannot write %1: No space left on device";
        QTest::newRow("a link put in place meanwhile") << "wallpaper-1.jpg" << Arrange([](DurableFile &file) {
            QVERIFY(QFile::link("/etc/hostname", QFile::decodeName(file.target)));
        }) << "%1 is a symbolic link";
        QTest::newRow("a folder put in place meanwhile") << "wallpaper-1.jpg" << Arrange([](DurableFile &file) {
            QVERIFY(QDir().mkdir(QFile::decodeName(file.target)));
        }) << "Cannot save %1: Is a directory";
    }

    void aFailedFileLeavesItsTargetAndNoTemporaryFile()
    {
        QFETCH(QString, name);
        QFETCH(Arrange, arrange);
        QFETCH(QString, error);
        QTemporaryDir dir;
        DurableFile failing, fine;
        failing.target = QFile::encodeName(dir.filePath(name));
        fine.target = QFile::encodeName(dir.filePath("wallpaper-2.jpg"));
        DurableSteps::createTemporary(failing);
        if (arrange)
            arrange(failing);
        DurableSteps::write(failing, "picture", 7);
        writeFile(fine, "other");

        DurableSteps::putInPlace({&failing, &fine}, true);
        QCOMPARE(failing.failure(), error.arg(dir.filePath(name)));
        QCOMPARE(partsIn(dir.path()), QStringList());
        QVERIFY(readFile(dir.filePath(name)) != "picture");
        // One file failing costs the others of its batch nothing.
        QCOMPARE(fine.failure(), QString());
        QCOMPARE(readFile(dir.filePath("wallpaper-2.jpg")), "other");
    }

    void theFirstFailureIsTheOneKept()
    {
        DurableFile file;
        file.fail("first");
        file.fail("second");
        QCOMPARE(file.failure(), "first");
    }

    void aDiscardedFileLeavesNothing()
    {
        QTemporaryDir dir;
        DurableFile file;
        file.target = QFile::encodeName(dir.filePath("wallpaper-1.jpg"));
        writeFile(file, "half a picture");
        QCOMPARE(partsIn(dir.path()).size(), 1);
        DurableSteps::removeTemporary(file);
        QCOMPARE(partsIn(dir.path()), QStringList());
        QVERIFY(!QFile::exists(dir.filePath("wallpaper-1.jpg")));
        QCOMPARE(file.fd, -1);
    }
};

QTEST_GUILESS_MAIN(TestDurableFile)
#include "tst_durable_file.moc"
