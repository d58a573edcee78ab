#include <QTest>

#include "download/page_shape.h"

class TestPageShape : public QObject
{
    Q_OBJECT

private slots:
    void depth_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<int>("depth");
        QTest::newRow("an ordinary page")
            << QByteArray("<!DOCTYPE html><html><head><meta charset=utf-8><title>a<b</title></head>"
                          "<body><div><p>text<br><img src=x.png></div></body></html>")
            << 3;
        QTest::newRow("nested divs") << QByteArray("<div>").repeated(700) << 700;
        QTest::newRow("end tags close") << QByteArray("<div><span></span></div>").repeated(300) << 2;
        QTest::newRow("an end tag closes what is open inside") << QByteArray("<div><b><i><u></div>").repeated(300) << 4;
        QTest::newRow("a stray end tag closes nothing") << QByteArray("<div></b>").repeated(400) << 400;
        QTest::newRow("void and self-closing tags")
            << QByteArray("<img src=a><br><input><svg/><path d='x'/>").repeated(900) << 0;
        QTest::newRow("unclosed list items and paragraphs")
            << QByteArray("<ul>") + QByteArray("<li><p>item").repeated(9000) << 1;
        QTest::newRow("script text skipped") << QByteArray("<script>if (a<b && c<d) x = '<div>';</script><div>") << 1;
        QTest::newRow("comments skipped") << QByteArray("<!-- <div><div><div> --><div>") << 1;
        QTest::newRow("quoted > in an attribute") << QByteArray("<div title='a>b'><div>") << 2;
        QTest::newRow("upper case names") << QByteArray("<DIV><div></DIV>") << 2;
        QTest::newRow("stops past the limit") << QByteArray("<span>").repeated(300000) << MaxNesting + 1;
    }

    void depth()
    {
        QFETCH(QByteArray, html);
        QFETCH(int, depth);
        QCOMPARE(pageShape(html).depth, depth);
    }

    void elements_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<int>("elements");
        QTest::newRow("start tags count, end tags do not") << QByteArray("<div><img src=a><p>x</p></div>") << 3;
        QTest::newRow("script text is no element") << QByteArray("<script>'<b><i>'</script>") << 1;
        QTest::newRow("stops past the limit") << QByteArray("<img src=a>").repeated(300000) << MaxElements + 1;
    }

    void elements()
    {
        QFETCH(QByteArray, html);
        QFETCH(int, elements);
        QCOMPARE(pageShape(html).elements, elements);
    }
};

QTEST_APPLESS_MAIN(TestPageShape)
#include "tst_page_shape.moc"
