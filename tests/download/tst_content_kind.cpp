#include <QTest>

#include "download/content_kind.h"

// What an existing file's first bytes say: text (never replaced by an
// image) or not.
class TestContentKind : public QObject
{
    Q_OBJECT

private slots:
    void looksLikeText_data()
    {
        QTest::addColumn<QByteArray>("firstBytes");
        QTest::addColumn<bool>("text");
        QTest::newRow("ASCII with line ends and tabs") << QByteArray("#!/bin/sh\n\techo hi\r\n") << true;
        QTest::newRow("valid UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                   "e, \xe6\x9d\xb1\xe4\xba\xac")
                                     << true;
        QTest::newRow("a character cut at the end") << QByteArray("abc \xe6\x9d") << true;
        QTest::newRow("binary without control bytes")
            << QByteArray("\x89\xff\xfe\x80\xa0\xc3\x28\xb1\xd2\xe5\xf7") << false;
        QTest::newRow("invalid UTF-8 in the middle") << QByteArray("abc\xc3\x28xyz") << false;
        QTest::newRow("a control byte") << QByteArray("abc\x01") << false;
        QTest::newRow("a PNG signature") << QByteArray("\x89PNG\r\n\x1a\n") << false;
    }

    void looksLikeText()
    {
        QFETCH(QByteArray, firstBytes);
        QFETCH(bool, text);
        QCOMPARE(::looksLikeText(firstBytes), text);
    }
};

QTEST_APPLESS_MAIN(TestContentKind)
#include "tst_content_kind.moc"
