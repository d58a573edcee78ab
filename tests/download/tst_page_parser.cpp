#include <QSignalSpy>
#include <QTest>

#include "hostile_pages.h"
#include "download/page_parser.h"

using namespace std::chrono_literals;

// Pages built to make an HTML5 parser slow or large: each ends parsed or
// refused, whatever a quick look at the page makes of it. What each costs
// is measured by the hostile-page benchmark.
class TestPageParser : public QObject
{
    Q_OBJECT

private:
    struct Outcome
    {
        qsizetype images = -1;
        QString error;
    };

    Outcome parse(PageParser &parser, const QByteArray &html)
    {
        Outcome outcome;
        bool done = false;
        parser.parse(html, "text/html; charset=utf-8", QUrl("http://127.0.0.1/wallpaper/x"),
                     [&](const HtmlDocument &document, const QString &error) {
                         outcome = {document.imageCount(), error};
                         done = true;
                     });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 60000); }();
        return outcome;
    }

    static void addPages()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("outcome"); // "N images" or the refusal
        QTest::addColumn<bool>("refusedAtFirstLook");
        for (const HostilePage &page : hostilePages())
            QTest::newRow(page.label.toUtf8()) << page.name << page.outcome << page.refusedAtFirstLook;
    }

private slots:
    // As the program reads a page: a quick look first, then the parse.
    void endParsedOrRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, outcome);
        QObject receiver;
        PageParser parser(&receiver);
        const Outcome o = parse(parser, hostilePageHtml(name));
        QCOMPARE(o.error.isEmpty() ? QStringLiteral("%1 images").arg(o.images) : o.error, outcome);
    }
    void endParsedOrRefused_data() { addPages(); }

    // What the quick look refuses, the parse's own budget refuses too:
    // the look only makes it quicker.
    void theBudgetAloneHolds()
    {
        QFETCH(QString, name);
        QFETCH(QString, outcome);
        QFETCH(bool, refusedAtFirstLook);
        const bool readable = outcome.endsWith(" images") && !refusedAtFirstLook;
        ParseLimits limits;
        // The kind of refusal is the same, sooner. A readable page of 32 MiB
        // takes most of the usual CPU budget: a busy machine must not turn
        // it into a refusal here, where the budget's bounds are not the point.
        limits.maxCpu = readable ? 20s : 1500ms;
        ParseArena::Refusal refusal = ParseArena::Refusal::None;
        const HtmlDocument document =
            HtmlDocument::parseUtf8(hostilePageHtml(name), QUrl("http://127.0.0.1/"), limits, &refusal);
        if (readable) {
            QCOMPARE(refusal, ParseArena::Refusal::None);
            QCOMPARE(QStringLiteral("%1 images").arg(document.imageCount()), outcome);
        } else {
            QVERIFY(refusal == ParseArena::Refusal::TooLarge || refusal == ParseArena::Refusal::TooSlow);
            QCOMPARE(document.imageCount(), 0);
        }
    }
    void theBudgetAloneHolds_data() { addPages(); }

    // The bytes and the answer's type as a browser reads them: a <meta>
    // past the prescan changes a guessed encoding, Content-Type's first
    // charset counts, and a page shown as text has no images.
    void readAsABrowser_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QStringList>("sources");
        const QByteArray cyrillicImage = "<img src='/wallpaper-\xEE\xE1\xEE\xE8.png'>"; // "обои" in windows-1251
        const QString cyrillic = "http://127.0.0.1/wallpaper-%D0%BE%D0%B1%D0%BE%D0%B8.png";
        QTest::newRow("a late meta after a long script")
            << "<head><script>" + QByteArray(1200, 'x') + "</script><meta charset=windows-1251></head>" + cyrillicImage
            << QByteArray("text/html") << QStringList {cyrillic};
        QTest::newRow("a late meta after a long title") << "<head><title>" + QByteArray(1500, 't')
                + "</title><meta http-equiv=Content-Type "
                  "content='text/html; charset=windows-1251'></head>"
                + cyrillicImage << QByteArray("text/html")
                                                        << QStringList {cyrillic};
        QTest::newRow("the answer's charset stands over a late meta")
            << "<head><title>" + QByteArray(1500, 't') + "</title><meta charset=windows-1251></head>" + cyrillicImage
            << QByteArray("text/html; charset=windows-1252")
            << QStringList {"http://127.0.0.1/wallpaper-%C3%AE%C3%A1%C3%AE%C3%A8.png"};
        QTest::newRow("the first charset parameter")
            << cyrillicImage << QByteArray("text/html; charset=windows-1251; charset=utf-8") << QStringList {cyrillic};
        QTest::newRow("a comma list whose last type is text")
            << QByteArray("<img src='/wallpaper-1.png'>") << QByteArray("text/html;charset=shift_jis, text/plain")
            << QStringList {};
        QTest::newRow("plain text") << QByteArray("<img src='/wallpaper-1.png'>") << QByteArray("text/plain")
                                    << QStringList {};
        QTest::newRow("no type is read as HTML") << QByteArray("<img src='/wallpaper-1.png'>") << QByteArray()
                                                 << QStringList {"http://127.0.0.1/wallpaper-1.png"};
    }

    void readAsABrowser()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QStringList, sources);
        QObject receiver;
        PageParser parser(&receiver);
        QStringList found;
        bool done = false;
        parser.parse(body, contentType, QUrl("http://127.0.0.1/wallpaper/x"),
                     [&](const HtmlDocument &document, const QString &error) {
                         QVERIFY2(error.isEmpty(), qPrintable(error));
                         found = document.imageSources();
                         done = true;
                     });
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QCOMPARE(found, sources);
    }

    // A small page is parsed where it arrives, a large one on the thread;
    // either answers from the event loop, in the order asked, and a page
    // dropped by abort() never answers, even one parsed already.
    void smallAndLargePagesAnswerAlike_data()
    {
        QTest::addColumn<qsizetype>("padding");
        QTest::newRow("small, parsed where it arrives") << qsizetype(100);
        QTest::newRow("just within the small bound") << PageParser::InlineBytes - 200;
        QTest::newRow("large, parsed on the thread") << PageParser::InlineBytes * 4;
    }

    void smallAndLargePagesAnswerAlike()
    {
        QFETCH(qsizetype, padding);
        auto page = [&](int n) {
            QByteArray html =
                "<p>" + QByteArray(padding, 'x') + "</p><img src='/wallpaper-" + QByteArray::number(n) + ".png'>";
            return html.left(PageParser::InlineBytes * 8);
        };
        QObject receiver;
        PageParser parser(&receiver);
        QStringList answered;
        auto ask = [&](int n) {
            parser.parse(page(n), "text/html", QUrl("http://127.0.0.1/wallpaper/x"),
                         [&answered](const HtmlDocument &document, const QString &error) {
                             QVERIFY2(error.isEmpty(), qPrintable(error));
                             answered += document.imageSources();
                         });
        };
        ask(1);
        QVERIFY(answered.isEmpty()); // never from inside parse()
        parser.abort();
        ask(2);
        ask(3);
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 10000);
        QCOMPARE(answered, QStringList({"http://127.0.0.1/wallpaper-2.png", "http://127.0.0.1/wallpaper-3.png"}));
    }
};

QTEST_GUILESS_MAIN(TestPageParser)
#include "tst_page_parser.moc"
