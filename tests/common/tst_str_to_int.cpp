#include <QTest>

#include "common/error.h"
#include "common/str_to_int.h"

class TestStrToInt : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("decimal") << "42" << 42;
        QTest::newRow("leading zeros") << "007" << 7;
        QTest::newRow("plus sign") << "+5" << 5;
        QTest::newRow("minus sign") << "-12" << -12;
        QTest::newRow("leading blanks") << "   3" << 3;
        QTest::newRow("blanks before the sign") << "  -3" << -3;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << int(-2147483648LL);
        QTest::newRow("dollar hex") << "$1F" << 31;
        QTest::newRow("x hex") << "x10" << 16;
        QTest::newRow("X hex") << "Xff" << 255;
        QTest::newRow("0x hex") << "0x7fffffff" << 2147483647;
        QTest::newRow("0X hex") << "0XA" << 10;
        QTest::newRow("all bits are -1") << "$FFFFFFFF" << -1;
        QTest::newRow("high bit is negative") << "$80000000" << int(-2147483648LL);
        QTest::newRow("negated hex") << "-$1" << -1;
        QTest::newRow("negated all bits") << "-$FFFFFFFF" << 1;
        QTest::newRow("plus hex") << "+0x20" << 32;
    }

    void accepted()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(StrToInt(text), value);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks only") << "   ";
        QTest::newRow("word") << "abc";
        QTest::newRow("trailing blank") << "12 ";
        QTest::newRow("trailing letter") << "12a";
        QTest::newRow("decimal point") << "1.5";
        QTest::newRow("sign only") << "-";
        QTest::newRow("two signs") << "+-1";
        QTest::newRow("blank after sign") << "- 1";
        QTest::newRow("above the range") << "2147483648";
        QTest::newRow("below the range") << "-2147483649";
        QTest::newRow("far above") << "99999999999999999999";
        QTest::newRow("hex over 32 bits") << "$100000000";
        QTest::newRow("prefix without digits") << "$";
        QTest::newRow("0x without digits") << "0x";
        QTest::newRow("bad hex digit") << "$FG";
        QTest::newRow("tab is no blank") << "\t1";
        QTest::newRow("arabic-indic digit") << QString(QChar(0x0663));
        QTest::newRow("full-width digit") << QString(QChar(0xFF11));
    }

    void refused()
    {
        QFETCH(QString, text);
        try {
            StrToInt(text);
            QFAIL("no error raised");
        } catch (const Error &e) {
            QCOMPARE(e.message(), QStringLiteral("''") + text + QStringLiteral("'' is not a valid integer value"));
        }
    }
};

QTEST_APPLESS_MAIN(TestStrToInt)
#include "tst_str_to_int.moc"
