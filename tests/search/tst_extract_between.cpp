/*
 * Checks the search that collects every piece of text standing between a start and an end marker.
 * It runs from left to right, goes on behind the end marker of the last piece, and appends what it
 * finds to the caller's list. Marker case is ignored for the letters A to Z, while pieces keep the
 * case of the text. Most checks are table rows; separate tests cover the caller's list and strings
 * and the speed on a large text.
 */
#include <QTest>

#include "search/extract_between.h"

class TestExtractBetween : public QObject
{
    Q_OBJECT

private slots:
    void pieces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("pieces");

        QTest::newRow("two pieces") << "aXbYcXdY"
                                    << "X"
                                    << "Y" << QStringList {"b", "d"};
        // An end marker is used up by its piece and does not start the next one. The second bar
        // closes "b", the third opens a piece that nothing closes, so "c" is not found.
        QTest::newRow("same marker both ends") << "a|b|c|d"
                                               << "|"
                                               << "|" << QStringList {"b"};
        // Once a piece is open, a further start marker is ordinary text: the piece runs from the
        // first X to the next Y.
        QTest::newRow("start marker inside a piece") << "XaXbY"
                                                     << "X"
                                                     << "Y" << QStringList {"aXb"};
        QTest::newRow("capital markers, mixed text") << "xsTaRtAbCend"
                                                     << "START"
                                                     << "END" << QStringList {"AbC"};
        QTest::newRow("small markers, capital text") << "<A>ID</A>"
                                                     << "<a>"
                                                     << "</a>" << QStringList {"ID"};
        QTest::newRow("empty piece") << "XYXzY"
                                     << "X"
                                     << "Y" << QStringList {"", "z"};
        QTest::newRow("no start marker") << "abcdef"
                                         << "X"
                                         << "Y" << QStringList {};
        QTest::newRow("empty text") << ""
                                    << "X"
                                    << "Y" << QStringList {};
        // An empty marker on either side gives no pieces, rather than matching at every position.
        QTest::newRow("empty start marker") << "aXbY"
                                            << ""
                                            << "Y" << QStringList {};
        QTest::newRow("empty end marker") << "aXbY"
                                          << "X"
                                          << "" << QStringList {};
        // A start without an end adds nothing, but the pieces before it stay.
        QTest::newRow("no end after a start") << "XaYXb"
                                              << "X"
                                              << "Y" << QStringList {"a"};
        QTest::newRow("same piece twice") << "XaYXaY"
                                          << "X"
                                          << "Y" << QStringList {"a", "a"};
        // Were É and é taken as equal, the first pair would match too and the result would be "1",
        // "2".
        QTest::newRow("accented letters are not folded")
            << QString::fromUtf8("<É>1</É><é>2</é>") << QString::fromUtf8("<é>") << QString::fromUtf8("</é>")
            << QStringList {"2"};
        QTest::newRow("accented capital does not find small")
            << QString::fromUtf8("[é]x[/é]") << QString::fromUtf8("[É]") << QString::fromUtf8("[/É]") << QStringList {};
        // The text counts only up to the first NUL, although a QString can hold more behind it.
        // The second X finds its Y only past the NUL, so that piece is dropped.
        QTest::newRow("NUL hides the rest") << QString("XaYXb") + QChar(0) + "YXcY"
                                            << "X"
                                            << "Y" << QStringList {"a"};
        QTest::newRow("start after NUL") << QString("ab") + QChar(0) + "XcY"
                                         << "X"
                                         << "Y" << QStringList {};
        QTest::newRow("overlap with end marker not seen") << "XaYXbY"
                                                          << "X"
                                                          << "YX" << QStringList {"a"};
        QTest::newRow("marker longer than text") << "Xa"
                                                 << "Xabc"
                                                 << "Y" << QStringList {};
        QTest::newRow("listing markup") << "<a href=\"http://h/wallpaper/42\" id=\"drg_thumb\">"
                                        << "h/wallpaper/"
                                        << "\" id=\"drg_thumb" << QStringList {"42"};
        // After the partial match "wall" the search must not skip past the real marker, which
        // begins at the fifth character. The second false start is longer still, eight letters of
        // the marker.
        QTest::newRow("false start just before a real one") << "wallwallpaper/7;wallpapewallpaper/8;"
                                                            << "WALLPAPER/"
                                                            << ";" << QStringList {"7", "8"};
        // The last possible position must be tried too, as the end marker finishes exactly with
        // the text.
        QTest::newRow("marker at the very end") << "xyzSTART1END"
                                                << "start"
                                                << "end" << QStringList {"1"};
        // U+0141 and 'A' fall into one slot of the skip table.
        QTest::newRow("letters sharing a skip slot")
            << QString::fromUtf8("zA\u0141b7;") << QString::fromUtf8("a\u0141b") << ";" << QStringList {"7"};
    }

    void pieces()
    {
        QFETCH(QString, text);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QStringList, pieces);

        QStringList list;
        // The list starts empty here, so an input without pieces must leave it empty.
        ExtractBetween(text, start, end, list);
        QCOMPARE(list, pieces);
    }

    void appendsAfterExistingEntries()
    {
        // Entries already in the list stay in front, and nothing is sorted out as a duplicate: "b"
        // is there before the calls, and each call adds it once more.
        QStringList list {"old", "b"};
        ExtractBetween("aXbYcXdY", "X", "Y", list);
        ExtractBetween("XbY", "X", "Y", list);
        QCOMPARE(list, (QStringList {"old", "b", "b", "d", "b"}));
    }

    void leavesCallerTextsAlone()
    {
        // Ignoring case must not show in the caller's strings. Both have letters that folding to
        // capitals would change, and the text also has some that folding to small letters would.
        const QString text = "xsTaRtAbCend";
        const QString start = "start";
        QStringList list;
        ExtractBetween(text, start, "END", list);
        QCOMPARE(text, QStringLiteral("xsTaRtAbCend"));
        QCOMPARE(start, QStringLiteral("start"));
    }

    // A quadratic search would take minutes here; a linear one milliseconds.
    void largeTextWithManyMarkers()
    {
        QString text;
        // This makes a text of about 8.7 million characters. The markers differ in case from the
        // text, so the search that ignores case is the one put under load.
        const int count = 200000;
        text.reserve(count * 40);
        for (int i = 0; i < count; ++i)
            text += QStringLiteral("<a href=\"h/WALLPAPER/%1\" ID=\"drg_thumb\">").arg(i);
        QStringList list;
        ExtractBetween(text, "h/wallpaper/", "\" id=\"drg_thumb", list);
        // The count with the first and last number shows that no link was lost, without building a
        // second list of that size.
        QCOMPARE(list.size(), count);
        QCOMPARE(list.first(), QStringLiteral("0"));
        QCOMPARE(list.last(), QString::number(count - 1));
    }
};

QTEST_APPLESS_MAIN(TestExtractBetween)
#include "tst_extract_between.moc"
