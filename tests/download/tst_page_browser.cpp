#include "net/http_session.h"
#include <QSignalSpy>
#include <QTest>

#include "demo_site.h"
#include "hostile_pages.h"
#include "common/error.h"
#include "download/page_browser.h"

using namespace std::chrono_literals;

class TestPageBrowser : public QObject
{
    Q_OBJECT

private slots:
    void opensAPageAndReportsLater()
    {
        DemoSite site;
        QVERIFY(site.listen());
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::documentComplete);

        const QString url = "http://" + site.host() + "/wallpaper/77";
        browser.navigate(url);
        QCOMPARE(complete.size(), 0); // never from inside navigate
        QVERIFY(complete.wait(5000));
        QCOMPARE(complete.size(), 1);
        QCOMPARE(browser.loadError(), QString());
        const QString host = "http://" + site.host();
        QCOMPARE(
            browser.document().imageSources(),
            (QStringList {host + "/static/logo.png", host + "/thumbs/th-77.jpg", host + "/images/wallpaper-77.png"}));
    }

    void refusesWhatItCannotRequest_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << "";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("no host") << "http://";
        QTest::newRow("ftp") << "ftp://site.test/x";
    }

    void refusesWhatItCannotRequest()
    {
        QFETCH(QString, url);
        HttpSession session;
        PageBrowser browser(&session);
        QVERIFY_THROWS_EXCEPTION(Error, browser.navigate(url));
    }

    void noDocumentBeforeTheFirstPage()
    {
        HttpSession session;
        PageBrowser browser(&session);
        QVERIFY_THROWS_EXCEPTION(Error, browser.document());
    }

    void anEarlierNavigationNeverReports()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault slow;
        slow.delayMs = 300;
        site.addFault("/wallpaper/1", slow);
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::documentComplete);
        browser.navigate("http://" + site.host() + "/wallpaper/1");
        browser.navigate("http://" + site.host() + "/wallpaper/2");
        QVERIFY(complete.wait(5000));
        QCOMPARE(complete.at(0).at(0).toString(), "http://" + site.host() + "/wallpaper/2");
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
        QSignalSpy complete(&browser, &PageBrowser::documentComplete);
        browser.navigate("http://" + site.host() + "/wallpaper/slow");
        QTRY_VERIFY_WITH_TIMEOUT(browser.isParsing(), 10000);
        browser.navigate("http://" + site.host() + "/wallpaper/2");
        QVERIFY(complete.wait(2500));
        QCOMPARE(complete.at(0).at(0).toString(), "http://" + site.host() + "/wallpaper/2");
        QCOMPARE(browser.document().imageCount(), 3);
    }

    void aPageJustWithinTheNestingLimitLoads()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.setPage("/wallpaper/deep", QByteArray("<div>").repeated(4990) + "<img src='/images/wallpaper-1.png'>");
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::documentComplete);
        browser.navigate("http://" + site.host() + "/wallpaper/deep");
        QVERIFY(browser.isLoading());
        QVERIFY(complete.wait(10000));
        QCOMPARE(browser.loadError(), QString());
        QCOMPARE(browser.document().imageSources(), QStringList {"http://" + site.host() + "/images/wallpaper-1.png"});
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
        QSignalSpy complete(&browser, &PageBrowser::documentComplete);
        browser.navigate("http://" + site.host() + "/wallpaper/old");
        QVERIFY(complete.wait(5000));
        QCOMPARE(browser.loadError(), QString());
        QCOMPARE(browser.locationUrl(), "http://" + site.host() + "/wallpaper/9");
        QCOMPARE(browser.document().imageSources().last(), "http://" + site.host() + "/images/wallpaper-9.png");
    }

    void failedPagesStillComplete_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("images");
        QTest::newRow("an error page gives an empty document") << 0 << "HTTP/1.1 404 Not Found" << 0;
        QTest::newRow("timeout gives an empty document") << 1 << "Timed out" << 0;
        QTest::newRow("redirect to a file not followed")
            << 2 << "Refused a redirect to file: only http and https are followed" << 0;
        QTest::newRow("redirect loop") << 3 << "Too many redirects" << 0;
        QTest::newRow("endless page") << 4 << "The answer from 127.0.0.1 is larger than 32 MiB" << 0;
        QTest::newRow("300,000 nested spans") << 5 << "The page from 127.0.0.1 nests elements more than 5000 deep" << 0;
        QTest::newRow("100,000 nested divs") << 6 << "The page from 127.0.0.1 nests elements more than 5000 deep" << 0;
        QTest::newRow("a million images") << 7 << "The page from 127.0.0.1 has more than 100000 elements" << 0;
    }

    void failedPagesStillComplete()
    {
        QFETCH(int, kind);
        QFETCH(QString, error);
        QFETCH(int, images);
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault fault;
        switch (kind) {
        case 0:
            fault.status = 404;
            fault.reason = "Not Found";
            fault.body = "<html><img src='/images/wallpaper-x.png'></html>";
            break;
        case 1:
            fault.neverAnswer = true;
            break;
        case 2:
            fault.redirectTo = "file:///etc/passwd";
            break;
        case 3:
            fault.redirectTo = "/wallpaper/x";
            break;
        case 4:
            fault.endlessBody = true;
            break;
        case 5:
            fault.body = QByteArray("<span>").repeated(300000) + "<img src='/images/wallpaper-1.png'>";
            break;
        case 6:
            fault.body = QByteArray("<div>").repeated(100000) + "<img src='/images/wallpaper-1.png'>";
            break;
        case 7:
            fault.body = QByteArray("<img src=/i.png>").repeated(1000000);
            break;
        }
        site.addFault("/wallpaper/x", fault);
        HttpSession session;
        PageBrowser browser(&session, 300ms);
        QSignalSpy complete(&browser, &PageBrowser::documentComplete);
        browser.navigate("http://" + site.host() + "/wallpaper/x");
        QVERIFY(complete.wait(5000));
        QCOMPARE(complete.size(), 1);
        QVERIFY2(!browser.loadError().isEmpty() && browser.loadError().startsWith(error),
                 qPrintable(browser.loadError()));
        QCOMPARE(browser.document().imageCount(), images);
        if (kind == 3)
            QVERIFY(site.requestedPaths("/wallpaper/x").size() <= 2 * 11); // bounded, not endless
    }
};

QTEST_GUILESS_MAIN(TestPageBrowser)
#include "tst_page_browser.moc"
