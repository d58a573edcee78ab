#include <QTest>

#include "net/cookie_store_bounds.h"

namespace {

QByteArray cookie(const QByteArray &domain, const QByteArray &name, qsizetype valueBytes = 8)
{
    return domain + "\tFALSE\t/\tFALSE\t0\t" + name + '\t' + QByteArray(valueBytes, 'v');
}

QList<QByteArray> cookies(const QByteArray &domain, const QByteArray &prefix, int from, int count)
{
    QList<QByteArray> lines;
    for (int i = from; i < from + count; ++i)
        lines.append(cookie(domain, prefix + QByteArray::number(i)));
    return lines;
}

} // namespace

class TestCookieStoreBounds : public QObject
{
    Q_OBJECT

private slots:
    void aFewCookiesAllStay()
    {
        CookieStoreBounds bounds;
        const QList<QByteArray> lines = cookies("site.example", "c", 0, 50);
        QCOMPARE(bounds.keep(lines), lines);
        QCOMPARE(bounds.keep(lines), lines); // seen again, nothing changes
    }

    // A site past its share loses its oldest cookies; the newest stay, in
    // the order they came.
    void theOldestOfASiteGoFirst()
    {
        CookieStoreBounds bounds;
        QList<QByteArray> store = cookies("flood.example", "old", 0, 150);
        QCOMPARE(bounds.keep(store), store);
        store += cookies("flood.example", "new", 0, 50);
        const QList<QByteArray> kept = bounds.keep(store);
        QCOMPARE(kept.size(), CookieStoreBounds::PerSite);
        QCOMPARE(kept.first(), cookie("flood.example", "old20"));
        QCOMPARE(kept.last(), cookie("flood.example", "new49"));
        QVERIFY(!kept.contains(cookie("flood.example", "old19")));
    }

    // A cookie the site sets again keeps its place: replacing is not new.
    void aCookieSetAgainKeepsItsAge()
    {
        CookieStoreBounds bounds;
        const QList<QByteArray> first = cookies("s.example", "c", 0, CookieStoreBounds::PerSite);
        bounds.keep(first);
        QList<QByteArray> again = first;
        again.prepend(cookie(".s.example", "late"));
        const QList<QByteArray> kept = bounds.keep(again);
        QCOMPARE(kept.size(), CookieStoreBounds::PerSite);
        QVERIFY(!kept.contains(cookie("s.example", "c0")));
        QCOMPARE(kept.last(), cookie(".s.example", "late"));
    }

    void sitesShareTheTotal()
    {
        CookieStoreBounds bounds;
        QList<QByteArray> store;
        for (int site = 0; site < 20; ++site)
            store += cookies("s" + QByteArray::number(site) + ".example", "c", 0, 170);
        const QList<QByteArray> kept = bounds.keep(store);
        QCOMPARE(kept.size(), CookieStoreBounds::Total);
        // The newest sites' cookies are the ones kept.
        QCOMPARE(kept.last(), cookie("s19.example", "c169"));
        QVERIFY(!kept.contains(cookie("s0.example", "c0")));
    }

    void aCookieLargerThan4KiBGoes()
    {
        CookieStoreBounds bounds;
        const QList<QByteArray> lines {cookie("s.example", "small"), cookie("#HttpOnly_s.example", "large", 4092),
                                       cookie("s.example", "edge", 4092)};
        QCOMPARE(bounds.keep(lines),
                 (QList<QByteArray> {cookie("s.example", "small"), cookie("s.example", "edge", 4092)}));
    }

    // What went is forgotten: a flood of new names leaves no trace.
    void aLongFloodStaysBounded()
    {
        CookieStoreBounds bounds;
        QList<QByteArray> store;
        for (int answer = 0; answer < 200; ++answer) {
            store += cookies("flood.example", "a" + QByteArray::number(answer) + "_", 0, 50);
            store = bounds.keep(store);
            QVERIFY(store.size() <= CookieStoreBounds::PerSite);
        }
        QCOMPARE(store.last(), cookie("flood.example", "a199_49"));
    }
};

QTEST_GUILESS_MAIN(TestCookieStoreBounds)
#include "tst_cookie_store_bounds.moc"
