#include <QTest>

#include "common/application_title.h"

class TestApplicationTitle : public QObject
{
    Q_OBJECT

private slots:
    void title_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("program") << "/usr/bin/murovia-downloader"
                                 << "murovia-downloader";
        QTest::newRow("up to the first dot") << "/opt/My.App.bin"
                                             << "My";
        QTest::newRow("first letter as it is, the rest lower case") << "/x/MUROVIA"
                                                                    << "Murovia";
        QTest::newRow("no folder") << "tool"
                                   << "tool";
        QTest::newRow("a dot first") << "/x/.hidden"
                                     << "";
    }

    void title()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(applicationTitle(path), title);
    }

    void reportText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("letter gets a point") << "HTTP/1.1 404 Not Found"
                                             << "HTTP/1.1 404 Not Found.";
        QTest::newRow("digit gets a point") << "List index out of bounds 1"
                                            << "List index out of bounds 1.";
        QTest::newRow("closing parenthesis does not") << "List index out of bounds (-1)"
                                                      << "List index out of bounds (-1)";
        QTest::newRow("point stays single") << "No wallpapers found for these filters."
                                            << "No wallpapers found for these filters.";
        QTest::newRow("quote does not") << "''abc''"
                                        << "''abc''";
        QTest::newRow("slash gets one") << "http://host/"
                                        << "http://host/.";
        QTest::newRow("empty stays empty") << ""
                                           << "";
        const QString huge = "http://host/wallpaper/" + QString(1'000'000, u'7') + "x: HTTP/1.1 404 Not Found";
        QTest::newRow("a huge message is cut in the middle")
            << huge << huge.left(499) + QChar(0x2026) + huge.right(500) + ".";
    }

    void reportText()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(errorReportText(message), text);
    }
};

QTEST_APPLESS_MAIN(TestApplicationTitle)
#include "tst_application_title.moc"
