/*
 * Runs whole collections of wallpaper identifiers against a demo site and checks the list, the
 * outcome and the number of fetches. A fixture ties site, session, client and collector together
 * and keeps the last result, which the tests wait for by polling its outcome. The collector
 * fetches one address again and again until it has more new identifiers than asked, until three
 * fetches in a row bring none, or until an error or a stop. Most expected fetch counts follow from
 * this rule.
 */
#include "net/http_session.h"
#include <QSignalSpy>
#include <QTest>

#include "demo_site.h"
#include "search/listing_client.h"
#include "search/wallpaper_list_collector.h"

using namespace std::chrono_literals;

namespace {

// Builds the identifiers the demo site hands out: ids(1000, 3) is "1000", "1001", "1002".
QStringList ids(int from, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QString::number(from + i));
    return list;
}

// One collection against the demo site, with its outcome.
struct Collection
{
    // The client is given the session and the collector the client, so the order of the members
    // below matters.
    explicit Collection(std::chrono::milliseconds timeout = ListingClient::DefaultTimeout)
        : client(&session, timeout)
        , collector(&client)
    {
        // Listening comes first, because the addresses made by start() and url() contain the
        // site's host.
        site.listen();
        site.setListingSize(20);
        session.setRetryTiming({20ms}); // a busy site's "second"
        QObject::connect(&collector, &WallpaperListCollector::finished, [this](const CollectionResult &r) {
            // A stop is looked at before the error, so a stopped collection reads "stopped"
            // whatever error text it brings.
            outcome = r.stopped ? "stopped" : r.error.isEmpty() ? "finished" : "failed";
            error = r.error;
            result = r.wallpaperIds;
            ranDry = r.ranDry;
            // The number is taken over only from a finished collection; after a failure or a stop
            // the earlier value stays.
            if (outcome == "finished")
                numberAsked = r.numberAsked;
        });
    }

    void start(const QString &number)
    {
        // Without this, a wait after a second start would be satisfied at once by the outcome of
        // the first.
        outcome.clear();
        collector.start(SiteAddress(site.host()), url(), number);
    }

    QString url() const { return "http://" + site.host() + "/random/21/gteq/1920x1080/0/110/60/"; }
    // Counts what the site received, so a fetch the collector did not report would show as well.
    int fetches() const { return site.requestedPaths("/random/").size(); }

    // Members are built in this order and destroyed in reverse, so the collector goes before the
    // client it uses, the client before the session, and the site last.
    DemoSite site;
    HttpSession session;
    ListingClient client;
    WallpaperListCollector collector;
    QString outcome;
    QString error;
    QStringList result;
    bool ranDry = false;
    // No test asks for -99, so an untouched value cannot pass for a right one.
    int numberAsked = -99;
};

} // namespace

class TestWallpaperListCollector : public QObject
{
    Q_OBJECT

private slots:
    void collects_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("fetches");
        QTest::addColumn<QStringList>("expected");
        // The site numbers its wallpapers from 1000, twenty to a page.
        QTest::newRow("5 of a 20 page") << "5" << 1 << ids(1000, 5);
        // A collection ends when it has more than was asked, not as many: 20 is not more than 20,
        // so a second page is fetched, and the list is then cut to 20.
        QTest::newRow("exactly one page takes a second fetch") << "20" << 2 << ids(1000, 20);
        QTest::newRow("30 from two pages") << "30" << 2 << ids(1000, 30);
        // The first page's 20 are already more than 0, so one fetch is enough, and all of them are
        // cut away.
        QTest::newRow("0 fetches once, keeps none") << "0" << 1 << QStringList {};
        // A leading $ marks a hexadecimal number, so $3 asks for 3.
        QTest::newRow("hex number") << "$3" << 1 << ids(1000, 3);
    }

    void collects()
    {
        QFETCH(QString, number);
        QFETCH(int, fetches);
        QFETCH(QStringList, expected);

        Collection c;
        c.start(number);
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        QCOMPARE(c.result, expected);
        // Each row gets all it asks for, so the length of the expected list is also the number
        // asked.
        QCOMPARE(c.numberAsked, expected.size());
        QCOMPARE(c.fetches(), fetches);
        // Every fetch asks for the same address.
        for (const QString &path : c.site.requestedPaths())
            QCOMPARE(path, QStringLiteral("/random/21/gteq/1920x1080/0/110/60/"));
    }

    void zeroFetchesUntilOneIdentifier()
    {
        Collection c;
        DemoFault empty;
        empty.emptyListing = true;
        // Two empty pages stay below the limit of three fruitless ones. With nothing found, 0 is
        // not more than 0, so the collector goes on until the third page brings something.
        c.site.addFault("/random/", empty, 2);
        c.start("0");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        QCOMPARE(c.fetches(), 3);
        QCOMPARE(c.result, QStringList {});
    }

    void badNumberCostsOneFetch_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kept");
        // The number is judged only after the first page has come. Text that is no number fails
        // then and leaves the 20 identifiers found; -1 is a number, fails later and leaves none.
        // Two apostrophes stand on each side of the text, so an empty one shows four.
        QTest::newRow("empty") << ""
                               << "'''' is not a valid integer value" << 20;
        QTest::newRow("word") << "abc"
                              << "''abc'' is not a valid integer value" << 20;
        QTest::newRow("negative") << "-1"
                                  << "List index out of bounds (-1)" << 0;
    }

    void badNumberCostsOneFetch()
    {
        QFETCH(QString, number);
        QFETCH(QString, message);
        QFETCH(int, kept);
        Collection c;
        c.start(number);
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("failed"), 10000);
        QCOMPARE(c.error, message);
        QCOMPARE(c.fetches(), 1);
        QCOMPARE(c.result.size(), kept);
    }

    void httpErrors_data()
    {
        QTest::addColumn<int>("okFirst");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("404 first") << 0 << 404 << "HTTP/1.1 404 Not Found";
        QTest::newRow("302 first") << 0 << 302 << "HTTP/1.1 302 Found";
        QTest::newRow("404 second keeps the first page") << 1 << 404 << "HTTP/1.1 404 Not Found";
    }

    void httpErrors()
    {
        QFETCH(int, okFirst);
        QFETCH(int, status);
        QFETCH(QString, message);
        Collection c;
        // A default DemoFault changes nothing in the answer. It is queued here to let the first
        // okFirst requests through, since faults are used up in the order they were added.
        if (okFirst)
            c.site.addFault("/random/", DemoFault {}, okFirst);
        DemoFault fault;
        fault.status = status;
        fault.reason = status == 404 ? "Not Found" : "Found";
        // The target is on the same site, so following the redirect would show among the requested
        // paths.
        if (status == 302)
            fault.redirectTo = "http://" + c.site.host().toLatin1() + "/elsewhere";
        c.site.addFault("/random/", fault);
        c.start("30");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("failed"), 10000);
        QCOMPARE(c.error, message);
        // Asking for 30 forces a second fetch. When that one fails, the 20 of the first page are
        // still delivered along with the error.
        QCOMPARE(c.result, okFirst ? ids(1000, 20) : QStringList {});
        QCOMPARE(c.fetches(), okFirst + 1);
        QCOMPARE(c.site.requestedPaths("/elsewhere").size(), 0);
    }

    // A wallpaper named again, on the same page or a later one, is one
    // picture: kept once, in the place it was first found, and a page
    // that brings nothing new is a fruitless fetch. A piece longer than an
    // identifier can be is none.
    void newIdentifiers_data()
    {
        QTest::addColumn<QList<QStringList>>("listings");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("result");
        QTest::addColumn<int>("fetches");
        // The new ones add up to 2, then 3, then 4. Only 4 is more than the 3 asked, so it takes
        // the third page, and "d" is cut off again.
        QTest::newRow("within and across pages") << QList<QStringList> {{"a", "b", "a"}, {"b", "c"}, {"d"}} << "3"
                                                 << "finished" << QStringList {"a", "b", "c"} << 3;
        // The first page brings two, the next three nothing new, which ends the collection short
        // of 5. Having found something, it counts as finished.
        QTest::newRow("pages of known ones are fruitless")
            << QList<QStringList> {{"a", "b"}, {"a", "b"}, {"b"}, {"a", "a"}} << "5"
            << "finished" << QStringList {"a", "b"} << 4;
        // These lie on both sides of the limit of 256 characters, and one goes far beyond it.
        const QString longest(256, u'i'), tooLong(257, u'i'), mebibyte(1 << 20, u'm');
        QTest::newRow("256 characters are an identifier") << QList<QStringList> {{longest, "b"}} << "1"
                                                          << "finished" << QStringList {longest} << 1;
        // The long piece is passed over and the page still counts: "b" and "c" are more than 1, so
        // one fetch is enough.
        QTest::newRow("257 are not") << QList<QStringList> {{tooLong, "b", "c"}} << "1"
                                     << "finished" << QStringList {"b"} << 1;
        QTest::newRow("pages of 1 MiB pieces are fruitless")
            << QList<QStringList> {{mebibyte, mebibyte}, {mebibyte}, {mebibyte}} << "1"
            << "failed" << QStringList {} << 3;
    }

    void newIdentifiers()
    {
        QFETCH(QList<QStringList>, listings);
        QFETCH(QString, number);
        QFETCH(QString, outcome);
        QFETCH(QStringList, result);
        QFETCH(int, fetches);
        Collection c;
        // Each row queues as many pages as it expects fetches. Inside this loop the name ids means
        // the page, not the helper function above.
        for (const QStringList &ids : listings)
            c.site.queueListing(ids);
        c.start(number);
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, outcome, 10000);
        QCOMPARE(c.result, result);
        QCOMPARE(c.fetches(), fetches);
    }

    // A site whose listings keep naming the same few wallpapers has given
    // all it has after three fetches that bring none new: the list is
    // those, however many were asked. Only none at all is an error.
    void aSiteThatRunsDry_data()
    {
        QTest::addColumn<int>("pool");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("result");
        QTest::addColumn<bool>("ranDry");
        QTest::addColumn<int>("fetches");
        // One fetch brings both wallpapers and three more bring nothing new, which makes 4.
        QTest::newRow("2 of 3 asked") << 2 << "3"
                                      << "finished" << ids(1000, 2) << true << 4;
        // Five are found at once, but 5 is not more than 5. The search for one more runs into the
        // three fruitless fetches, so the site counts as dry although the list is full.
        QTest::newRow("exactly as many as asked") << 5 << "5"
                                                  << "finished" << ids(1000, 5) << true << 4;
        QTest::newRow("more than asked") << 30 << "5"
                                         << "finished" << ids(1000, 5) << false << 1;
        // With nothing found at all the collection fails after three fetches, and ranDry stays
        // false.
        QTest::newRow("none") << 0 << "3"
                              << "failed" << QStringList {} << false << 3;
    }

    void aSiteThatRunsDry()
    {
        QFETCH(int, pool);
        QFETCH(QString, number);
        QFETCH(QString, outcome);
        QFETCH(QStringList, result);
        QFETCH(bool, ranDry);
        QFETCH(int, fetches);
        Collection c;
        c.site.setPool(pool);
        c.start(number);
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, outcome, 10000);
        QCOMPARE(c.result, result);
        QCOMPARE(c.ranDry, ranDry);
        QCOMPARE(c.fetches(), fetches);
        if (outcome == "failed")
            QCOMPARE(c.error, QStringLiteral("No wallpapers found for these filters."));
    }

    // More in place of pictures the run could not use: the spares of the
    // last fetches first, then more fetches, on top of the list so far.
    void collectsMore()
    {
        Collection c;
        c.start("3");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        QCOMPARE(c.result, ids(1000, 3));

        c.outcome.clear();
        // The first page brought 20 and 3 were listed, so 17 are spare. Two of them fill this
        // request, and the count of fetches stays at 1.
        c.collector.collectMore(2);
        QVERIFY(c.collector.isRunning());
        QVERIFY(c.outcome.isEmpty()); // never from inside the call
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        QCOMPARE(c.result, ids(1000, 5));
        // The number asked remains that of start(); what collectMore() adds is not counted in.
        QCOMPARE(c.numberAsked, 3);
        QCOMPARE(c.fetches(), 1);

        c.outcome.clear();
        // Now 15 are spare, too few for 20 more. A second page raises the total to 40, which is
        // more than the 25 wanted.
        c.collector.collectMore(20);
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        QCOMPARE(c.result, ids(1000, 25));
        QCOMPARE(c.fetches(), 2);

        // Stop while the spares are on their way ends it as any stop does.
        c.outcome.clear();
        c.collector.collectMore(1);
        c.collector.stop();
        // stop() reports from inside the call, unlike collectMore(), so the outcome is there
        // without running the event loop.
        QCOMPARE(c.outcome, QStringLiteral("stopped"));
        QVERIFY(!c.collector.isRunning());
    }

    void collectingMoreFromADrySite()
    {
        Collection c;
        // Four are more than the 3 asked, so the first collection ends after one fetch with one
        // spare and does not count as dry.
        c.site.setPool(4);
        c.start("3");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        QCOMPARE(c.result, ids(1000, 3));
        QVERIFY(!c.ranDry);
        c.outcome.clear();
        c.collector.collectMore(3);
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        QCOMPARE(c.result, ids(1000, 4));
        QVERIFY(c.ranDry);
        // The spare one is delivered, but two are still wanted. The three fruitless fetches after
        // the first page show that the site has no more.
        QCOMPARE(c.fetches(), 1 + WallpaperListCollector::MaxFruitlessFetches);
    }

    // Excluded wallpapers are as if unnamed: collection goes on for others,
    // and finding only those is all the site has.
    void excludedOnesAreNotListed()
    {
        Collection c;
        const QSet<QString> known {"1000", "1002", "1003"};
        // The collector asks this function about identifiers it meets. It holds known by
        // reference, so known has to live as long as a collection runs.
        c.collector.setExcluded([&known](const QString &id) { return known.contains(id); });
        c.site.setPool(5);
        c.start("2");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        // Of 1000 to 1004, three are excluded and two remain. Two are not more than the 2 asked,
        // so the collector looks further until the site is dry.
        QCOMPARE(c.result, (QStringList {"1001", "1004"}));
        QVERIFY(c.ranDry);

        // Only known ones: the list is empty and holds all the site has,
        // which is no error (a daily run that has everything already).
        Collection all;
        all.site.setPool(4);
        // Every identifier is refused here, so each page is fruitless. Unlike a site that names
        // none at all, this ends as finished, with an empty list.
        all.collector.setExcluded([](const QString &) { return true; });
        all.start("2");
        QTRY_COMPARE_WITH_TIMEOUT(all.outcome, QStringLiteral("finished"), 10000);
        QCOMPARE(all.result, QStringList());
        QVERIFY(all.ranDry);
        QCOMPARE(all.fetches(), WallpaperListCollector::MaxFruitlessFetches);
    }

    void markersFoundInAnyCase()
    {
        Collection c;
        const QByteArray host = c.site.host().toLatin1();
        // The first link is in capitals and must be found with its identifier "Ab1" unchanged. The
        // second makes two identifiers, more than the 1 asked, so a single fetch is enough.
        c.site.setPage("/random/21/gteq/1920x1080/0/110/60/",
                       "<A HREF=\"HTTP://" + host + "/WALLPAPER/Ab1\" ID=\"DRG_THUMB\"><a href=\"http://" + host
                           + "/wallpaper/x\" id=\"drg_thumb\">");
        c.start("1");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        QCOMPARE(c.result, QStringList {"Ab1"});
    }

    void cookiesLastAcrossCollections()
    {
        Collection c;
        DemoFault cookie;
        cookie.setCookie = "visitor=7; Path=/";
        c.site.addFault("/random/", cookie, 1);
        c.start("30");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        // Asking for 30 took two fetches and this adds the third. The cookie was set once, by the
        // first answer, so the session must keep it from one collection to the next.
        c.start("1");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        const QList<DemoRequest> requests = c.site.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].header("cookie"), QByteArray());
        QCOMPARE(requests[1].header("cookie"), QByteArray("visitor=7"));
        QCOMPARE(requests[2].header("cookie"), QByteArray("visitor=7"));
    }

    void givesUpAfterFruitlessFetches()
    {
        Collection c;
        DemoFault empty;
        empty.noMarkers = true;
        // No count is given, so the fault holds for every fetch and no page ever brings an
        // identifier.
        c.site.addFault("/random/", empty);
        c.start("5");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("failed"), 10000);
        QCOMPARE(c.error, QStringLiteral("No wallpapers found for these filters."));
        QCOMPARE(c.fetches(), WallpaperListCollector::MaxFruitlessFetches);
    }

    void fruitlessCountStartsAgainAfterAFind()
    {
        Collection c;
        DemoFault empty;
        empty.emptyListing = true;
        // The site answers with two empty pages, one full, two empty, then full ones. That is four
        // fruitless fetches in all, but never three in a row, because the full page resets the
        // count. The sixth fetch brings 40, more than the 25 asked.
        c.site.addFault("/random/", empty, 2);
        c.site.addFault("/random/", DemoFault {}, 1);
        c.site.addFault("/random/", empty, 2);
        c.start("25");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("finished"), 10000);
        QCOMPARE(c.fetches(), 6);
        QCOMPARE(c.result.size(), 25);
    }

    void timeoutEndsTheCollection()
    {
        // The limit of 300 ms belongs to the client. A fetch that times out ends the collection
        // with its error, and is not counted as one of the fruitless ones.
        Collection c(300ms);
        DemoFault hang;
        hang.neverAnswer = true;
        c.site.addFault("/random/", hang);
        c.start("5");
        QTRY_COMPARE_WITH_TIMEOUT(c.outcome, QStringLiteral("failed"), 10000);
        QVERIFY2(c.error.startsWith("Timed out"), qPrintable(c.error));
    }

    void stopEndsAHangingFetchAtOnce()
    {
        Collection c;
        DemoFault hang;
        hang.neverAnswer = true;
        c.site.addFault("/random/", hang);
        // The spy is set up before the start, so the request cannot slip by unseen. Waiting for it
        // makes sure the stop meets a fetch that is really under way.
        QSignalSpy received(&c.site, &DemoSite::requestReceived);
        c.start("5");
        QVERIFY(received.wait(5000));
        QVERIFY(c.collector.isRunning());
        c.collector.stop();
        QCOMPARE(c.outcome, QStringLiteral("stopped"));
        QVERIFY(!c.collector.isRunning());
        QTest::qWait(100); // nothing else may arrive after a stop
        QCOMPARE(c.outcome, QStringLiteral("stopped"));
        // The one hanging request is all the site ever saw, so the stop led to no further fetch.
        QCOMPARE(c.fetches(), 1);
    }
};

QTEST_GUILESS_MAIN(TestWallpaperListCollector)
#include "tst_wallpaper_list_collector.moc"
