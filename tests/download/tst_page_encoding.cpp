/*
 * Checks how the bytes of a page become UTF-8: which encoding is chosen, whether a later meta may
 * change it, and how the bytes are decoded. Tables cover forLabel, sniff, prescan and
 * changedEncoding, where an empty result means that no encoding was found or that none is to be
 * changed to. What sniff finds travels on as a Sniffed, holding the encoding, the length of the
 * byte order mark and whether the choice is certain; changedEncoding and toUtf8 take it from
 * there. The decoding tests build their bytes by hand, some of them to put a character across a 1
 * MiB boundary.
 */
#include <QTest>

#include "download/page_encoding.h"

class TestPageEncoding : public QObject
{
    Q_OBJECT

private slots:
    // The Encoding Standard's labels, in any case and with blanks around.
    void labels_data()
    {
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<QByteArray>("encoding");
        QTest::newRow("latin1") << QByteArray("latin1") << QByteArray("windows-1252");
        QTest::newRow("ISO-8859-1") << QByteArray("ISO-8859-1") << QByteArray("windows-1252");
        QTest::newRow("us-ascii") << QByteArray("us-ascii") << QByteArray("windows-1252");
        QTest::newRow("iso-8859-9 is windows-1254") << QByteArray("iso-8859-9") << QByteArray("windows-1254");
        // The blanks are trimmed and case is ignored, so this is looked up as utf8. The names that
        // come back are in lower case.
        QTest::newRow("blanks and capitals") << QByteArray(" \tUTF8 ") << QByteArray("utf-8");
        QTest::newRow("cp1251") << QByteArray("cp1251") << QByteArray("windows-1251");
        QTest::newRow("sjis") << QByteArray("SJIS") << QByteArray("shift_jis");
        QTest::newRow("gb2312 is gbk") << QByteArray("gb2312") << QByteArray("gbk");
        QTest::newRow("tis-620") << QByteArray("tis-620") << QByteArray("windows-874");
        QTest::newRow("utf-16 is little-endian") << QByteArray("utf-16") << QByteArray("utf-16le");
        // A known label, unlike the two below: it gives the encoding named replacement, not an
        // empty result.
        QTest::newRow("iso-2022-kr is replaced") << QByteArray("iso-2022-kr") << QByteArray("replacement");
        // The empty result is what lets a caller pass over the label and try the next source, as
        // the klingon rows of sniff and prescan expect.
        QTest::newRow("unknown") << QByteArray("klingon") << QByteArray();
        QTest::newRow("utf-7 is none of them") << QByteArray("utf-7") << QByteArray();
    }

    void labels()
    {
        QFETCH(QByteArray, label);
        QFETCH(QByteArray, encoding);
        QCOMPARE(PageEncoding::forLabel(label), encoding);
    }

    // A byte order mark first, then the answer's charset, then <meta>,
    // then what the bytes are.
    void sniff_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<int>("bomBytes");
        // EE E1 is not valid UTF-8, so without its meta this body would be taken for windows-1252.
        // A result of windows-1251 can therefore only come from the meta.
        const QByteArray meta1251 = "<meta charset=windows-1251><p>\xEE\xE1\xEE\xE8";
        QTest::newRow("the UTF-8 mark wins over the answer")
            << QByteArray("\xEF\xBB\xBF<p>x") << QByteArray("text/html; charset=windows-1251") << QByteArray("utf-8")
            << 3;
        // The length is given because the text holds zero bytes, at the first of which a plain C
        // string would end.
        QTest::newRow("the UTF-16LE mark")
            << QByteArray("\xFF\xFE<\0p\0", 6) << QByteArray("text/html") << QByteArray("utf-16le") << 2;
        QTest::newRow("the UTF-16BE mark")
            << QByteArray("\xFE\xFF\0<\0p", 6) << QByteArray("text/html") << QByteArray("utf-16be") << 2;
        // The quotes are not part of the value, and the label is turned into its lower-case name.
        QTest::newRow("the answer wins over meta")
            << meta1251 << QByteArray("text/html; charset=\"ISO-8859-5\"") << QByteArray("iso-8859-5") << 0;
        QTest::newRow("an unknown charset in the answer is passed over")
            << meta1251 << QByteArray("text/html; charset=klingon") << QByteArray("windows-1251") << 0;
        QTest::newRow("meta charset") << meta1251 << QByteArray("text/html") << QByteArray("windows-1251") << 0;
        // D0 BE and D0 B1 are two complete two-byte sequences, so the whole body is valid UTF-8.
        QTest::newRow("no charset anywhere, valid UTF-8")
            << QByteArray("<p>\xD0\xBE\xD0\xB1") << QByteArray("text/html") << QByteArray("utf-8") << 0;
        // E9 announces two more bytes and the body ends there, so it is not UTF-8 and the fallback
        // applies.
        QTest::newRow("no charset anywhere, not UTF-8")
            << QByteArray("<p>caf\xE9") << QByteArray("text/html") << QByteArray("windows-1252") << 0;
        // Content-Type as Fetch reads it.
        QTest::newRow("the first charset parameter wins")
            << QByteArray("<p>x") << QByteArray("text/html; charset=shift_jis; charset=utf-8")
            << QByteArray("shift_jis") << 0;
        // text/plain differs from the type before it, so shift_jis is forgotten with that type.
        // The header then names no charset and the meta decides.
        QTest::newRow("a comma list: the last type's charset, here none")
            << meta1251 << QByteArray("text/html;charset=shift_jis, text/plain") << QByteArray("windows-1251") << 0;
        // Here the last type equals the one before, so koi8-r carries over to it although it names
        // no charset itself.
        QTest::newRow("the same type again keeps its charset")
            << QByteArray("<p>x") << QByteArray("text/html;charset=koi8-r, text/html") << QByteArray("koi8-r") << 0;
        QTest::newRow("a comma inside quotes splits nothing")
            << QByteArray("<p>x") << QByteArray("text/html;charset=\"koi8-u\";x=\"a,b\"") << QByteArray("koi8-u") << 0;
        // A type needs a slash. "nonsense" has none, so it is skipped and the charset of the valid
        // type before it stays.
        QTest::newRow("an invalid type is passed over")
            << QByteArray("<p>x") << QByteArray("text/html;charset=big5, nonsense") << QByteArray("big5") << 0;
    }

    void sniff()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, encoding);
        QFETCH(int, bomBytes);
        const PageEncoding::Sniffed sniffed = PageEncoding::sniff(body, contentType);
        QCOMPARE(sniffed.encoding, encoding);
        // The column is an int, and QCOMPARE wants the same type on both sides.
        QCOMPARE(sniffed.bomBytes, qsizetype(bomBytes));
    }

    // The HTML Standard's prescan of the first 1024 bytes.
    void prescan_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("encoding");
        QTest::newRow("meta charset") << QByteArray("<meta charset=\"Shift_JIS\">") << QByteArray("shift_jis");
        QTest::newRow("meta charset in capitals, unquoted, slash")
            << QByteArray("<META CHARSET=KOI8-R />") << QByteArray("koi8-r");
        // An unquoted value runs on to a blank or the closing bracket, so the label is "koi8-r/",
        // which is unknown. In the row above a blank ends the value before the slash.
        QTest::newRow("an unquoted value takes a slash with it")
            << QByteArray("<meta charset=koi8-r/>") << QByteArray();
        QTest::newRow("http-equiv and content")
            << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">")
            << QByteArray("windows-1251");
        QTest::newRow("content before http-equiv")
            << QByteArray("<meta content='text/html;charset = \"iso-8859-2\"' http-equiv=content-type>")
            << QByteArray("iso-8859-2");
        // The charset inside content counts only together with http-equiv=content-type, whichever
        // of the two attributes comes first.
        QTest::newRow("content without http-equiv is no pragma")
            << QByteArray("<meta content=\"text/html; charset=windows-1251\">") << QByteArray();
        QTest::newRow("the first charset attribute counts")
            << QByteArray("<meta charset=koi8-r charset=utf-8>") << QByteArray("koi8-r");
        QTest::newRow("inside a comment it does not count")
            << QByteArray("<!-- <meta charset=koi8-r> --><meta charset=windows-1250>") << QByteArray("windows-1250");
        // The two dashes that open the comment also close it, so the meta after it is markup
        // again.
        QTest::newRow("a comment closed at once") << QByteArray("<!--><meta charset=koi8-u>") << QByteArray("koi8-u");
        // The tag inside the quotes is part of an attribute's value. A search for the bare text
        // "<meta" would find koi8-r here.
        QTest::newRow("inside another tag's attribute it does not count")
            << QByteArray("<div title='<meta charset=koi8-r>'><meta charset=gbk>") << QByteArray("gbk");
        // The scan reads the tag as ASCII bytes, which it could not do if the page really were
        // UTF-16, so the name is taken to mean UTF-8.
        QTest::newRow("UTF-16 named in ASCII is UTF-8") << QByteArray("<meta charset=utf-16>") << QByteArray("utf-8");
        QTest::newRow("x-user-defined is windows-1252")
            << QByteArray("<meta charset=x-user-defined>") << QByteArray("windows-1252");
        QTest::newRow("an unknown label, then a known one")
            << QByteArray("<meta charset=klingon><meta charset=big5>") << QByteArray("big5");
        // The 1024 blanks fill offsets 0 to 1023, so the meta begins at the first byte that is no
        // longer looked at.
        QTest::newRow("past the first 1024 bytes it does not count")
            << QByteArray(1024, ' ') + "<meta charset=koi8-r>" << QByteArray();
        QTest::newRow("a processing instruction and a doctype first")
            << QByteArray("<?xml version='1.0'?><!DOCTYPE html><meta charset=euc-jp>") << QByteArray("euc-jp");
    }

    void prescan()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, encoding);
        QCOMPARE(PageEncoding::prescan(head), encoding);
    }

    // The HTML Standard's "change the encoding": a <meta> the parser meets
    // counts while the encoding was only a guess or the prescan's.
    void changeTheEncoding_data()
    {
        QTest::addColumn<QByteArray>("sniffed");
        QTest::addColumn<bool>("certain");
        QTest::addColumn<QByteArray>("meta");
        // Empty when the encoding in use is to stay.
        QTest::addColumn<QByteArray>("changed");
        QTest::newRow("a guess, then a late meta")
            << QByteArray("windows-1252") << false << QByteArray("windows-1251") << QByteArray("windows-1251");
        // Nothing would be read differently, so no change is reported.
        QTest::newRow("the same again") << QByteArray("utf-8") << false << QByteArray("utf-8") << QByteArray();
        QTest::newRow("what the answer said stands")
            << QByteArray("windows-1252") << true << QByteArray("windows-1251") << QByteArray();
        QTest::newRow("UTF-16 named is UTF-8")
            << QByteArray("windows-1252") << false << QByteArray("utf-16le") << QByteArray("utf-8");
        QTest::newRow("x-user-defined named is windows-1252")
            << QByteArray("utf-8") << false << QByteArray("x-user-defined") << QByteArray("windows-1252");
        QTest::newRow("no meta") << QByteArray("windows-1252") << false << QByteArray() << QByteArray();
    }

    void changeTheEncoding()
    {
        QFETCH(QByteArray, sniffed);
        QFETCH(bool, certain);
        QFETCH(QByteArray, meta);
        QFETCH(QByteArray, changed);
        // The braces make a Sniffed from the encoding, a mark of 0 bytes and the certain flag.
        QCOMPARE(PageEncoding::changedEncoding({sniffed, 0, certain}, meta), changed);
    }

    // A byte order mark or the charset of the answer settles the encoding. A meta found by the
    // prescan and a guess from the bytes do not, so changedEncoding may still replace those.
    void certainty()
    {
        QVERIFY(PageEncoding::sniff("\xEF\xBB\xBF<p>", "text/html").certain);
        QVERIFY(PageEncoding::sniff("<p>", "text/html; charset=koi8-r").certain);
        QVERIFY(!PageEncoding::sniff("<meta charset=koi8-r>", "text/html").certain);
        QVERIFY(!PageEncoding::sniff("<p>", "text/html").certain);
    }

    // x-user-defined: ASCII, and each other byte in the Private Use Area.
    void xUserDefined()
    {
        // A byte from 80 up becomes U+F780 plus its distance from 80: 80 gives U+F780 and FF gives
        // U+F7FF.
        QCOMPARE(PageEncoding::toUtf8("a\x80\xFF", {"x-user-defined", 0}),
                 QString(QStringLiteral("a") + QChar(0xF780) + QChar(0xF7FF)).toUtf8());
    }

    // UTF-16: a pair of surrogates split by the piece boundary stays one
    // character; a lone surrogate is U+FFFD, as a browser decodes it.
    void utf16Surrogates()
    {
        QByteArray body = "\xFF\xFE";
        // Adds 524,287 letters of two bytes, 1,048,574 bytes in all. Counted after the mark, the
        // high surrogate then fills the last two bytes of the first MiB and the low one begins the
        // next.
        for (int i = 0; i < ((1 << 20) - 2) / 2; ++i)
            body += QByteArray("a\0", 2);
        body += QByteArray("\x3D\xD8\x00\xDE", 4); // U+1F600, its low half in the second piece
        // D83D and DE00 together are U+1F600, F0 9F 98 80 in UTF-8. The a in front shows that no
        // U+FFFD was put out for the first half.
        QVERIFY(PageEncoding::toUtf8(body, {"utf-16le", 2}).endsWith("a\xF0\x9F\x98\x80"));
        // D800 is a high surrogate followed by a b instead of a low one. Only the surrogate is
        // replaced; the b must survive.
        const QByteArray lone("\xFF\xFE"
                              "a\0\x00\xD8"
                              "b\0",
                              8);
        // The literal is split because b is a hex digit and would otherwise be read as part of the
        // escape before it.
        QCOMPARE(PageEncoding::toUtf8(lone, {"utf-16le", 2}),
                 QByteArray("a\xEF\xBF\xBD"
                            "b"));
        // Here the input ends right after the high surrogate, so the decoder must put out U+FFFD
        // for a half it is still holding at the end.
        const QByteArray endsLone("\xFF\xFE"
                                  "a\0\x3D\xD8",
                                  6);
        QCOMPARE(PageEncoding::toUtf8(endsLone, {"utf-16le", 2}), QByteArray("a\xEF\xBF\xBD"));
    }

    // Decoded in pieces: a character split between two pieces stays whole.
    void decodesAcrossPieces()
    {
        // The 1,048,575 letters leave one byte of the first MiB, which the lead byte 95 takes; its
        // second byte C7 falls into the next piece.
        QByteArray body = QByteArray((1 << 20) - 1, 'a') + "\x95\xC7"; // Shift_JIS "壁" across the first MiB
        const QByteArray utf8 = PageEncoding::toUtf8(body, {"shift_jis", 0});
        QVERIFY(utf8.endsWith("a\xE5\xA3\x81"));
        const QByteArray utf16 = QByteArray("\xFF\xFE<\0p\0>\0\x3E\x04", 10);
        // The 2 tells toUtf8 how many mark bytes to leave out, so the text begins with the tag and
        // not with U+FEFF.
        QCOMPARE(PageEncoding::toUtf8(utf16, {"utf-16le", 2}), QByteArray("<p>\xD0\xBE"));
        const QByteArray plain("<p>x");
        QCOMPARE(PageEncoding::toUtf8(plain, {"utf-8", 0}).constData(), plain.constData()); // no copy
    }
};

QTEST_GUILESS_MAIN(TestPageEncoding)
#include "tst_page_encoding.moc"
