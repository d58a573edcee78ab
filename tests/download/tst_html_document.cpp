/*
 * Feeds small HTML snippets to HtmlDocument::parse and compares what the parsed document reports:
 * the addresses of its images and the encoding its meta elements name. Each table function fills
 * named columns, and Qt Test then runs the function of the same name once per row, which fetches
 * those columns by name and type. A row parses a document of its own, so rows share no state and
 * may be added or reordered freely. The page address passed to parse matters as much as the
 * markup, because relative addresses are resolved against it.
 */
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
        // The second image sits deeper than the third, so this order comes from a depth-first
        // walk; a walk level by level would put 3.png before 2.png.
        QTest::newRow("tree order")
            << "<div><img src='http://a/1.png'><p><img src='http://a/2.png'></p></div><img src='http://a/3.png'>"
            << QStringList {"http://a/1.png", "http://a/2.png", "http://a/3.png"};
        QTest::newRow("template ignored")
            << "<img src='http://a/1.png'><template><img src='http://a/t.png'></template><img src='http://a/2.png'>"
            << QStringList {"http://a/1.png", "http://a/2.png"};
        // The page is /wallpaper/42, so its last segment is dropped before joining: thumb.jpg
        // lands in /wallpaper/, and ../up.png climbs from there to the root.
        QTest::newRow("relative to the page")
            << "<img src='/images/wallpaper-42.png'><img src='thumb.jpg'><img src='../up.png'>"
            << QStringList {"http://site.test/images/wallpaper-42.png", "http://site.test/wallpaper/thumb.jpg",
                            "http://site.test/up.png"};
        // The base ends in a slash, so its whole path is kept in front of wallpaper-1.jpg. An
        // address starting with two slashes takes only the scheme from the base.
        QTest::newRow("base href") << "<head><base href='http://cdn.test/full/'></head><img src='wallpaper-1.jpg'><img "
                                      "src='//other.test/x.png'>"
                                   << QStringList {"http://cdn.test/full/wallpaper-1.jpg", "http://other.test/x.png"};
        QTest::newRow("relative base href")
            << "<base href='/static/'><img src='a.png'>" << QStringList {"http://site.test/static/a.png"};
        QTest::newRow("first base wins")
            << "<base href='http://one.test/'><base href='http://two.test/'><img src='a.png'>"
            << QStringList {"http://one.test/a.png"};
        // An image without src keeps its place as an empty string, so positions in the list still
        // match the images of the page.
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
        // A base of another scheme leaves nothing relative fetchable.
        QTest::newRow("a file: base")
            << "<base href='file:///etc/'><img src='wallpaper-1.jpg'><img src='http://a/wallpaper-2.jpg'>"
            << QStringList {"file:///etc/wallpaper-1.jpg", "http://a/wallpaper-2.jpg"};
        // What HTML keeps and gumbo alone would replace: only NUL goes.
        QTest::newRow("controls and noncharacters stay")
            << QStringLiteral("<img src='/wallpaper-\x01%1\x7f%2.png'>").arg(QChar(0xFDD0), QChar(0x0085))
            << QStringList {"http://site.test/wallpaper-%01%EF%B7%90%7F%C2%85.png"};
        // The replacement character U+FFFD is EF BF BD in UTF-8, which is what the percent escapes
        // spell.
        QTest::newRow("NUL is U+FFFD") << QStringLiteral("<img src='/wallpaper-") + QChar(0) + "a.png'>"
                                       << QStringList {"http://site.test/wallpaper-%EF%BF%BDa.png"};
        // Unlike the no-break space above, a control character at the very start is removed, so
        // the scheme is recognised and the address is not taken as relative to the page.
        QTest::newRow("a control before the scheme is stripped")
            << "<img src='\x01http://a/wallpaper-1.png'>" << QStringList {"http://a/wallpaper-1.png"};
        // With U+10FF00 in the page, here in the alt text, the control character in src comes out
        // as U+FFFD. Without it, as in the row on controls and noncharacters, the same character
        // survives as %01.
        QTest::newRow("a page that uses the private corner itself")
            << QStringLiteral("<img src='/wallpaper-\x01.png' alt='%1'>").arg(QString::fromUcs4(U"\U0010FF00", 1))
            << QStringList {"http://site.test/wallpaper-%EF%BF%BD.png"};
    }

    void images()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, sources);
        const HtmlDocument document = HtmlDocument::parse(html, QUrl("http://site.test/wallpaper/42"));
        QCOMPARE(document.imageSources(), sources);
        // The count includes images with an empty address, as the row without src shows.
        QCOMPARE(document.imageCount(), sources.size());
    }

    // Where src is no wallpaper address, what a large, dense screen shows
    // in its place: the first fitting <source> of its <picture>, else the
    // largest of its srcset.
    void offeredPictures_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("source");
        const QString site = "http://site.test/";
        // The src resolves to /wallpaper/thumb.jpg, and that folder name alone does not make it a
        // wallpaper address, so srcset is consulted. The widest candidate stands in the middle, so
        // neither the first nor the last can pass by luck.
        QTest::newRow("srcset by width")
            << "<img src='thumb.jpg' srcset='/wallpaper-a-1920.jpg 1920w, /wallpaper-a-3840.jpg 3840w, "
               "/wallpaper-a-800.jpg 800w'>"
            << site + "wallpaper-a-3840.jpg";
        // A candidate without a descriptor counts as 1x, so the densities compared are 1, 2 and
        // 1.5.
        QTest::newRow("srcset by density")
            << "<img srcset='/a-1x.jpg, /wallpaper-b.jpg 2x, /c.jpg 1.5x'>" << site + "wallpaper-b.jpg";
        QTest::newRow("srcset without src") << "<img srcset='/wallpaper-c.jpg'>" << site + "wallpaper-c.jpg";
        QTest::newRow("an empty src") << "<img src='' srcset='/wallpaper-d.jpg 2x'>" << site + "wallpaper-d.jpg";
        // The 4x candidate would win any comparison, but srcset is not looked at once src is a
        // wallpaper address.
        QTest::newRow("a wallpaper src stays")
            << "<img src='/wallpaper-src.jpg' srcset='/wallpaper-big.jpg 4x'>" << site + "wallpaper-src.jpg";
        // Read as a plain number, 3q would beat 2x; the unknown unit and the negative density must
        // each remove their candidate.
        QTest::newRow("invalid descriptors drop their candidate")
            << "<img src='t.jpg' srcset='/wallpaper-ok.jpg 2x, /wallpaper-bad.jpg 3q, /wallpaper-neg.jpg -4x'>"
            << site + "wallpaper-ok.jpg";
        // A comma within the run of non-blank characters belongs to the address, while the one
        // after 2x ends the candidate even with no blank behind it.
        QTest::newRow("commas inside an address")
            << "<img src='t.jpg' srcset='/wallpaper-e.jpg?a=1,2 2x,/f.jpg 1x'>" << site + "wallpaper-e.jpg?a=1,2";
        QTest::newRow("a source of a picture")
            << "<picture><source srcset='/wallpaper-b.webp'><img src='small.jpg'></picture>"
            << site + "wallpaper-b.webp";
        // The SVG source comes first and has no media condition, so only its type can rule it out.
        QTest::newRow("a source whose type is not saved is passed")
            << "<picture><source type='image/svg+xml' srcset='/wallpaper-v.svg'>"
               "<source type='image/avif' srcset='/wallpaper-w.avif'><img src='s.jpg'></picture>"
            << site + "wallpaper-w.avif";
        // Two choices follow each other: the media conditions pick the second source, then density
        // picks 2x over 1x within it.
        QTest::newRow("a source for a small screen is passed")
            << "<picture><source media='(max-width: 800px)' srcset='/wallpaper-small.jpg'>"
               "<source media='screen and (min-width: 1200px)' srcset='/wallpaper-large.jpg 1x, /wallpaper-xl.jpg 2x'>"
               "<img src='s.jpg'></picture>"
            << site + "wallpaper-xl.jpg";
        QTest::newRow("a dense screen's source")
            << "<picture><source media='print' srcset='/wallpaper-p.jpg'>"
               "<source media='(min-resolution: 2dppx)' srcset='/wallpaper-r.jpg'><img src='s.jpg'></picture>"
            << site + "wallpaper-r.jpg";
        // The assumed screen is not portrait. With the only source ruled out, the choice falls
        // back to the srcset of the img.
        QTest::newRow("no source fits: the img's own")
            << "<picture><source media='(orientation: portrait)' srcset='/wallpaper-p.jpg'>"
               "<img src='s.jpg' srcset='/wallpaper-own.jpg 2x'></picture>"
            << site + "wallpaper-own.jpg";
        QTest::newRow("a source after the img does not count")
            << "<picture><img src='s.jpg'><source srcset='/wallpaper-late.jpg'></picture>" << site + "wallpaper/s.jpg";
        QTest::newRow("a source outside a picture does not count")
            << "<div><source srcset='/wallpaper-out.jpg'><img src='s.jpg'></div>" << site + "wallpaper/s.jpg";
    }

    void offeredPictures()
    {
        QFETCH(QString, html);
        QFETCH(QString, source);
        const HtmlDocument document = HtmlDocument::parse(html, QUrl("http://site.test/wallpaper/42"));
        // Comparing with a list of one also proves that source elements add no entries of their
        // own.
        QCOMPARE(document.imageSources(), QStringList {source});
    }

    // The encoding a page's first <meta> names, for the parser's change.
    void metaEncoding_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QByteArray>("encoding");
        QTest::newRow("none") << "<p>x" << QByteArray();
        // The long title pushes the meta past the first 1024 bytes, where an HTML encoding prescan
        // stops, so the name has to come from the parsed page.
        QTest::newRow("late charset") << "<title>" + QString(1500, u'x') + "</title><meta charset=windows-1251>"
                                      << QByteArray("windows-1251");
        QTest::newRow("http-equiv") << "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>"
                                    << QByteArray("koi8-r");
        // An unknown charset label does not use up the element: its http-equiv and content are
        // still tried, here in lower case and without a blank after the semicolon.
        QTest::newRow("an unknown label, then http-equiv")
            << "<meta charset=klingon http-equiv=content-type content='text/html;charset=big5'>" << QByteArray("big5");
        QTest::newRow("the first that names one")
            << "<meta charset=klingon><meta charset=gbk><meta charset=big5>" << QByteArray("gbk");
        QTest::newRow("content without http-equiv") << "<meta content='text/html; charset=koi8-r'>" << QByteArray();
    }

    void metaEncoding()
    {
        QFETCH(QString, html);
        QFETCH(QByteArray, encoding);
        // The html is already decoded text, so the encoding named in it is only reported and
        // changes nothing in this parse.
        QCOMPARE(HtmlDocument::parse(html, QUrl("http://site.test/")).metaEncoding(), encoding);
    }
};

// No application object is created. That suffices while the tests only parse; one that needs an
// event loop would need another main macro.
QTEST_APPLESS_MAIN(TestHtmlDocument)
#include "tst_html_document.moc"
