/*
 * Checks the single picture that composeSpannedPicture builds from one picture per monitor. Each
 * row draws a test picture with a white middle on black, saves it, has it placed on two monitors
 * side by side and reads pixels of the result. White at a monitor's centre shows that the
 * picture's middle landed there.
 */
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/spanned_picture.h"

// GNOME's one picture of all monitors: each monitor's picture covers its
// monitor, its middle shown, whatever its size, shape or pixel format.
class TestSpannedPicture : public QObject
{
    Q_OBJECT

private slots:
    void eachPictureCoversItsMonitor_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("the monitor's own size") << QSize(400, 300) << QImage::Format_RGB32;
        QTest::newRow("larger, the same shape") << QSize(800, 600) << QImage::Format_RGB32;
        QTest::newRow("smaller") << QSize(40, 30) << QImage::Format_RGB32;
        // To cover 400 by 300 this one must grow threefold to 36000 by 300, of which only 400
        // columns are shown. The tall strip is the same case turned round: eight times its size,
        // 400 by 32000.
        QTest::newRow("a long strip") << QSize(12000, 100) << QImage::Format_RGB32;
        QTest::newRow("a tall strip") << QSize(50, 4000) << QImage::Format_ARGB32;
        QTest::newRow("a colour table") << QSize(400, 300) << QImage::Format_Indexed8;
        QTest::newRow("one bit a pixel") << QSize(401, 299) << QImage::Format_Mono;
    }

    void eachPictureCoversItsMonitor()
    {
        QFETCH(QSize, size);
        QFETCH(QImage::Format, format);
        QTemporaryDir dir;
        // Its middle white, the rest black: the middle of what is shown.
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::black);
        // A quarter of the picture each way, around its centre: for 400 by 300 it starts at 150,
        // 113 and measures 100 by 75. qMax keeps it at least one pixel wide and high.
        const QRect middle(size.width() / 2 - size.width() / 8, size.height() / 2 - size.height() / 8,
                           qMax(1, size.width() / 4), qMax(1, size.height() / 4));
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                picture.setPixelColor(x, y, Qt::white);
        // Threshold dithering maps each pixel by itself, so black and white stay plain areas even
        // in one bit, with no pattern that could put a black pixel at the centre.
        picture = picture.convertToFormat(format, Qt::ThresholdDither);
        QVERIFY(picture.save(dir.filePath("p.png")));
        const QRect left(0, 0, 400, 300);
        const QRect right(400, 0, 400, 300);
        const QString target = dir.filePath("spanned.png");
        // An empty string means success; otherwise the comparison prints the returned text.
        QCOMPARE(composeSpannedPicture({{left, dir.filePath("p.png")}, {right, dir.filePath("p.png")}}, target),
                 QString());
        const QImage canvas(target);
        // The canvas is the area both monitors take up together: 400 + 400 wide and 300 high.
        QCOMPARE(canvas.size(), QSize(800, 300));
        for (const QRect &monitor : {left, right})
            QCOMPARE(canvas.pixelColor(monitor.center()), QColor(Qt::white));
        // A same-shaped picture shows whole: its corners are its own.
        if (size.width() * 3 == size.height() * 4)
            QCOMPARE(canvas.pixelColor(QPoint(1, 1)), QColor(Qt::black));
    }
};

// QImage works without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestSpannedPicture)
#include "tst_spanned_picture.moc"
