#include <QTest>

#include "common/shown_text.h"

class TestShownText : public QObject
{
    Q_OBJECT

private slots:
    void shownText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "HTTP/1.1 404 Not Found"
                               << "HTTP/1.1 404 Not Found";
        QTest::newRow("an escape sequence") << "Gone\x1b[2J"
                                            << "Gone\\x1b[2J";
        QTest::newRow("a title and a bell") << "\x1b]0;hi\x07"
                                            << "\\x1b]0;hi\\x07";
        QTest::newRow("C1 CSI and DEL") << QString("a") + QChar(0x9b) + "31m" + QChar(0x7f) << "a\\x9b31m\\x7f";
        QTest::newRow("a carriage return") << "ok\rlie"
                                           << "ok\\x0dlie";
        QTest::newRow("line ends stay") << "one\ntwo"
                                        << "one\ntwo";
        QTest::newRow("letters beyond ASCII stay")
            << QString::fromUtf8("Fond d’écran") << QString::fromUtf8("Fond d’écran");
        QTest::newRow("user and password") << "http://me:pa55@host/x.png: 404"
                                           << "http://host/x.png: 404";
        QTest::newRow("user only") << "GET https://me@host:8443/p"
                                   << "GET https://host:8443/p";
        QTest::newRow("two addresses") << "from http://a:b@x/ to https://c:d@y/"
                                       << "from http://x/ to https://y/";
        QTest::newRow("an @ in the path is no user") << "http://host/a@b.png"
                                                     << "http://host/a@b.png";
        QTest::newRow("an @ in the query is no user") << "http://host/?to=a@b"
                                                      << "http://host/?to=a@b";
        QTest::newRow("a mail address") << "write to me@example.org"
                                        << "write to me@example.org";
        QTest::newRow("a proxy in quotes") << "== 'http://u:p@proxy:3128'"
                                           << "== 'http://proxy:3128'";
    }

    void shownText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(::shownText(text), shown);
    }
};

QTEST_GUILESS_MAIN(TestShownText)
#include "tst_shown_text.moc"
