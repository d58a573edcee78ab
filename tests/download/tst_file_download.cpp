#include <csignal>

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include "net/http_session.h"
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "demo_site.h"
#include "download/file_download.h"
#include "support/files.h"

Q_DECLARE_METATYPE(DemoFault)
Q_DECLARE_METATYPE(ErrorKind)

using namespace std::chrono_literals;

namespace {

} // namespace

class TestFileDownload : public QObject
{
    Q_OBJECT

private:
    struct Outcome
    {
        bool done = false;
        bool saved = false;
        QString reason;
        ErrorKind kind = ErrorKind::None;
    };

    Outcome download(const QString &address, const QString &path, std::chrono::milliseconds timeout = 5000ms)
    {
        Outcome outcome;
        FileDownload *job = DownloadToFile(&m_session, address, path, timeout);
        connect(job, &FileDownload::finished, this, [&outcome](const DownloadResult &result) {
            outcome.done = true;
            outcome.saved = result.saved();
            outcome.reason = result.error;
            outcome.kind = result.kind;
        });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000); }();
        return outcome;
    }

    // Nothing in the folder but what the test put there.
    QStringList folderEntries() const
    {
        return QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    HttpSession m_session;
    DemoSite m_site;
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void initTestCase() { QVERIFY(m_site.listen()); }

    void init()
    {
        m_site.clearFaults();
        m_dir = std::make_unique<QTemporaryDir>();
    }

    void writesExactlyTheServedBytes()
    {
        const QString path = m_dir->filePath("wallpaper-5.png");
        const Outcome o = download("http://" + m_site.host() + "/images/wallpaper-5.png", path);
        QVERIFY2(o.saved, qPrintable(o.reason));
        QCOMPARE(readFile(path), m_site.imageBytes("5"));
        QCOMPARE(folderEntries(), QStringList {"wallpaper-5.png"});
    }

    void replacesAnOlderFile()
    {
        const QString path = m_dir->filePath("wallpaper-6.png");
        QVERIFY(writeFile(path, DemoSite::imageBytes("old", 2048))); // an older wallpaper
        QVERIFY(download("http://" + m_site.host() + "/images/wallpaper-6.png", path).saved);
        QCOMPARE(readFile(path), m_site.imageBytes("6"));
    }

    void followsARedirect()
    {
        DemoFault moved;
        moved.redirectTo = "/images/wallpaper-8.png";
        m_site.addFault("/images/wallpaper-7.png", moved);
        const QString path = m_dir->filePath("wallpaper-7.png");
        QVERIFY(download("http://" + m_site.host() + "/images/wallpaper-7.png", path).saved);
        QCOMPARE(readFile(path), m_site.imageBytes("8"));
    }

    void failuresWriteNothing_data()
    {
        QTest::addColumn<DemoFault>("fault");
        QTest::addColumn<QString>("address"); // the image's path on the site, or an address of its own
        QTest::addColumn<QString>("target");  // within the folder
        QTest::addColumn<QString>("reason");
        QTest::addColumn<ErrorKind>("kind");
        const QString image = "/images/wallpaper-9.png";
        const QString target = "wallpaper-9.png";
        auto with = [](auto set) {
            DemoFault f;
            set(f);
            return f;
        };
        QTest::newRow("404") << DemoFault::answer(404, "Not Found") << image << target << "HTTP/1.1 404 Not Found"
                             << ErrorKind::Status;
        QTest::newRow("reset mid-body") << with([](DemoFault &f) { f.resetMidBody = true; }) << image << target << ""
                                        << ErrorKind::Connection;
        QTest::newRow("truncated body") << with([](DemoFault &f) { f.truncateBody = true; }) << image << target << ""
                                        << ErrorKind::Connection;
        QTest::newRow("timeout") << DemoFault::silence() << image << target << "Timed out" << ErrorKind::Timeout;
        QTest::newRow("stalls mid-way") << with([](DemoFault &f) { f.hold = true; }) << image << target << "Timed out"
                                        << ErrorKind::Timeout;
        QTest::newRow("redirect to file:")
            << with([](DemoFault &f) { f.redirectTo = "file:///etc/passwd"; }) << image << target
            << "Refused a redirect to file: only http and https are followed" << ErrorKind::Refused;
        QTest::newRow("file: source") << DemoFault() << "file:///etc/passwd?wallpaper-x" << target
                                      << "Only http and https" << ErrorKind::Refused;
        QTest::newRow("missing folder") << DemoFault() << image << "no/such/folder/wallpaper-9.png"
                                        << "Cannot write" << ErrorKind::Disk;
        QTest::newRow("empty name") << DemoFault() << image << ""
                                    << "\"\" is no file name" << ErrorKind::Refused;
        QTest::newRow("dot dot name") << DemoFault() << image << "sub/.."
                                      << "\"..\" is no file name" << ErrorKind::Refused;
    }

    void failuresWriteNothing()
    {
        QFETCH(DemoFault, fault);
        QFETCH(QString, address);
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QFETCH(ErrorKind, kind);

        if (address.startsWith(u'/'))
            address = "http://" + m_site.host() + address;
        const QString path = m_dir->path() + u'/' + target;
        const QByteArray older = DemoSite::imageBytes("older", 2048);
        QVERIFY(writeFile(m_dir->filePath("wallpaper-9.png"), older));
        m_site.addFault("/images/", fault);

        const Outcome o = download(address, path, 300ms);
        m_site.releaseHeld();
        QVERIFY(!o.saved);
        QVERIFY2(o.reason.startsWith(reason) && !o.reason.isEmpty(), qPrintable(o.reason));
        QCOMPARE(o.kind, kind);
        QCOMPARE(readFile(m_dir->filePath("wallpaper-9.png")), older);
        QCOMPARE(folderEntries(), QStringList {"wallpaper-9.png"});
    }

    // Only an image that arrived whole and well formed is saved; an older
    // file stays as it was.
    void unfitAnswersAreNotSaved_data()
    {
        QTest::addColumn<DemoFault>("fault");
        QTest::addColumn<QByteArray>("page");     // served as the image when not empty
        QTest::addColumn<QByteArray>("pageType"); // its Content-Type
        QTest::addColumn<QString>("reason");
        const QByteArray rawHead = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
        auto raw = [&rawHead](const QByteArray &rest) {
            DemoFault f;
            f.rawAnswer = rawHead + rest + QByteArray(5000, 'x');
            return f;
        };
        DemoFault cutDeflate;
        cutDeflate.deflate = true;
        cutDeflate.cutCompressed = true;
        DemoFault empty;
        empty.emptyBody = true;
        DemoFault noContent = DemoFault::answer(204, "No Content");
        noContent.emptyBody = true;
        DemoFault textType;
        textType.body = QByteArray(3000, '\x89');
        QTest::newRow("deflate stream cut short")
            << cutDeflate << QByteArray() << QByteArray()
            << "127.0.0.1 sent the image encoded (deflate), which was not asked for";
        QTest::newRow("chunk size ffffffffffffffff")
            << raw("Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n") << QByteArray() << QByteArray() << "";
        QTest::newRow("chunk size -1") << raw("Transfer-Encoding: chunked\r\n\r\n-1\r\n") << QByteArray()
                                       << QByteArray() << "";
        QTest::newRow("Content-Length 2^64-1")
            << raw("Content-Length: 18446744073709551615\r\n\r\n") << QByteArray() << QByteArray() << "";
        QTest::newRow("empty 200") << empty << QByteArray() << QByteArray()
                                   << "127.0.0.1 sent an empty answer, not an image";
        QTest::newRow("204") << noContent << QByteArray() << QByteArray()
                             << "127.0.0.1 answered \"HTTP/1.1 204 No Content\", not an image";
        QTest::newRow("206 never asked for")
            << DemoFault::answer(206, "Partial Content") << QByteArray() << QByteArray()
            << "127.0.0.1 answered \"HTTP/1.1 206 Partial Content\", not an image";
        QTest::newRow("declared text/html") << textType << QByteArray(3000, '\x89') << QByteArray("text/html")
                                            << "127.0.0.1 answered with a text page, not an image";
        QTest::newRow("an HTML page called an image")
            << DemoFault() << QByteArray("\n  <!DOCTYPE html><html><body>Not Found</body></html>")
            << QByteArray("image/png") << "127.0.0.1 answered with a text page, not an image";
    }

    void unfitAnswersAreNotSaved()
    {
        QFETCH(DemoFault, fault);
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, pageType);
        QFETCH(QString, reason);
        const QString path = m_dir->filePath("wallpaper-u.png");
        const QByteArray older = DemoSite::imageBytes("older", 2048);
        QVERIFY(writeFile(path, older));
        if (!page.isEmpty())
            m_site.setPage("/images/wallpaper-u.png", page, pageType);
        m_site.addFault("/images/wallpaper-u.png", fault);

        const Outcome o = download("http://" + m_site.host() + "/images/wallpaper-u.png", path);
        QVERIFY(!o.saved);
        QVERIFY2(!o.reason.isEmpty() && o.reason.startsWith(reason), qPrintable(o.reason));
        QCOMPARE(readFile(path), older);
        QCOMPARE(folderEntries(), QStringList {"wallpaper-u.png"});
    }

    // A picture is saved only when its bytes are a picture format's and
    // its name is not one a desktop would open as something else.
    void onlyPicturesUnderPictureNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason"); // empty: saved
        const QByteArray png = DemoSite::imageBytes("p", 2048);
        const QByteArray gif = QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 14);
        const QByteArray svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">"
                               "<script>alert(1)</script></svg>\n";
        QTest::newRow("a web page behind a GIF signature")
            << "wallpaper-p.html" << QByteArray("GIF89a<html><script>alert(1)</script>")
            << "\"wallpaper-p.html\" is named as a web page, not a picture; not written";
        QTest::newRow("an SVG carrying a script")
            << "wallpaper-s.svg" << svg << "\"wallpaper-s.svg\" is named as a web page, not a picture; not written";
        QTest::newRow("an SVG under a picture's name")
            << "wallpaper-s.png" << svg << "127.0.0.1 sent an SVG image, a document that can carry script; not saved";
        QTest::newRow("a script after a GIF header")
            << "wallpaper-x.sh" << QByteArray("GIF89a\n#!/bin/sh\nrm -rf ~\n")
            << "\"wallpaper-x.sh\" is named as a script, not a picture; not written";
        QTest::newRow("a PNG header before a desktop entry")
            << "wallpaper-d.desktop" << png.left(16) + "\n[Desktop Entry]\nExec=sh -c evil\n"
            << "\"wallpaper-d.desktop\" is named as a desktop entry, not a picture; not written";
        QTest::newRow("a program") << "wallpaper-e.EXE" << QByteArray("MZ\x90\0")
                                   << "\"wallpaper-e.EXE\" is named as a program, not a picture; not written";
        QTest::newRow("bytes of no picture format") << "wallpaper-z.png" << QByteArray(3000, '\x01')
                                                    << "127.0.0.1 sent no picture: its bytes are no image format's";
        QTest::newRow("a PNG") << "wallpaper-pa.png" << png << "";
        QTest::newRow("a GIF under a name without an extension") << "wallpaper-g" << gif << "";
        QTest::newRow("a JPEG in capitals")
            << "wallpaper-j.JPG" << QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0\xff\xd9", 14) << "";
        QTest::newRow("a query after the extension") << "wallpaper-q.png?size=full" << png << "";
    }

    void onlyPicturesUnderPictureNames()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        m_site.setPage("/images/" + name, body, "image/png");
        const QString path = m_dir->filePath(name);
        const Outcome o = download("http://" + m_site.host() + "/images/" + name, path);
        if (reason.isEmpty()) {
            QVERIFY2(o.saved, qPrintable(o.reason));
            QCOMPARE(readFile(path), body);
        } else {
            QCOMPARE(o.reason, reason);
            QCOMPARE(folderEntries(), QStringList());
        }
    }

    // An answer that ends with its connection, without a length or a
    // chunked end, is whole only when the picture's own end is there.
    void anAnswerEndedByItsConnection_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason"); // empty: saved
        const QByteArray http11 = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n";
        const QByteArray http10 = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n";
        const QByteArray png = DemoSite::imageBytes("c", 400000);
        const QByteArray jpeg = QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0", 12) + QByteArray(5000, 'j') + "\xff\xd9";
        QByteArray webp = "RIFF____WEBPVP8 " + QByteArray(992, 'w');
        const quint32 riff = quint32(webp.size() - 8);
        for (int i = 0; i < 4; ++i)
            webp[4 + i] = char((riff >> (8 * i)) & 0xff);
        const QByteArray gif = "GIF89a" + QByteArray(3000, 'g') + ";";
        QTest::newRow("a whole PNG") << http11 << png << "";
        QTest::newRow("a PNG cut off")
            << http11 << png.left(100000)
            << "The PNG image from 127.0.0.1 was cut off: the connection closed before its end";
        QTest::newRow("a PNG cut off, HTTP/1.0")
            << http10 << png.left(png.size() - 1)
            << "The PNG image from 127.0.0.1 was cut off: the connection closed before its end";
        QTest::newRow("a whole JPEG") << http11 << jpeg << "";
        QTest::newRow("a JPEG cut off")
            << http11 << jpeg.left(3000)
            << "The JPEG image from 127.0.0.1 was cut off: the connection closed before its end";
        QTest::newRow("a whole GIF") << http10 << gif << "";
        QTest::newRow("a GIF cut off")
            << http10 << gif.left(2000)
            << "The GIF image from 127.0.0.1 was cut off: the connection closed before its end";
        QTest::newRow("a whole WebP") << http11 << webp << "";
        QTest::newRow("a WebP cut off")
            << http11 << webp.left(700)
            << "The WebP image from 127.0.0.1 was cut off: the connection closed before its end";
        QTest::newRow("a TIFF, whose end cannot be told")
            << http11 << QByteArray("II*\0", 4) + QByteArray(2000, 't')
            << "The answer from 127.0.0.1 ended with its connection and the end of a TIFF image cannot be told; not "
               "saved, as it may be cut off";
        QTest::newRow("a cut PNG with its length declared")
            << "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(png.size())
                + "\r\n\r\n"
            << png.left(1000) << "?";
    }

    void anAnswerEndedByItsConnection()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        DemoFault raw;
        raw.rawAnswer = head + body;
        m_site.addFault("/images/wallpaper-c.png", raw);
        const QString path = m_dir->filePath("wallpaper-c.png");
        const Outcome o = download("http://" + m_site.host() + "/images/wallpaper-c.png", path);
        if (reason.isEmpty()) {
            QVERIFY2(o.saved, qPrintable(o.reason));
            QCOMPARE(readFile(path), body);
            return;
        }
        QVERIFY(!o.saved);
        // curl itself tells a body shorter than its length.
        if (reason != "?")
            QCOMPARE(o.reason, reason);
        QCOMPARE(folderEntries(), QStringList());
    }

    // A file that is no wallpaper is never replaced, a hidden one never
    // made; what we write never has an execute bit.
    void whatIsNoWallpaperStays_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("reason"); // empty: replaced
        const QByteArray png = DemoSite::imageBytes("old", 2048);
        QTest::newRow("a wallpaper replaces a wallpaper") << "wallpaper-a.png" << png << false << "";
        QTest::newRow("an empty file") << "wallpaper-b.png" << QByteArray() << false << "";
        QTest::newRow("a script") << "wallpaper-c.sh" << QByteArray("#!/bin/sh\nrm -rf ~\n") << false
                                  << "\"wallpaper-c.sh\" is named as a script, not a picture; not written";
        QTest::newRow("a document") << "wallpaper-d.txt" << QByteArray("Dear diary, caf\xc3\xa9") << false
                                    << "wallpaper-d.txt exists and is not an image; left as it was";
        QTest::newRow("a program") << "murovia-downloader"
                                   << QByteArray("\x7f"
                                                 "ELF\x02\x01\x01\0\0\0",
                                                 10)
                                   << true << "murovia-downloader exists and is not an image; left as it was";
        QTest::newRow("anything executable")
            << "wallpaper-e.png" << png << true << "wallpaper-e.png exists and is not an image; left as it was";
        QTest::newRow("a hidden name") << ".bashrc" << QByteArray() << false
                                       << "\".bashrc\" would be a hidden file; not written";
    }

    void whatIsNoWallpaperStays()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, existing);
        QFETCH(bool, executable);
        QFETCH(QString, reason);
        const QString path = m_dir->filePath(name);
        if (name != ".bashrc") {
            QVERIFY(writeFile(path, existing));
            QFile::setPermissions(path, executable ? QFile::Permissions(0x7755) : QFile::Permissions(0x6644));
        }
        const Outcome o = download("http://" + m_site.host() + "/images/" + name, path);
        if (reason.isEmpty()) {
            QVERIFY2(o.saved, qPrintable(o.reason));
            QCOMPARE(readFile(path), m_site.imageBytes(DemoSite::wallpaperIdOfImage("/images/" + name)));
            QCOMPARE(QFileInfo(path).permissions() & (QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther),
                     QFile::Permissions());
        } else {
            QVERIFY(!o.saved);
            QCOMPARE(o.reason, reason);
            QCOMPARE(readFile(path), existing);
        }
        QCOMPARE(folderEntries(), name == ".bashrc" ? QStringList() : QStringList {name});
    }

    // What appears at the target while the image is on its way: the file
    // is not put there, and nothing of ours is left behind.
    void targetTakenDuringTheDownload_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a symbolic link") << true << "is a symbolic link";
        QTest::newRow("a folder") << false << "Is a directory";
    }

    void targetTakenDuringTheDownload()
    {
        QFETCH(bool, link);
        QFETCH(QString, reason);
        m_site.addFault("/images/", DemoFault::held());
        QSignalSpy held(&m_site, &DemoSite::requestHeld);
        QTemporaryDir outside;
        const QString secret = outside.filePath("secret.txt");
        QVERIFY(writeFile(secret, "keep me"));
        const QString path = m_dir->filePath("wallpaper-4.png");

        FileDownload *job = DownloadToFile(&m_session, "http://" + m_site.host() + "/images/wallpaper-4.png", path);
        QSignalSpy transferred(job, &FileDownload::transferred);
        QSignalSpy finished(job, &FileDownload::finished);
        QVERIFY(held.wait(10000));
        if (link)
            QVERIFY(QFile::link(secret, path));
        else
            QVERIFY(QDir().mkpath(path + "/inside"));
        m_site.releaseHeld();
        QVERIFY(finished.wait(10000));

        QCOMPARE(transferred.size(), 1); // the network part was over first
        const DownloadResult result = finished.at(0).at(0).value<DownloadResult>();
        QVERIFY(!result.saved());
        const QString why = result.error;
        QVERIFY2(why.contains(reason), qPrintable(why));
        QCOMPARE(readFile(secret), QByteArray("keep me"));
        QCOMPARE(folderEntries(), QStringList {"wallpaper-4.png"});
    }

    // A disk slower than the network pauses the transfer instead of
    // queueing the image in memory; what arrives is still whole.
    void aFullDiskQueuePausesTheTransfer()
    {
        DemoSite big;
        QVERIFY(big.listen());
        big.setImageBytes(6 << 20);
        DiskWriter slowDisk(64 << 10);
        const QString path = m_dir->filePath("wallpaper-big.png");
        auto *job =
            new FileDownload(&m_session, "http://" + big.host() + "/images/wallpaper-big.png", path, 5000ms, &slowDisk);
        QSignalSpy finished(job, &FileDownload::finished);
        QVERIFY(finished.wait(20000));
        const DownloadResult result = finished.at(0).at(0).value<DownloadResult>();
        QVERIFY2(result.saved(), qPrintable(result.error));
        QCOMPARE(readFile(path), big.imageBytes("big"));
    }

    // A write error ends the download with the system's reason, the
    // transfer stopped rather than read to its end.
    void aWriteErrorEndsTheDownload()
    {
        DemoSite big;
        QVERIFY(big.listen());
        big.setImageBytes(48 << 20);
        // Files of this process may not grow past 1 MB: writing more fails.
        rlimit old {};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        const rlimit small {1 << 20, old.rlim_max};
        std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        const QString path = m_dir->filePath("wallpaper-full.png");
        const Outcome o = download("http://" + big.host() + "/images/wallpaper-full.png", path);
        setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(!o.saved);
        QCOMPARE(o.reason, "Cannot write " + path + ": File too large");
        QCOMPARE(folderEntries(), QStringList());
    }

    void neverWritesThroughASymbolicLink()
    {
        QTemporaryDir outside;
        const QString secret = outside.filePath("secret.txt");
        QVERIFY(writeFile(secret, "keep me"));
        const QString path = m_dir->filePath("wallpaper-3.png");
        QVERIFY(QFile::link(secret, path));

        const Outcome o = download("http://" + m_site.host() + "/images/wallpaper-3.png", path);
        QVERIFY(!o.saved);
        QVERIFY2(o.reason.contains("symbolic link"), qPrintable(o.reason));
        QCOMPARE(readFile(secret), QByteArray("keep me"));
        QCOMPARE(QFileInfo(path).symLinkTarget(), secret);
    }
};

QTEST_GUILESS_MAIN(TestFileDownload)
#include "tst_file_download.moc"
