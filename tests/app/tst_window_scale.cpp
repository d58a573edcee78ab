#include <QFont>
#include <QTest>

#include "gui/window_scale.h"

class TestWindowScale : public QObject
{
    Q_OBJECT

private slots:
    // The desktops' defaults change nothing; a larger font or dpi scales
    // in proportion, and the two are never counted twice.
    void factor_data()
    {
        QTest::addColumn<double>("points"); // -1: pixels
        QTest::addColumn<int>("pixels");
        QTest::addColumn<double>("dpi");
        QTest::addColumn<double>("factor");
        QTest::newRow("Qt's own default, 9 pt") << 9.0 << 0 << 96.0 << 1.0;
        QTest::newRow("KDE's default, 10 pt") << 10.0 << 0 << 96.0 << 1.0;
        QTest::newRow("GNOME's default, 11 pt") << 11.0 << 0 << 96.0 << 1.0;
        QTest::newRow("GNOME's Large Text on X: 120 dpi") << 11.0 << 0 << 120.0 << 1.25;
        QTest::newRow("a small font at 120 dpi still follows the dpi") << 9.0 << 0 << 120.0 << 1.25;
        QTest::newRow("a 16 pt font") << 16.0 << 0 << 96.0 << 1.45;
        QTest::newRow("22 px") << -1.0 << 22 << 96.0 << 1.5;
        QTest::newRow("a smaller dpi never shrinks it") << 11.0 << 0 << 72.0 << 1.0;
    }

    void factor()
    {
        QFETCH(double, points);
        QFETCH(int, pixels);
        QFETCH(double, dpi);
        QFETCH(double, factor);
        QFont font;
        if (points > 0)
            font.setPointSizeF(points);
        else
            font.setPixelSize(pixels);
        QCOMPARE(WindowScale::factorFor(font, dpi), factor);
    }

    // Controls that touched still touch, and text never outgrows its box.
    void lengths()
    {
        const QRect left(10, 10, 33, 20);
        const QRect right(43, 10, 33, 20);
        for (const double factor : {1.0, 1.25, 1.33, 1.5, 2.0}) {
            const QRect a = WindowScale::scaled(left, factor);
            const QRect b = WindowScale::scaled(right, factor);
            QCOMPARE(a.right() + 1, b.left());
            QVERIFY(WindowScale::scaledTextPixels(11, factor) <= 11 * factor);
        }
        QCOMPARE(WindowScale::scaledTextPixels(11, 1.0), 11);
        QCOMPARE(WindowScale::scaledTextPixels(11, 1.25), 13);
        QCOMPARE(WindowScale::scaledTextPixels(11, 2.0), 22);
        QCOMPARE(WindowScale::scaled(QSize(361, 279), 1.25), QSize(451, 349));
    }
};

QTEST_GUILESS_MAIN(TestWindowScale)
#include "tst_window_scale.moc"
