#include <QTest>

#include "net/curl_debug.h"

Q_DECLARE_METATYPE(curl_infotype)

// What of curl's own account may reach a log: never a cookie's value or a
// credential, always the rest.
class TestCurlDebug : public QObject
{
    Q_OBJECT

private slots:
    void loggableLines_data()
    {
        QTest::addColumn<curl_infotype>("type");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("logged");
        QTest::newRow("a request line") << CURLINFO_HEADER_OUT << QByteArray("GET /random/ HTTP/1.1\r\n")
                                        << "> GET /random/ HTTP/1.1";
        QTest::newRow("cookies sent") << CURLINFO_HEADER_OUT << QByteArray("Cookie: session=s3cr3t; theme=dark")
                                      << "> Cookie: session=…; theme=…";
        QTest::newRow("a cookie set") << CURLINFO_HEADER_IN
                                      << QByteArray("set-cookie: session=s3cr3t; Path=/; HttpOnly\r\n")
                                      << "< set-cookie: session=…";
        QTest::newRow("credentials") << CURLINFO_HEADER_OUT << QByteArray("Proxy-Authorization: Basic dXNlcjpwYXNz")
                                     << "> Proxy-Authorization: …";
        QTest::newRow("another header") << CURLINFO_HEADER_IN << QByteArray("Content-Type: image/png")
                                        << "< Content-Type: image/png";
        QTest::newRow("curl noting a cookie")
            << CURLINFO_TEXT << QByteArray("Added cookie session=\"s3cr3t\" for domain 127.0.0.1, path /, expire 0")
            << "* Added cookie session=\"…\" for domain 127.0.0.1, path /, expire 0";
        QTest::newRow("curl's other words") << CURLINFO_TEXT << QByteArray("Connected to 127.0.0.1 port 8080 (#0)")
                                            << "* Connected to 127.0.0.1 port 8080 (#0)";
        QTest::newRow("a proxy named with its password")
            << CURLINFO_TEXT << QByteArray("Uses proxy env variable http_proxy == 'http://me:pa55@proxy:3128'")
            << "* Uses proxy env variable http_proxy == 'http://proxy:3128'";
        QTest::newRow("a redirect to an address with a password")
            << CURLINFO_HEADER_IN << QByteArray("Location: https://me:pa55@example.org/x")
            << "< Location: https://example.org/x";
        QTest::newRow("curl naming the user") << CURLINFO_TEXT << QByteArray("Server auth using Basic with user 'me'")
                                              << "* Server auth using Basic with user '…'";
        QTest::newRow("a header that drives a terminal")
            << CURLINFO_HEADER_IN << QByteArray("Content-Encoding: x\x1b]52;c;aGk=\x07")
            << "< Content-Encoding: x\\x1b]52;c;aGk=\\x07";
        QTest::newRow("a body") << CURLINFO_DATA_IN << QByteArray("password=hunter2") << "";
        QTest::newRow("TLS data") << CURLINFO_SSL_DATA_OUT << QByteArray("\x16\x03\x01") << "";
    }

    void loggableLines()
    {
        QFETCH(curl_infotype, type);
        QFETCH(QByteArray, line);
        QFETCH(QString, logged);
        QCOMPARE(loggableCurlLine(type, line), logged);
    }
};

QTEST_GUILESS_MAIN(TestCurlDebug)
#include "tst_curl_debug.moc"
