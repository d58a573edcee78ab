/*
 * Compares group boxes drawn by ProgramStyle with the same boxes drawn by plain fusion, pixel by
 * pixel, and checks when useProgramStyle() replaces the application's style. grabBox() renders one
 * box per style under equal conditions, and largestChannelDifference() reduces the two images to
 * their worst pixel.
 */
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QStyleFactory>
#include <QTest>

#include "gui/program_style.h"

namespace {

// Font size and box size are fixed so that two grabs differ only by style. The box does not own
// the style, which must outlive the call.
QImage grabBox(QStyle *style, const QString &title, bool checkable)
{
    QGroupBox box(title);
    box.setStyle(style);
    box.setCheckable(checkable);
    QFont font;
    font.setPixelSize(11);
    box.setFont(font);
    box.resize(169, 89);
    return box.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// For example, (10, 20, 30) against (10, 50, 25) with equal alpha gives 30. b must be at least as
// large as a; where is left alone when the images are equal, and holds the first of several equal
// maxima.
int largestChannelDifference(const QImage &a, const QImage &b, QPoint *where)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d = qMax(qMax(qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q))),
                               qMax(qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q))));
            if (d > largest) {
                largest = d;
                *where = {x, y};
            }
        }
    }
    return largest;
}

} // namespace

class TestProgramStyle : public QObject
{
    Q_OBJECT

private slots:
    void looksLikeFusion_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("checkable");
        QTest::newRow("titled") << "Categories" << false;
        QTest::newRow("no title") << "" << false;
        QTest::newRow("checkable") << "Purity" << true;
    }

    // A frame in the wrong place differs by a whole line's contrast; the
    // rounded corners may differ a little.
    void looksLikeFusion()
    {
        QFETCH(QString, title);
        QFETCH(bool, checkable);
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
        ProgramStyle drawn(QStyleFactory::create(QStringLiteral("fusion")));
        const QImage expected = grabBox(fusion.get(), title, checkable);
        const QImage actual = grabBox(&drawn, title, checkable);
        // Checked first, because the comparison walks b by the size of a.
        QCOMPARE(actual.size(), expected.size());
        QPoint where;
        const int difference = largestChannelDifference(actual, expected, &where);
        QVERIFY2(difference <= 16,
                 qPrintable(QStringLiteral("%1 at %2,%3").arg(difference).arg(where.x()).arg(where.y())));
    }

    void wrapsOnlyFusion()
    {
        QApplication::setStyle(QStringLiteral("windows"));
        // With another style in use the call must leave it in place.
        useProgramStyle();
        QVERIFY(!qobject_cast<ProgramStyle *>(QApplication::style()));
        QApplication::setStyle(QStringLiteral("fusion"));
        useProgramStyle();
        const auto *drawn = qobject_cast<ProgramStyle *>(QApplication::style());
        QVERIFY(drawn);
        QCOMPARE(drawn->baseStyle()->name(), QStringLiteral("fusion"));
        // A second wrapper would be a new object, so comparing the pointers shows that none was
        // made.
        useProgramStyle(); // never wraps itself
        QCOMPARE(QApplication::style(), drawn);
    }
};

QTEST_MAIN(TestProgramStyle)
#include "tst_program_style.moc"
