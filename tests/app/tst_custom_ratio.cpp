#include <QTest>

#include "app/custom_ratio.h"
#include "common/error.h"

class TestCustomRatio : public QObject
{
    Q_OBJECT

private slots:
    void ratio_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("text");
        QTest::newRow("16/9") << "16"
                              << "9"
                              << "1.78";
        QTest::newRow("1920/1080") << "1920"
                                   << "1080"
                                   << "1.78";
        QTest::newRow("4/3") << "4"
                             << "3"
                             << "1.33";
        QTest::newRow("16/10") << "16"
                               << "10"
                               << "1.6";
        QTest::newRow("5/4") << "5"
                             << "4"
                             << "1.25";
        QTest::newRow("2/1") << "2"
                             << "1"
                             << "2";
        QTest::newRow("9/8 half to even") << "9"
                                          << "8"
                                          << "1.12";
        QTest::newRow("11/8 half to even") << "11"
                                           << "8"
                                           << "1.38";
        QTest::newRow("201/200") << "201"
                                 << "200"
                                 << "1";
        QTest::newRow("47/40 just below the half") << "47"
                                                   << "40"
                                                   << "1.17";
        QTest::newRow("81/40 just above the half") << "81"
                                                   << "40"
                                                   << "2.03";
        QTest::newRow("1/3") << "1"
                             << "3"
                             << "0.33";
        QTest::newRow("-1/3") << "-1"
                              << "3"
                              << "-0.33";
        QTest::newRow("0/5") << "0"
                             << "5"
                             << "0";
        QTest::newRow("0/-5 has no minus") << "0"
                                           << "-5"
                                           << "0";
        QTest::newRow("largest, no separators") << "2147483647"
                                                << "1"
                                                << "2147483647";
        QTest::newRow("hex texts") << "$10"
                                   << "x9"
                                   << "1.78";
    }

    void ratio()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, text);
        QCOMPARE(customRatioText(width, height, QLocale::c()), text);
        QCOMPARE(customRatioText(width, height, QLocale(QLocale::English, QLocale::UnitedStates)), text);
    }

    void commaLocale()
    {
        QCOMPARE(customRatioText("16", "9", QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("1,78"));
        QCOMPARE(customRatioText("2147483647", "1", QLocale(QLocale::German, QLocale::Germany)),
                 QStringLiteral("2147483647"));
        QCOMPARE(customRatioText("-1", "3", QLocale(QLocale::Swedish, QLocale::Sweden)), QStringLiteral("-0,33"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad width named first") << "abc"
                                               << "x"
                                               << "''abc'' is not a valid integer value";
        QTest::newRow("bad height") << "16"
                                    << "9.5"
                                    << "''9.5'' is not a valid integer value";
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "'''' is not a valid integer value";
        QTest::newRow("out of range") << "2147483648"
                                      << "1"
                                      << "''2147483648'' is not a valid integer value";
        QTest::newRow("zero height") << "16"
                                     << "0"
                                     << "Floating point division by zero";
        QTest::newRow("zero by zero") << "0"
                                      << "0"
                                      << "Invalid floating point operation";
    }

    void failures()
    {
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, message);
        try {
            customRatioText(width, height);
            QFAIL("no error");
        } catch (const Error &e) {
            QCOMPARE(e.message(), message);
        }
    }
};

QTEST_APPLESS_MAIN(TestCustomRatio)
#include "tst_custom_ratio.moc"
