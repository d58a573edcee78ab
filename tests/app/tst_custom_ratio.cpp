/*
 * Checks the text made from a custom width and height, and the errors for input that gives none.
 * Shared tables feed the data-driven slots, one row per run, while the comma locales are spelled
 * out by hand.
 */
#include <QTest>

#include "search/custom_ratio.h"
#include "common/error.h"
#include "support/ratio_cases.h"

class TestCustomRatio : public QObject
{
    Q_OBJECT

private slots:
    void ratio_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("text");
        for (const RatioCase &row : RatioCases)
            QTest::newRow(row.name) << row.width << row.height << row.text;
    }

    void ratio()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, text);
        QCOMPARE(customRatioText(width, height, QLocale::c()), text);
        // US English groups thousands, so the same text as in the C locale means no separators.
        QCOMPARE(customRatioText(width, height, QLocale(QLocale::English, QLocale::UnitedStates)), text);
    }

    void commaLocale()
    {
        // 16 / 9 = 1.777..., rounded to two decimals and written with the locale's comma.
        QCOMPARE(customRatioText("16", "9", QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("1,78"));
        QCOMPARE(customRatioText("2147483647", "1", QLocale(QLocale::German, QLocale::Germany)),
                 QStringLiteral("2147483647"));
        // Swedish locale data uses U+2212 as its minus; an ASCII hyphen is expected here.
        QCOMPARE(customRatioText("-1", "3", QLocale(QLocale::Swedish, QLocale::Sweden)), QStringLiteral("-0,33"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("message");
        for (const RatioFailure &row : RatioFailures)
            QTest::newRow(row.name) << row.width << row.height << row.message;
    }

    void failures()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, message);
        try {
            customRatioText(width, height);
            // Without this, a call that throws nothing would pass.
            QFAIL("no error");
        } catch (const Error &e) {
            QCOMPARE(e.message(), message);
        }
    }
};

QTEST_APPLESS_MAIN(TestCustomRatio)
#include "tst_custom_ratio.moc"
