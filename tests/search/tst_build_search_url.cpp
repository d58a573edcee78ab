/*
 * Checks the address built from a set of search settings, comparing it as plain text without any
 * request. Each row copies the defaults, changes a few fields and names the path expected after
 * the host. The path's parts stand in a fixed order: categories, size operator, resolution, ratio,
 * purity and a closing 60.
 */
#include <QTest>

#include "search/search_settings.h"

Q_DECLARE_METATYPE(TSearchSettings)

class TestBuildSearchUrl : public QObject
{
    Q_OBJECT

private slots:
    void address_data()
    {
        QTest::addColumn<TSearchSettings>("settings");
        QTest::addColumn<QString>("path");

        const TSearchSettings defaults;
        QTest::newRow("defaults") << defaults << "/random/21/gteq/1920x1080/0/110/60/";

        TSearchSettings s = defaults;
        // With general and anime off and hires on, the category part is 3; the defaults give 21,
        // and all three together give 213.
        s.CatGeneral = false;
        s.CatAnime = false;
        s.CatHires = true;
        s.SizeOperator = "Exactly";
        s.Resolution = "1280x1024";
        s.RatioIndex = 3;
        s.PurityClean = false;
        QTest::newRow("hires exactly 16:9 sketchy") << s << "/random/3/eqeq/1280x1024/1.77/010/60/";

        s = defaults;
        s.CatHires = true;
        s.Resolution = "1920x1200";
        // Index -1 drops the ratio part together with its slash, so purity follows the resolution
        // directly.
        s.RatioIndex = -1;
        s.PuritySketchy = false;
        s.PurityNsfw = true;
        QTest::newRow("all categories, no ratio") << s << "/random/213/gteq/1920x1200/101/60/";

        s = defaults;
        // Without a category the part stays but is empty, hence the two slashes in a row.
        s.CatGeneral = s.CatAnime = false;
        QTest::newRow("no category") << s << "/random//gteq/1920x1080/0/110/60/";

        // The operator is matched to the letter: other case, a trailing blank or an empty text
        // gives eqeq, not gteq.
        const char *notAtLeast[] = {"Exactly", "at least", "", "At least "};
        for (const char *op : notAtLeast) {
            s = defaults;
            s.SizeOperator = QString::fromLatin1(op);
            QTest::addRow("operator '%s'", op) << s << "/random/21/eqeq/1920x1080/0/110/60/";
        }

        for (int index : {-1, 10, 1000}) {
            s = defaults;
            s.RatioIndex = index;
            QTest::addRow("ratio index %d", index) << s << "/random/21/gteq/1920x1080/110/60/";
        }

        // Each piece has its own slash because the ratio part can be missing altogether. Index 3
        // puts "/1.77" after the resolution.
        const char *pieces[] = {"/0", "/1.33", "/1.25", "/1.77", "/1.60", "/1.70", "/2.50", "/3.20", "/0.99"};
        for (int index = 0; index < 9; ++index) {
            s = defaults;
            s.RatioIndex = index;
            s.RatioText = "ignored";
            QTest::addRow("ratio index %d", index)
                << s << QStringLiteral("/random/21/gteq/1920x1080%1/110/60/").arg(pieces[index]);
        }

        s = defaults;
        // Index 9 is the one that takes RatioText; for 0 to 8 the text has no effect.
        s.RatioIndex = 9;
        s.RatioText = "Custom";
        QTest::newRow("custom ratio never set") << s << "/random/21/gteq/1920x1080/Custom/110/60/";
        s.RatioText = "1.78";
        QTest::newRow("custom ratio") << s << "/random/21/gteq/1920x1080/1.78/110/60/";
        s.RatioText = "-1,78";
        QTest::newRow("custom ratio with a comma goes with a point") << s << "/random/21/gteq/1920x1080/-1.78/110/60/";

        s = defaults;
        // Purity is one digit per flag, in the order clean, sketchy, nsfw: the defaults give 110,
        // and clean off gives 010.
        s.PurityClean = s.PuritySketchy = s.PurityNsfw = false;
        QTest::newRow("no purity") << s << "/random/21/gteq/1920x1080/0/000/60/";
        s.PurityClean = s.PuritySketchy = s.PurityNsfw = true;
        QTest::newRow("every purity") << s << "/random/21/gteq/1920x1080/0/111/60/";

        s = defaults;
        s.Resolution = "";
        QTest::newRow("empty resolution") << s << "/random/21/gteq//0/110/60/";
        s.Resolution = "a b/%?";
        QTest::newRow("resolution not encoded") << s << "/random/21/gteq/a b/%?/0/110/60/";
    }

    void address()
    {
        QFETCH(TSearchSettings, settings);
        QFETCH(QString, path);
        QCOMPARE(BuildSearchUrl(settings, SiteAddress("wall.example:8080")), "http://wall.example:8080" + path);
    }
};

QTEST_APPLESS_MAIN(TestBuildSearchUrl)
#include "tst_build_search_url.moc"
