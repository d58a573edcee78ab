#include <QFile>
#include <QTest>

#include "download/taken_names.h"

class TestTakenNames : public QObject
{
    Q_OBJECT

private slots:
    void numbered_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("extension kept") << "/w/wallpaper-1.png" << 2 << "/w/wallpaper-1 (2).png";
        QTest::newRow("no extension") << "/w/wallpaper-1" << 3 << "/w/wallpaper-1 (3)";
        QTest::newRow("only the last dot") << "/w/a.tar.gz" << 2 << "/w/a.tar (2).gz";
        QTest::newRow("a dot in the folder") << "/w.d/wallpaper" << 2 << "/w.d/wallpaper (2)";
        const QString long251 = QString(251, u'a');
        QTest::newRow("255 bytes: the base gives way")
            << "/w/" + long251 + ".png" << 2 << "/w/" + QString(247, u'a') + " (2).png";
        QTest::newRow("two-byte letters are never cut in half")
            << "/w/" + QString(125, QChar(0x00e9)) + ".png" << 12 << "/w/" + QString(123, QChar(0x00e9)) + " (12).png";
        QTest::newRow("an extension too long to keep")
            << "/w/a." + QString(252, u'x') << 2 << "/w/a." + QString(249, u'x') + " (2)";
    }

    void numbered()
    {
        QFETCH(QString, path);
        QFETCH(int, n);
        QFETCH(QString, expected);
        const QString name = TakenNames::numbered(path, n);
        QCOMPARE(name, expected);
        QVERIFY(QFile::encodeName(name.section(u'/', -1)).size() <= TakenNames::MaxNameBytes);
    }

    void claimsNumberOnAndGiveBack()
    {
        TakenNames taken;
        QCOMPARE(taken.claim("/w/a.png"), QStringLiteral("/w/a.png"));
        QCOMPARE(taken.claim("/w/a.png"), QStringLiteral("/w/a (2).png"));
        QCOMPARE(taken.claim("/w/a.png"), QStringLiteral("/w/a (3).png"));
        // A failed picture's number is the next one handed out.
        taken.release("/w/a (2).png");
        QCOMPARE(taken.claim("/w/a.png"), QStringLiteral("/w/a (2).png"));
        QCOMPARE(taken.claim("/w/a.png"), QStringLiteral("/w/a (4).png"));
        // A name that is itself numbered is a name like any other.
        QCOMPARE(taken.claim("/w/a (4).png"), QStringLiteral("/w/a (4) (2).png"));
        // A picture literally named like a copy pushes the copies on.
        QCOMPARE(taken.claim("/w/b (2).png"), QStringLiteral("/w/b (2).png"));
        QCOMPARE(taken.claim("/w/b.png"), QStringLiteral("/w/b.png"));
        QCOMPARE(taken.claim("/w/b.png"), QStringLiteral("/w/b (3).png"));
        taken.clear();
        QCOMPARE(taken.claim("/w/a.png"), QStringLiteral("/w/a.png"));
    }

    // Long names shortened to fit may meet each other; they still differ.
    void shortenedNamesNeverMeet()
    {
        TakenNames taken;
        const QString first = "/w/" + QString(250, u'a') + "b.png";
        const QString second = "/w/" + QString(250, u'a') + "c.png";
        QSet<QString> names;
        for (int i = 0; i < 3; ++i) {
            names.insert(taken.claim(first));
            names.insert(taken.claim(second));
        }
        QCOMPARE(names.size(), 6);
        for (const QString &name : names)
            QVERIFY(QFile::encodeName(name.section(u'/', -1)).size() <= TakenNames::MaxNameBytes);
    }

    void theThousandthCopy()
    {
        TakenNames taken;
        QString last;
        for (int i = 0; i < 10000; ++i)
            last = taken.claim("/w/same.png");
        QCOMPARE(last, QStringLiteral("/w/same (10000).png"));
    }
};

QTEST_GUILESS_MAIN(TestTakenNames)
#include "tst_taken_names.moc"
