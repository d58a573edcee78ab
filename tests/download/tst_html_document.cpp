#include <QTest>

#include "download/html_document.h"

class TestHtmlDocument : public QObject
{
    Q_OBJECT

private slots:
    void images_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("sources");
        const QString page = "http://site.test/wallpaper/42";

        QTest::newRow("no images") << "<p>nothing</p>" << QStringList {};
        QTest::newRow("tree order")
            << "<div><img src='http://a/1.png'><p><img src='http://a/2.png'></p></div><img src='http://a/3.png'>"
            << QStringList {"http://a/1.png", "http://a/2.png", "http://a/3.png"};
        QTest::newRow("template ignored")
            << "<img src='http://a/1.png'><template><img src='http://a/t.png'></template><img src='http://a/2.png'>"
            << QStringList {"http://a/1.png", "http://a/2.png"};
        QTest::newRow("relative to the page")
            << "<img src='/images/wallpaper-42.png'><img src='thumb.jpg'><img src='../up.png'>"
            << QStringList {"http://site.test/images/wallpaper-42.png", "http://site.test/wallpaper/thumb.jpg",
                            "http://site.test/up.png"};
        QTest::newRow("base href") << "<head><base href='http://cdn.test/full/'></head><img src='wallpaper-1.jpg'><img "
                                      "src='//other.test/x.png'>"
                                   << QStringList {"http://cdn.test/full/wallpaper-1.jpg", "http://other.test/x.png"};
        QTest::newRow("relative base href")
            << "<base href='/static/'><img src='a.png'>" << QStringList {"http://site.test/static/a.png"};
        QTest::newRow("first base wins")
            << "<base href='http://one.test/'><base href='http://two.test/'><img src='a.png'>"
            << QStringList {"http://one.test/a.png"};
        QTest::newRow("missing src") << "<img alt='none'><img src='http://a/1.png'>"
                                     << QStringList {"", "http://a/1.png"};
        QTest::newRow("blanks around src") << "<img src='  http://a/1.png\n'>" << QStringList {"http://a/1.png"};
        QTest::newRow("tab, form feed and carriage return are blanks too")
            << "<img src='\t\f\rhttp://a/1.png \r'>" << QStringList {"http://a/1.png"};
        // Only ASCII whitespace is a blank to HTML; a no-break space is part of the address.
        QTest::newRow("a no-break space is no blank") << QString::fromUtf8("<img src='\u00a0/images/a.png'>")
                                                      << QStringList {"http://site.test/wallpaper/%C2%A0/images/a.png"};
        QTest::newRow("entities decoded")
            << "<img src='http://a/x.png?a=1&amp;b=2'>" << QStringList {"http://a/x.png?a=1&b=2"};
    }

    void images()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, sources);
        const HtmlDocument document = HtmlDocument::parse(html, QUrl("http://site.test/wallpaper/42"));
        QCOMPARE(document.imageSources(), sources);
        QCOMPARE(document.imageCount(), sources.size());
    }
};

QTEST_APPLESS_MAIN(TestHtmlDocument)
#include "tst_html_document.moc"
