#include "net/http_session.h"
#include <QSignalSpy>
#include <QTest>

#include "demo_site.h"
#include "hostile_pages.h"
#include "common/error.h"
#include "download/page_browser.h"

using namespace std::chrono_literals;

namespace {

// The spy keeps one argument list per emission, so this is argument 0 of emission i. The emission
// must have been recorded already: at() does not allow an index past the end, so callers check
// wait() first.
PageResult pageOf(const QSignalSpy &finished, qsizetype i = 0)
{
    return finished.at(i).at(0).value<PageResult>();
}

DemoFault withBody(const QByteArray &body)
{
    DemoFault f;
    f.body = body;
    return f;
}

// The location may be a path, resolved against the address of the page, or a full address with
// another scheme.
DemoFault redirectTo(const QByteArray &location)
{
    DemoFault f;
    f.redirectTo = location;
    return f;
}

} // namespace

class TestPageBrowser : public QObject
{
    Q_OBJECT

private slots:
    void opensAPageAndReportsLater()
    {
        DemoSite site;
        QVERIFY(site.listen());
        // Declared before the browser, which is given a pointer to it: locals are destroyed in
        // reverse order, so the session outlives the browser.
        HttpSession session;
        PageBrowser browser(&session);
        // Attached before navigate, so that a signal sent from inside that call would be recorded
        // too and fail the zero check below.
        QSignalSpy complete(&browser, &PageBrowser::finished);

        const QString url = "http://" + site.host() + "/wallpaper/77";
        browser.navigate(url);
        QCOMPARE(complete.size(), 0); // never from inside navigate
        // Runs the event loop until a further emission arrives, and returns false if none does
        // within 5 seconds.
        QVERIFY(complete.wait(5000));
        QCOMPARE(complete.size(), 1);
        const PageResult page = pageOf(complete);
        QCOMPARE(page.url, url);
        QCOMPARE(page.error, QString());
        const QString host = "http://" + site.host();
        // The lists are compared item by item, so a missing, extra or reordered image fails. The
        // addresses are expected in full, with scheme and host.
        QCOMPARE(
            page.document.imageSources(),
            (QStringList {host + "/static/logo.png", host + "/thumbs/th-77.jpg", host + "/images/wallpaper-77.png"}));
    }

    // Qt Test calls this first and then runs refusesWhatItCannotRequest once for each row.
    void refusesWhatItCannotRequest_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << "";
        QTest::newRow("file") << "file:///etc/passwd";
        // The scheme is one that can be requested, but there is no host to connect to.
        QTest::newRow("no host") << "http://";
        QTest::newRow("ftp") << "ftp://site.test/x";
    }

    void refusesWhatItCannotRequest()
    {
        QFETCH(QString, url);
        HttpSession session;
        PageBrowser browser(&session);
        // The refusal comes as an exception from the call itself, so neither a site nor a spy is
        // needed here.
        QVERIFY_THROWS_EXCEPTION(Error, browser.navigate(url));
    }

    void anEarlierNavigationNeverReports()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault slow;
        // Holds back the first answer long enough for the second page, which has no delay, to
        // finish before it.
        slow.delayMs = 300;
        site.addFault("/wallpaper/1", slow);
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::finished);
        browser.navigate("http://" + site.host() + "/wallpaper/1");
        browser.navigate("http://" + site.host() + "/wallpaper/2");
        QVERIFY(complete.wait(5000));
        QCOMPARE(pageOf(complete).url, "http://" + site.host() + "/wallpaper/2");
        // Waits twice the 300 ms delay: a late report of the first page would make wait return
        // true and fail the test.
        QVERIFY(!complete.wait(600));
        QCOMPARE(complete.size(), 1);
    }

    // A parse that would take seconds ends when the next page is opened,
    // which then loads as if it had been first.
    void aLongParseEndsWhenTheNextPageOpens()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.setPage("/wallpaper/slow", hostilePageHtml("comment-divs"));
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::finished);
        browser.navigate("http://" + site.host() + "/wallpaper/slow");
        // The second navigate must come while the first page is being parsed, not while it is
        // still downloading, so the event loop runs until the parse has begun.
        QTRY_VERIFY_WITH_TIMEOUT(browser.isParsing(), 10000);
        browser.navigate("http://" + site.host() + "/wallpaper/2");
        // Shorter than the 5 seconds used for ordinary pages: a browser that let the slow parse
        // run on first would use up this time.
        QVERIFY(complete.wait(2500));
        QCOMPARE(pageOf(complete).url, "http://" + site.host() + "/wallpaper/2");
        // The same three images as an ordinary wallpaper page has: logo, thumbnail and wallpaper.
        // None are lost to the parse that was cut short.
        QCOMPARE(pageOf(complete).document.imageCount(), 3);
    }

    void aPageJustWithinTheNestingLimitLoads()
    {
        DemoSite site;
        QVERIFY(site.listen());
        // The 4990 divs, the html and body elements the parser adds and the img itself make 4993
        // levels, just below the limit of 5000 that the failing rows further down exceed.
        site.setPage("/wallpaper/deep", QByteArray("<div>").repeated(4990) + "<img src='/images/wallpaper-1.png'>");
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::finished);
        browser.navigate("http://" + site.host() + "/wallpaper/deep");
        // True as soon as navigate returns, before the event loop has run.
        QVERIFY(browser.isLoading());
        QVERIFY(complete.wait(10000));
        QCOMPARE(pageOf(complete).error, QString());
        QCOMPARE(pageOf(complete).document.imageSources(),
                 QStringList {"http://" + site.host() + "/images/wallpaper-1.png"});
    }

    void followsRedirects()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault moved;
        moved.redirectTo = "/wallpaper/9";
        site.addFault("/wallpaper/old", moved);
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::finished);
        browser.navigate("http://" + site.host() + "/wallpaper/old");
        QVERIFY(complete.wait(5000));
        const PageResult page = pageOf(complete);
        QCOMPARE(page.error, QString());
        // url stays the address that was asked for, while locationUrl is the one that answered
        // after the redirect.
        QCOMPARE(page.url, "http://" + site.host() + "/wallpaper/old");
        QCOMPARE(page.locationUrl, "http://" + site.host() + "/wallpaper/9");
        QCOMPARE(page.document.imageSources().last(), "http://" + site.host() + "/images/wallpaper-9.png");
    }

    void failedPagesStillComplete_data()
    {
        QTest::addColumn<DemoFault>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("maxRequests"); // bounded, not endless; 0: not counted
        // The body holds an image on purpose: the document must come out empty although the error
        // page has one to find.
        DemoFault errorPage = DemoFault::answer(404, "Not Found");
        errorPage.body = "<html><img src='/images/wallpaper-x.png'></html>";
        DemoFault endless;
        endless.endlessBody = true;
        QTest::newRow("an error page gives an empty document") << errorPage << "HTTP/1.1 404 Not Found" << 0;
        QTest::newRow("timeout gives an empty document") << DemoFault::silence() << "Timed out" << 0;
        QTest::newRow("redirect to a file not followed")
            << redirectTo("file:///etc/passwd") << "Refused a redirect to file: only http and https are followed" << 0;
        // The path redirects to itself, so each hop asks for it again. The load must give up after
        // at most 22 requests for it.
        QTest::newRow("redirect loop") << redirectTo("/wallpaper/x") << "Too many redirects" << 2 * 11;
        // The body never ends, so the load has to stop at the size limit. The error expected is
        // that of the size, not of the timeout.
        QTest::newRow("endless page") << endless << "The answer from 127.0.0.1 is larger than 32 MiB" << 0;
        QTest::newRow("300,000 nested spans")
            << withBody(QByteArray("<span>").repeated(300000) + "<img src='/images/wallpaper-1.png'>")
            << "The page from 127.0.0.1 nests elements more than 5000 deep" << 0;
        QTest::newRow("100,000 nested divs")
            << withBody(QByteArray("<div>").repeated(100000) + "<img src='/images/wallpaper-1.png'>")
            << "The page from 127.0.0.1 nests elements more than 5000 deep" << 0;
        // The images lie side by side, so nesting plays no part. At 16 bytes each they make
        // 16,000,000 bytes, below the 32 MiB limit, which leaves the element count as the limit
        // that is met.
        QTest::newRow("a million images") << withBody(QByteArray("<img src=/i.png>").repeated(1000000))
                                          << "The page from 127.0.0.1 has more than 100000 elements" << 0;
    }

    void failedPagesStillComplete()
    {
        QFETCH(DemoFault, fault);
        QFETCH(QString, error);
        QFETCH(int, maxRequests);
        DemoSite site;
        QVERIFY(site.listen());
        site.addFault("/wallpaper/x", fault);
        HttpSession session;
        // A short timeout, since the silent row ends only when it runs out. The 5 seconds of the
        // wait below leave ample room for it.
        PageBrowser browser(&session, 300ms);
        QSignalSpy complete(&browser, &PageBrowser::finished);
        browser.navigate("http://" + site.host() + "/wallpaper/x");
        QVERIFY(complete.wait(5000));
        QCOMPARE(complete.size(), 1);
        const PageResult page = pageOf(complete);
        // Rows give the beginning of the message. The check for an empty text comes first because
        // it gives a clearer rule: a failed page always has an error.
        QVERIFY2(!page.error.isEmpty() && page.error.startsWith(error), qPrintable(page.error));
        QCOMPARE(page.document.imageCount(), 0);
        if (maxRequests > 0)
            QVERIFY(site.requestedPaths("/wallpaper/x").size() <= maxRequests);
    }

    // Pages that browsers read differently from a naive reader, served as
    // a web server serves them: the addresses of their images, as a
    // browser with scripting off finds them. HOST stands for the site.
    void readAsABrowserReadsIt_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QStringList>("sources");
        const QByteArray plain = "text/html"; // nginx's and Apache's default: no charset
        const QString images = QStringLiteral("http://HOST/images/");
        // The bytes EE E1 EE E8 are four Cyrillic letters in windows-1251. In a path they are
        // written as UTF-8 whatever the page's encoding, so EE becomes %D0%BE.
        QTest::newRow("windows-1251 named only by meta charset")
            << QByteArray("<meta charset=windows-1251><img src='/images/wallpaper-\xEE\xE1\xEE\xE8.png'>") << plain
            << QStringList {images + "wallpaper-%D0%BE%D0%B1%D0%BE%D0%B8.png"};
        QTest::newRow("Shift_JIS named by http-equiv")
            << QByteArray("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
                          "</head><body><img src=\"/images/wallpaper-\x95\xC7\x8E\x86.png\"></body></html>")
            << plain << QStringList {images + "wallpaper-%E5%A3%81%E7%B4%99.png"};
        QTest::newRow("ISO-8859-1 by meta, which is windows-1252")
            << QByteArray("<meta charset=ISO-8859-1><img src='/images/wallpaper-caf\xE9.png'>") << plain
            << QStringList {images + "wallpaper-caf%C3%A9.png"};
        // Read as windows-1251 the four bytes would be four letters; read as UTF-8 they are two,
        // which is what the expected address shows.
        QTest::newRow("a UTF-8 mark wins over the answer's windows-1251")
            << QByteArray("\xEF\xBB\xBF<img src='/images/wallpaper-\xD0\xBE\xD0\xB1.png'>")
            << QByteArray("text/html; charset=windows-1251") << QStringList {images + "wallpaper-%D0%BE%D0%B1.png"};
        QTest::newRow("UTF-16LE with its mark")
            << QByteArray("\xFF\xFE<\0i\0m\0g\0 \0s\0r\0c\0=\0/\0i\0m\0a\0g\0e\0s\0/\0w\0a\0l\0l\0p\0a\0p\0e\0r\0-\0"
                          "\x3E\x04.\0p\0n\0g\0>\0",
                          70)
            << plain << QStringList {images + "wallpaper-%D0%BE.png"};
        // E9 opens a three-byte sequence in UTF-8, but a plain t follows it, so the bytes cannot
        // be UTF-8 and E9 is read as é.
        QTest::newRow("no charset anywhere and not UTF-8: windows-1252")
            << QByteArray("<img src='/images/wallpaper-\xE9t\xE9.png'>") << plain
            << QStringList {images + "wallpaper-%C3%A9t%C3%A9.png"};
        QTest::newRow("backslashes") << QByteArray("<img src='\\images\\wallpaper-bs.png'>") << plain
                                     << QStringList {images + "wallpaper-bs.png"};
        // Address parsing drops tabs and newlines wherever they stand, so the two halves of the
        // word join up.
        QTest::newRow("a tab, and a newline inside the word")
            << QByteArray("<img src='/images/wallpaper-\ttab.png'><img src='/images/wall\npaper-nl.png'>") << plain
            << QStringList {images + "wallpaper-tab.png", images + "wallpaper-nl.png"};
        // Nothing is decoded or repaired: %41 does not become A, and %zz, which is no valid
        // escape, is kept.
        QTest::newRow("escapes as written, valid or not")
            << QByteArray("<img src='/images/%7e/%zz/wallpaper-%41.png'>") << plain
            << QStringList {images + "%7e/%zz/wallpaper-%41.png"};
        QTest::newRow("a base inside svg is not the page's")
            << QByteArray("<svg><base href='http://elsewhere.test/'></svg><base href='/images/'>"
                          "<img src='wallpaper-b.png'>")
            << plain << QStringList {images + "wallpaper-b.png"};
        // Unlike the path, the query is escaped in the page's own encoding, so EE E1 stays %EE%E1
        // and does not become %D0%BE%D0%B1.
        QTest::newRow("the query in the page's windows-1251")
            << QByteArray("<meta charset=windows-1251><img src='/images/wallpaper-q.png?t=\xEE\xE1'>") << plain
            << QStringList {images + "wallpaper-q.png?t=%EE%E1"};
        // With scripting off the content of noscript is parsed as markup, while a script's text
        // stays text. The lazy image counts by its src, not its data-src.
        QTest::newRow("scripting off: what scripts add is not there, noscript is")
            << QByteArray("<script>document.write(\"<img src='/images/wallpaper-js.png'>\")</script>"
                          "<noscript><img src='/images/wallpaper-ns.png'></noscript>"
                          "<img data-src='/images/wallpaper-lazy.png' src='/images/placeholder.gif'>")
            << plain << QStringList {images + "wallpaper-ns.png", images + "placeholder.gif"};
    }

    void readAsABrowserReadsIt()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QStringList, sources);
        DemoSite site;
        QVERIFY(site.listen());
        site.setPage("/wallpaper/p", body, contentType);
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::finished);
        browser.navigate("http://" + site.host() + "/wallpaper/p");
        QVERIFY(complete.wait(5000));
        const PageResult page = pageOf(complete);
        QCOMPARE(page.error, QString());
        // The rows are made before the site listens, so its real host is put in here. QFETCH gave
        // this run its own copy of the list.
        sources.replaceInStrings("HOST", site.host());
        QCOMPARE(page.document.imageSources(), sources);
    }
};

// No GUI is needed, but the QCoreApplication made here is: waiting for signals runs its event
// loop.
QTEST_GUILESS_MAIN(TestPageBrowser)
#include "tst_page_browser.moc"
