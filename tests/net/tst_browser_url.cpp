#include <QTest>

#include "net/browser_url.h"

// Cases in the manner of the URL Standard's own examples: an input, the
// base it is parsed against, and what a browser makes of it.
class TestBrowserUrl : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("base"); // empty: none
        QTest::addColumn<QString>("href"); // empty: a failure
        const QString page = QStringLiteral("http://example.org/foo/bar");
        auto row = [&](const char *name, const QString &input, const QString &href, const QString &base) {
            QTest::newRow(name) << input << base << href;
        };
        // What is stripped and dropped.
        row("blanks and controls at the ends", QStringLiteral(" \x01\t/images/a.png \x1f "),
            "http://example.org/images/a.png", page);
        row("a tab inside", "/images/wallpaper-\ttab.png", "http://example.org/images/wallpaper-tab.png", page);
        row("a newline inside the word", "/images/wall\npaper-n.png", "http://example.org/images/wallpaper-n.png",
            page);
        row("a carriage return in the host", "http://exa\rmple.org/x", "http://example.org/x", "");
        // Slashes.
        row("backslashes", "\\images\\wallpaper-bs.png", "http://example.org/images/wallpaper-bs.png", page);
        row("a scheme-relative address", "//other.test/a.png", "http://other.test/a.png", page);
        row("backslashes for the authority", "\\\\other.test\\a.png", "http://other.test/a.png", page);
        row("many slashes after the scheme", "https:////host.test/a", "https://host.test/a", "");
        row("the page's scheme without slashes is relative", "http:a.png", "http://example.org/foo/a.png", page);
        row("another scheme without slashes is absolute", "https:host.test/a", "https://host.test/a", page);
        // Dots.
        row("dot segments", "../x/./y/../z.png", "http://example.org/x/z.png", page);
        row("dots past the root", "/../../a.png", "http://example.org/a.png", page);
        row("escaped dots", "/a/%2e%2E/b/%2e/c", "http://example.org/b/c", page);
        row("a trailing dot segment", "/a/b/..", "http://example.org/a/", page);
        row("a lone dot", ".", "http://example.org/foo/", page);
        // Escapes as written; the rest by the path set.
        row("an invalid escape", "/%zz/%7e/a.png", "http://example.org/%zz/%7e/a.png", page);
        row("a valid escape of a letter", "/wallpaper-%41.png", "http://example.org/wallpaper-%41.png", page);
        row("a percent sign alone", "/100%.png", "http://example.org/100%.png", page);
        row("the path's set", "/a b\"<>`{}^|[]'.png", "http://example.org/a%20b%22%3C%3E%60%7B%7D%5E|[]'.png", page);
        row("non-ASCII in the path, as UTF-8", QStringLiteral("/обои-%1.png").arg(QChar(0x00E9)),
            "http://example.org/%D0%BE%D0%B1%D0%BE%D0%B8-%C3%A9.png", page);
        // Query and fragment.
        row("only a query", "?size=full", "http://example.org/foo/bar?size=full", page);
        row("only a fragment", "#top", "http://example.org/foo/bar#top", page);
        row("empty: the page itself", "", "http://example.org/foo/bar", page);
        row("the query's set", "/a?b c\"#d e", "http://example.org/a?b%20c%22#d%20e", page);
        row("an apostrophe in a special query", "/a?it's", "http://example.org/a?it%27s", page);
        row("the fragment's set", "/a#x`y<z", "http://example.org/a#x%60y%3Cz", page);
        // Hosts and ports.
        row("a host in capitals", "HTTP://EXAMPLE.Org/A", "http://example.org/A", "");
        row("the default port goes", "http://example.org:80/a", "http://example.org/a", "");
        row("the https default port goes", "https://example.org:443/a", "https://example.org/a", "");
        row("another port stays", "http://example.org:0081/a", "http://example.org:81/a", "");
        row("an empty port", "http://example.org:/a", "http://example.org/a", "");
        row("a port too large", "http://example.org:65536/a", "", "");
        row("a port that is no number", "http://example.org:8o/a", "", "");
        row("no host", "http:///", "", "");
        row("credentials, their last @ ends them", "http://user:pa:ss@word@example.org/",
            "http://user:pa%3Ass%40word@example.org/", "");
        row("credentials without a host", "http://user@/x", "", "");
        row("an IPv4 address in hex and octal", "http://0x7f.0.0.01/", "http://127.0.0.1/", "");
        row("an IPv4 address as one number", "http://2130706433/", "http://127.0.0.1/", "");
        row("an IPv4 part too large", "http://1.2.3.256/", "", "");
        row("an IPv6 address", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "");
        row("an IPv6 address with IPv4", "http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "");
        row("the longest zero run is shortened", "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "");
        row("an IPv6 address that is none", "http://[1::2::3]/", "", "");
        row("a forbidden host code point", "http://exa<mple.org/", "", "");
        row("an escaped host", "http://ex%61mple.org/", "http://example.org/", "");
        row("an international host", QStringLiteral("http://b%1cher.example/").arg(QChar(0x00FC)),
            "http://xn--bcher-kva.example/", "");
        // Hosts shaped like IPv4 addresses must be valid ones.
        row("five IPv4 parts", "http://1.2.3.4.5/wallpaper-1.png", "", "");
        row("an IPv4 number too large", "http://256.0.0.1/wallpaper-1.png", "", "");
        row("a last part that is no decimal", "http://foo.09/wallpaper-1.png", "", "");
        row("a last part that is a number", "http://foo.0x10/a", "", "");
        // An interface's zone is no part of an address.
        row("an IPv6 zone", "http://[fe80::1%eth0]/wallpaper-1.png", "", "");
        row("an escaped IPv6 zone", "http://[fe80::1%25eth0]/wallpaper-1.png", "", "");
        // Punycode must decode.
        row("invalid Punycode", "http://xn--a.test/wallpaper-1.png", "", "");
        row("Punycode that decodes", "http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/", "");
        row("Punycode in capitals", "http://XN--BCHER-KVA.example/", "http://xn--bcher-kva.example/", "");
        row("Punycode of ASCII only", "http://xn--abc-.test/", "", "");
        // Whole addresses need no base.
        row("a relative address without a base", "/a.png", "", "");
    }

    void resolve()
    {
        QFETCH(QString, input);
        QFETCH(QString, base);
        QFETCH(QString, href);
        std::optional<BrowserUrl> baseUrl;
        if (!base.isEmpty()) {
            baseUrl = BrowserUrl::parse(base).url;
            QVERIFY(baseUrl);
        }
        const BrowserUrl::Result result = BrowserUrl::parse(input, baseUrl ? &*baseUrl : nullptr);
        if (href.isEmpty()) {
            QCOMPARE(result.outcome, BrowserUrl::Outcome::Failure);
            QVERIFY(!result.url);
            return;
        }
        QCOMPARE(result.outcome, BrowserUrl::Outcome::Parsed);
        QVERIFY(result.url);
        QCOMPARE(result.url->href(), href);
    }

    // Other schemes are not ours to parse: they are told apart, as written.
    void otherSchemes()
    {
        const BrowserUrl::Result data = BrowserUrl::parse(" data:image/png;base64,AA\t== ");
        QCOMPARE(data.outcome, BrowserUrl::Outcome::OtherScheme);
        QCOMPARE(data.cleaned, QStringLiteral("data:image/png;base64,AA=="));
        QCOMPARE(BrowserUrl::parse("javascript:alert(1)").outcome, BrowserUrl::Outcome::OtherScheme);
        QCOMPARE(BrowserUrl::parse("ftp://host.test/a").outcome, BrowserUrl::Outcome::OtherScheme);
    }

    // The query in the page's encoding; what it cannot hold as a browser
    // writes it. The path is always UTF-8.
    void queryInThePagesEncoding_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("href");
        const QString cyrillic = QStringLiteral("\u043E\u0431\u043E\u0438"); // "обои"
        QTest::newRow("windows-1251") << QByteArray("windows-1251") << "/a?q=" + cyrillic
                                      << "http://example.org/a?q=%EE%E1%EE%E8";
        QTest::newRow("UTF-8") << QByteArray("utf-8") << "/a?q=" + cyrillic
                               << "http://example.org/a?q=%D0%BE%D0%B1%D0%BE%D0%B8";
        QTest::newRow("UTF-16 pages use UTF-8")
            << QByteArray("utf-16le") << "/a?q=" + cyrillic << "http://example.org/a?q=%D0%BE%D0%B1%D0%BE%D0%B8";
        QTest::newRow("what windows-1252 cannot hold") << QByteArray("windows-1252") << "/a?q=\u00E9" + cyrillic.left(1)
                                                       << "http://example.org/a?q=%E9%26%231086%3B";
        QTest::newRow("the path stays UTF-8") << QByteArray("windows-1251") << "/" + cyrillic + "?" + cyrillic
                                              << "http://example.org/%D0%BE%D0%B1%D0%BE%D0%B8?%EE%E1%EE%E8";
        QTest::newRow("Shift_JIS") << QByteArray("shift_jis") << "/a?q=\u58C1\u7D19"
                                   << "http://example.org/a?q=%95%C7%8E%86";
        // One encoder run over the query: an escape where the set changes,
        // ASCII again at the end.
        QTest::newRow("ISO-2022-JP") << QByteArray("iso-2022-jp") << "/a?q=wallpaper-\u98A8\u666F"
                                     << "http://example.org/a?q=wallpaper-%1B$BIw7J%1B(B";
        QTest::newRow("ISO-2022-JP back to ASCII inside") << QByteArray("iso-2022-jp") << "/a?\u98A8=x"
                                                          << "http://example.org/a?%1B$BIw%1B(B=x";
        QTest::newRow("ISO-2022-JP's half-width katakana go full width") << QByteArray("iso-2022-jp") << "/a?\uFF71"
                                                                         << "http://example.org/a?%1B$B%%22%1B(B";
        QTest::newRow("ISO-2022-JP, what it cannot hold") << QByteArray("iso-2022-jp") << "/a?\u98A8\u00E9"
                                                          << "http://example.org/a?%1B$BIw%1B(B%26%23233%3B";
        // The standard's EUC-KR holds every Hangul syllable.
        QTest::newRow("EUC-KR, a syllable of the extended part") << QByteArray("euc-kr") << "/a?q=\uB620"
                                                                 << "http://example.org/a?q=%8Cc";
        QTest::newRow("EUC-KR, one of KS X 1001") << QByteArray("euc-kr") << "/a?q=\uAC00"
                                                  << "http://example.org/a?q=%B0%A1";
        QTest::newRow("a lone surrogate")
            << QByteArray("utf-8") << QStringLiteral("/a?q=") + QChar(0xD800) << "http://example.org/a?q=%EF%BF%BD";
    }

    void queryInThePagesEncoding()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QString, input);
        QFETCH(QString, href);
        const std::optional<BrowserUrl> base = BrowserUrl::parse("http://example.org/").url;
        QVERIFY(base);
        const BrowserUrl::Result result = BrowserUrl::parse(input, &*base, encoding);
        QVERIFY(result.url);
        QCOMPARE(result.url->href(), href);
    }
};

QTEST_GUILESS_MAIN(TestBrowserUrl)
#include "tst_browser_url.moc"
