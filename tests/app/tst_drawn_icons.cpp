/*
 * Renders the icons from applicationIcon and openFolderIcon to images and probes single pixels. A
 * data table runs the first test over both icons at three sizes, while the other two tests cover a
 * device pixel ratio of 2.0 and the disabled mode.
 */
#include <QApplication>
#include <QImage>
#include <QTest>

#include "gui/drawn_icons.h"

class TestDrawnIcons : public QObject
{
    Q_OBJECT

private slots:
    void drawsAtEverySize_data()
    {
        QTest::addColumn<QIcon>("icon");
        QTest::addColumn<int>("side");
        for (int side : {16, 48, 256}) {
            QTest::addRow("star %d", side) << applicationIcon() << side;
            QTest::addRow("folder %d", side) << openFolderIcon() << side;
        }
    }

    // A drawing scaled wrongly lands outside the pixmap or in one corner.
    void drawsAtEverySize()
    {
        QFETCH(QIcon, icon);
        QFETCH(int, side);
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        // Both top corners must stay transparent and a point just below the middle opaque. For
        // side 16 that point is (8, 48 / 5 = 9).
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(side / 2, side * 3 / 5)), 255);
        QCOMPARE(qAlpha(image.pixel(side - 1, 0)), 0);
    }

    void hiDpiPixmapHasTheDevicePixels()
    {
        const QPixmap pixmap = applicationIcon().pixmap(QSize(16, 16), 2.0);
        QCOMPARE(pixmap.size(), QSize(32, 32));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    }

    void disabledIsGreyed()
    {
        const QIcon icon = openFolderIcon();
        const QImage normal = icon.pixmap(QSize(16, 16)).toImage();
        const QImage disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
        QCOMPARE(disabled.size(), normal.size());
        QVERIFY(disabled != normal);
        // Equal red, green and blue mean the pixel has no hue left.
        const QRgb centre = disabled.pixel(8, 10);
        QCOMPARE(qRed(centre) == qGreen(centre) && qGreen(centre) == qBlue(centre), true);
    }
};

QTEST_MAIN(TestDrawnIcons)
#include "tst_drawn_icons.moc"
