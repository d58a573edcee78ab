#include "net/http_session.h"
#include <QSignalSpy>
#include <QTest>

#include "demo_site.h"
#include "hostile_pages.h"
#include "common/error.h"
#include "download/page_browser.h"

using namespace std::chrono_literals;

namespace {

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
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::finished);

        const QString url = "http://" + site.host() + "/wallpaper/77";
        browser.navigate(url);
        QCOMPARE(complete.size(), 0); // never from inside navigate
        QVERIFY(complete.wait(5000));
        QCOMPARE(complete.size(), 1);
        const PageResult page = pageOf(complete);
        QCOMPARE(page.url, url);
        QCOMPARE(page.error, QString());
        const QString host = "http://" + site.host();
        QCOMPARE(
            page.document.imageSources(),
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

    void anEarlierNavigationNeverReports()
    {
        DemoSite site;
        QVERIFY(site.listen());
        DemoFault slow;
        slow.delayMs = 300;
        site.addFault("/wallpaper/1", slow);
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::finished);
        browser.navigate("http://" + site.host() + "/wallpaper/1");
        browser.navigate("http://" + site.host() + "/wallpaper/2");
        QVERIFY(complete.wait(5000));
        QCOMPARE(pageOf(complete).url, "http://" + site.host() + "/wallpaper/2");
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
        QTRY_VERIFY_WITH_TIMEOUT(browser.isParsing(), 10000);
        browser.navigate("http://" + site.host() + "/wallpaper/2");
        QVERIFY(complete.wait(2500));
        QCOMPARE(pageOf(complete).url, "http://" + site.host() + "/wallpaper/2");
        QCOMPARE(pageOf(complete).document.imageCount(), 3);
    }

    void aPageJustWithinTheNestingLimitLoads()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.setPage("/wallpaper/deep", QByteArray("<div>").repeated(4990) + "<img src='/images/wallpaper-1.png'>");
        HttpSession session;
        PageBrowser browser(&session);
        QSignalSpy complete(&browser, &PageBrowser::finished);
        browser.navigate("http://" + site.host() + "/wallpaper/deep");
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
        QCOMPARE(page.url, "http://" + site.host() + "/wallpaper/old");
        QCOMPARE(page.locationUrl, "http://" + site.host() + "/wallpaper/9");
        QCOMPARE(page.document.imageSources().last(), "http://" + site.host() + "/images/wallpaper-9.png");
    }

    void failedPagesStillComplete_data()
    {
        QTest::addColumn<DemoFault>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("maxRequests"); // bounded, not endless; 0: not counted
        DemoFault errorPage = DemoFault::answer(404, "Not Found");
        errorPage.body = "<html><img src='/images/wallpaper-x.png'></html>";
        DemoFault endless;
        endless.endlessBody = true;
        QTest::newRow("an error page gives an empty document") << errorPage << "HTTP/1.1 404 Not Found" << 0;
        QTest::newRow("timeout gives an empty document") << DemoFault::silence() << "Timed out" << 0;
        QTest::newRow("redirect to a file not followed")
            << redirectTo("file:///etc/passwd") << "Refused a redirect to file: only http and https are followed" << 0;
        QTest::newRow("redirect loop") << redirectTo("/wallpaper/x") << "Too many redirects" << 2 * 11;
        QTest::newRow("endless page") << endless << "The answer from 127.0.0.1 is larger than 32 MiB" << 0;
        QTest::newRow("300,000 nested spans")
            << withBody(QByteArray("<span>").repeated(300000) + "<img src='/images/wallpaper-1.png'>")
            << "The page from 127.0.0.1 nests elements more than 5000 deep" << 0;
        QTest::newRow("100,000 nested divs")
            << withBody(QByteArray("<div>").repeated(100000) + "<img src='/images/wallpaper-1.png'>")
            << "The page from 127.0.0.1 nests elements more than 5000 deep" << 0;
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
        PageBrowser browser(&session, 300ms);
        QSignalSpy complete(&browser, &PageBrowser::finished);
        browser.navigate("http://" + site.host() + "/wallpaper/x");
        QVERIFY(complete.wait(5000));
        QCOMPARE(complete.size(), 1);
        const PageResult page = pageOf(complete);
        QVERIFY2(!page.error.isEmpty() && page.error.startsWith(error), qPrintable(page.error));
        QCOMPARE(page.document.imageCount(), 0);
        if (maxRequests > 0)
            QVERIFY(site.requestedPaths("/wallpaper/x").size() <= maxRequests);
    }
};

QTEST_GUILESS_MAIN(TestPageBrowser)
#include "tst_page_browser.moc"
