/*
 * Tests how pictures in a folder are found, measured and shared out among monitors, with files
 * made on the spot in a temporary folder. The helpers build just enough bytes for each case: whole
 * images from Qt's writers where it has one, hand-made headers elsewhere. The tests write these
 * bytes to disk, call the static functions of FolderPictures and compare paths or sizes. fitted()
 * gives its pictures numbered names, so a data row can say p0 or p2 without knowing the folder.
 */
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/folder_pictures.h"
#include "support/files.h"

// A new wallpaper from a folder: which files are pictures, their sizes
// from their headers, and which picture fits which monitor.
namespace {

QByteArray encoded(const QSize &size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Lowest byte first, as GIF and WebP store numbers: 1920 (0x780) in two bytes is 80 07. Bits above
// the given count of bytes are dropped.
QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// A PNG's header alone: enough for its size and its kind.
QByteArray pngHeader(int width, int height)
{
    // The length is given because the text holds zero bytes, where a plain C string would end.
    // Eight signature bytes, the chunk's length (13) and its type make the 16.
    QByteArray b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (const int v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            b += char((v >> shift) & 0xFF);
    // Five more fields and a four-byte checksum follow the sizes in this chunk; the zeros cover
    // them with four to spare. A bit depth of zero is not valid PNG, so these files suit a header
    // reader, not a decoder.
    return b + QByteArray(13, '\0');
}

} // namespace

class TestFolderPictures : public QObject
{
    Q_OBJECT

private slots:
    void sizes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::newRow("PNG") << encoded({640, 360}, "PNG") << QSize(640, 360);
        QTest::newRow("JPEG") << encoded({300, 500}, "JPEG") << QSize(300, 500);
        QTest::newRow("BMP") << encoded({31, 17}, "BMP") << QSize(31, 17);
        QTest::newRow("GIF") << QByteArray("GIF89a") + littleEndian(1920, 2) + littleEndian(1080, 2) + QByteArray(20, 0)
                             << QSize(1920, 1080);
        // This format stores each side less one in three bytes, so 3839 and 2159 mean 3840x2160.
        QTest::newRow("WebP, extended") << QByteArray("RIFF") + littleEndian(100, 4) + "WEBPVP8X" + littleEndian(10, 4)
                + QByteArray(4, 0) + littleEndian(3839, 3) + littleEndian(2159, 3)
                + QByteArray(10, 0) << QSize(3840, 2160);
        // Both sides, less one, share one number: 1279 in the low 14 bits, 719 in the next 14.
        QTest::newRow("WebP, lossless") << QByteArray("RIFF") + littleEndian(100, 4) + "WEBPVP8L" + littleEndian(10, 4)
                + QByteArray(1, '\x2f') + littleEndian((1279u) | (719u << 14), 4)
                + QByteArray(10, 0) << QSize(1280, 720);
        QTest::newRow("not a picture") << QByteArray("hello, world\n") << QSize();
        QTest::newRow("a cut PNG") << QByteArray("\x89PNG\r\n\x1a\n", 8) << QSize();
    }

    void sizes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("p"), bytes));
        // No size at all becomes QSize(), -1 by -1, which is what the last two rows expect.
        QCOMPARE(FolderPictures::sizeOf(dir.filePath("p")).value_or(QSize()), size);
    }

    // Pictures by their bytes, not their names; never hidden, SVG or text.
    void whatIsAPicture()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.png"), pngHeader(10, 10)));
        QVERIFY(writeFile(dir.filePath("named-oddly.txt"), encoded({8, 8}, "JPEG")));
        QVERIFY(writeFile(dir.filePath(".hidden.png"), pngHeader(10, 10)));
        QVERIFY(writeFile(dir.filePath("notes.png"), "not a picture\n"));
        QVERIFY(writeFile(dir.filePath("drawing.svg"), "<svg xmlns='http://www.w3.org/2000/svg'/>"));
        QVERIFY(QDir(dir.path()).mkdir("sub.png"));
        QCOMPARE(FolderPictures::in(dir.path()),
                 (QStringList {dir.filePath("a.png"), dir.filePath("named-oddly.txt")}));
    }

    void neverTheOneShown()
    {
        const QStringList pictures {"/p/a.png", "/p/b.png"};
        // A blind pick between the two would pass all twenty rounds only about once in a million.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(FolderPictures::anyBut(pictures, {"/p/a.png"}), QStringLiteral("/p/b.png"));
        QCOMPARE(FolderPictures::anyBut({"/p/a.png"}, {"/p/a.png"}), QString());
    }

    // Each monitor the picture of its ratio, then one that covers it; its
    // own while there are enough; the one shown only when nothing else is left.
    void fitted_data()
    {
        QTest::addColumn<QList<QSize>>("pictures"); // named p0, p1, ...
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("chosen"); // for LEFT (1920x1080), RIGHT (1080x1920)
        const QList<QSize> mixed {{1080, 1920}, {1280, 720}, {3840, 2160}, {800, 600}};
        // p1 and p2 both have LEFT's 16:9, but only p2 covers 1920x1080; p0 is RIGHT's exact size.
        QTest::newRow("by ratio, then covering") << mixed << QStringList() << QStringList {"p2", "p0"};
        QTest::newRow("the one shown goes last") << mixed << QStringList {"p2"} << QStringList {"p1", "p0"};
        // p0 would cover RIGHT too, but LEFT has it, so RIGHT gets p1.
        QTest::newRow("a taken picture goes to one monitor only")
            << QList<QSize> {{3840, 2160}, {1280, 720}} << QStringList() << QStringList {"p0", "p1"};
        QTest::newRow("only one picture") << QList<QSize> {{3840, 2160}} << QStringList() << QStringList {"p0", "p0"};
    }

    void fitted()
    {
        QFETCH(QList<QSize>, pictures);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, chosen);
        QTemporaryDir dir;
        QStringList paths;
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            paths.append(dir.filePath(QStringLiteral("p%1").arg(i)));
            QVERIFY(writeFile(paths.last(), pngHeader(pictures.at(i).width(), pictures.at(i).height())));
        }
        QStringList shownPaths;
        for (const QString &name : shown)
            shownPaths.append(dir.filePath(name));
        const QList<Monitor> monitors {{"LEFT", QRect(0, 0, 1920, 1080)}, {"RIGHT", QRect(1920, 0, 1080, 1920)}};
        const QList<MonitorPicture> got = FolderPictures::fitted(monitors, paths, shownPaths);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(0).monitor, QStringLiteral("LEFT"));
        QCOMPARE(QFileInfo(got.at(0).path).fileName(), chosen.at(0));
        QCOMPARE(QFileInfo(got.at(1).path).fileName(), chosen.at(1));
    }
};

QTEST_GUILESS_MAIN(TestFolderPictures)
#include "tst_folder_pictures.moc"
