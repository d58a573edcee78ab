/*
 * Tests what SettingsFile makes of a settings text and which files it agrees to open. The grammar
 * tests hand bytes straight to parse under the name f.conf, which then turns up in the expected
 * messages. The file tests make real files in a temporary folder and compare the message of the
 * Error that read throws. Tables sit in the slots ending in _data, and Qt Test runs the slot of
 * the same name once for each row. The last test steers readDefaults through the XDG variables,
 * which are process wide and so are unset again at its end.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "options/settings_file.h"
#include "common/error.h"
#include "support/files.h"

using Quoting = SettingsFile::Entry::Quoting;
// Declares the enum to Qt's metatype system, through which addColumn and QFETCH pass a column's
// values.
Q_DECLARE_METATYPE(Quoting)

// The settings file's grammar, as people write such files.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void aLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<Quoting>("quoting");
        QTest::newRow("plain") << QByteArray("folder = ~/Walls\n") << "folder"
                               << "~/Walls" << Quoting::None;
        QTest::newRow("no blanks") << QByteArray("ratio=16:9") << "ratio"
                                   << "16:9" << Quoting::None;
        QTest::newRow("double quotes") << QByteArray("folder = \"~/My Walls\"\n") << "folder"
                                       << "~/My Walls" << Quoting::Double;
        QTest::newRow("single quotes") << QByteArray("folder = '~/My Walls'\n") << "folder"
                                       << "~/My Walls" << Quoting::Single;
        QTest::newRow("escapes in double quotes") << QByteArray(R"(folder = "a \"b\" \\ c\n")") << "folder"
                                                  << R"(a "b" \ c\n)" << Quoting::Double;
        // A # opens a comment only after a blank, and the blanks before it go too, so the value
        // ends at the 2. The next row has no blank before the #, which keeps it in the value.
        QTest::newRow("a comment after a blank") << QByteArray("folder = ~/Walls2   # my folder\n") << "folder"
                                                 << "~/Walls2" << Quoting::None;
        QTest::newRow("a # inside a word") << QByteArray("folder = ~/Walls#2\n") << "folder"
                                           << "~/Walls#2" << Quoting::None;
        QTest::newRow("a # inside quotes") << QByteArray("folder = \"~/Walls # 3\" # a comment\n") << "folder"
                                           << "~/Walls # 3" << Quoting::Double;
        // A key without = is still an entry, with an empty value. That the key is there is all
        // that tells it from a setting that was not written.
        QTest::newRow("a switch alone, with a comment")
            << QByteArray("skip-existing   # keep them\n") << "skip-existing"
            << "" << Quoting::None;
        // The three bytes of the mark must be dropped before the key is read; left on, the entry
        // would not be found under ratio.
        QTest::newRow("a byte order mark") << QByteArray("\xEF\xBB\xBFratio = 4:3\n") << "ratio"
                                           << "4:3" << Quoting::None;
        // The carriage return belongs to the line end. Kept, it would make the value "4:3\r" and
        // fail the comparison.
        QTest::newRow("CRLF line ends") << QByteArray("# mine\r\nratio = 4:3\r\n") << "ratio"
                                        << "4:3" << Quoting::None;
        QTest::newRow("UTF-8 text") << QByteArray("folder = ~/caf\xC3\xA9\n") << "folder"
                                    << "~/café" << Quoting::None;
        // The parser hands $HOME on unexpanded; replacing it is left to whoever reads the value.
        QTest::newRow("the variables are the reader's") << QByteArray("folder = $HOME/W3\n") << "folder"
                                                        << "$HOME/W3" << Quoting::None;
    }

    void aLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(Quoting, quoting);
        const SettingsFile::Entries entries = SettingsFile::parse(text, "f.conf");
        // Checked before the value: for a switch alone the expected value is empty, which a
        // missing key could match too. On failure the keys that were found are printed.
        QVERIFY2(entries.contains(key), qPrintable(entries.keys().join(',')));
        QCOMPARE(entries.value(key).value, value);
        QCOMPARE(entries.value(key).quoting, quoting);
    }

    // What no reader could take as meant says the file, the line and why;
    // what came from the file is shown escaped.
    void aLineRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // E9 is é in Latin-1, but in UTF-8 it needs continuation bytes, and a line end follows it
        // here. The valid first line shows that the message counts to the line at fault, 2.
        QTest::newRow("not UTF-8") << QByteArray("ratio = 4:3\nfolder = ~/caf\xE9\n")
                                   << "f.conf:2: the line is not UTF-8 text, which a settings file is";
        QTest::newRow("no key = value") << QByteArray("site host: x\n")
                                        << "f.conf:1: \"site host: x\" is not a line of \"key = value\"";
        // The text holds a real escape byte, while the expected message holds the four characters
        // \x1b. Printed raw, the sequence would colour the terminal that shows the error.
        QTest::newRow("a control in a key") << QByteArray("fol\x1b[31mder = x\n")
                                            << "f.conf:1: \"fol\\x1b[31mder = x\" is not a line of \"key = value\"";
        QTest::newRow("a key set twice") << QByteArray("ratio = 4:3\n\nratio = 16:9\n")
                                         << "f.conf:3: ratio is set again; line 1 set it first";
        QTest::newRow("a quote not closed")
            << QByteArray("folder = \"~/My Walls\n") << "f.conf:1: folder: the quote \" is not closed";
        QTest::newRow("text after the quote")
            << QByteArray("folder = \"~/My\" Walls\n") << "f.conf:1: folder: \"Walls\" follows the closing quote";
    }

    void aLineRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            SettingsFile::parse(text, "f.conf");
            // Reached only when parse returns without throwing. QFAIL records the failure and
            // returns from the slot.
            QFAIL("taken");
        } catch (const Error &e) {
            QCOMPARE(e.message(), message);
        }
    }

    // Another name of a setting is the setting: set under both, it is set twice.
    void anotherNameIsTheSame()
    {
        // Maps one name to another and gives every other key back unchanged, as the parser calls
        // it for ordinary keys too.
        const SettingsFile::KeyName keyName = [](const QString &key) {
            return key == QLatin1String("download-archive") ? QStringLiteral("archive") : key;
        };
        // The file says download-archive, yet the entry is filed under archive, so callers look up
        // one name only.
        const SettingsFile::Entries entries = SettingsFile::parse("download-archive = ~/a\n", "f.conf", keyName);
        QCOMPARE(entries.value("archive").value, QStringLiteral("~/a"));
        try {
            SettingsFile::parse("archive = ~/a\ndownload-archive = ~/b\n", "f.conf", keyName);
            QFAIL("taken");
        } catch (const Error &e) {
            QCOMPARE(e.message(), QStringLiteral("f.conf:2: archive is set again; line 1 set it first"));
        }
    }

    // Only a regular file is read, at once, and never past the bound: a
    // FIFO would hold the program, a device fill its memory.
    void onlyARegularFile_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message"); // PATH: the file's
        QTest::newRow("a FIFO") << "fifo"
                                << "The settings file PATH is not a regular file";
        QTest::newRow("an endless device") << "/dev/zero"
                                           << "The settings file PATH is not a regular file";
        QTest::newRow("a folder") << "folder"
                                  << "The settings file PATH is not a regular file";
        // The link names itself, so opening it fails with ELOOP, whose system text ends the
        // message. This is a failure to open, unlike the rows above, where the file's kind is
        // refused.
        QTest::newRow("a link loop") << "loop"
                                     << "Cannot read the settings file PATH: Too many levels of symbolic links";
        // One byte more than MaxBytes, the smallest size that must be refused.
        QTest::newRow("too large") << "large"
                                   << "PATH is too large for a settings file";
    }

    void onlyARegularFile()
    {
        QFETCH(QString, what);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QString path = dir.filePath("murovia.conf");
        // Each kind is made at path, except the device: its row gives the path itself, /dev/zero,
        // which the last branch takes over. The large file is all # characters, a single long
        // comment, so its size is the only thing to refuse.
        if (what == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else if (what == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (what == "loop")
            QVERIFY(::symlink("murovia.conf", QFile::encodeName(path).constData()) == 0);
        else if (what == "large")
            QVERIFY(writeFile(path, QByteArray(SettingsFile::MaxBytes + 1, '#')));
        else
            path = what;
        try {
            SettingsFile::read(path);
            QFAIL("read");
        } catch (const Error &e) {
            // The temporary folder has a new name on each run, so the row's PATH is filled in only
            // here.
            QCOMPARE(e.message(), QString(message).replace("PATH", path));
        }
    }

    // A file that is not there is no error where none is asked for; one
    // that cannot be read is, even there.
    void theDefaultFiles()
    {
        QTemporaryDir dir;
        // Both variables are set, so that neither the settings of the user running the test nor
        // those of the system can be found. The folder nowhere is not made.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath("nowhere")));
        QVERIFY(SettingsFile::readDefaults().isEmpty());
        QVERIFY(QDir().mkpath(dir.filePath("murovia-downloader")));
        // The folder must exist before the link can be made in it. The link's target is relative
        // and names the link itself, so the file is there but cannot be opened, which must throw
        // where a missing file gave an empty result.
        const QString user = SettingsFile::userPath();
        QVERIFY(::symlink("murovia-downloader.conf", QFile::encodeName(user).constData()) == 0);
        QVERIFY_THROWS_EXCEPTION(Error, SettingsFile::readDefaults());
        // The temporary folder is deleted when the slot returns, so the variables must not go on
        // naming it.
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CONFIG_DIRS");
    }
};

// Nothing here needs a window, so the test runs with a QCoreApplication and no display.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settings_file.moc"
