#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include "filter_choices.h"
#include "form_fixture.h"

namespace {

// The real program, run from the command line without any display.
struct CommandLine
{
    explicit CommandLine(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(PROGRAM_PATH), arguments);
    }

    // Waits for the end; false when it did not come in time.
    bool finish(int ms = 20000)
    {
        if (process.state() != QProcess::NotRunning && !finished.wait(ms))
            return false;
        out = QString::fromLocal8Bit(process.readAllStandardOutput());
        err = QString::fromLocal8Bit(process.readAllStandardError());
        return true;
    }
    int exitCode() const { return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1; }
    QStringList paths() const { return out.split(u'\n', Qt::SkipEmptyParts); }

    QProcess process;
    QSignalSpy finished{&process, &QProcess::finished};
    QString out;
    QString err;
};


} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void threePictures()
    {
        FormFixture f;
        f.site.queueListing({"k1", "k2", "k3", "k4"});
        const QString folder = f.folder.filePath("new/folder");
        CommandLine cli({"--number", "3", "--folder", folder, "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QStringList expected;
        for (const QString &id : QStringList{"k1", "k2", "k3"})
            expected.append(folder + "/wallpaper-" + id + ".png");
        QCOMPARE(cli.paths(), expected);
        for (const QString &id : QStringList{"k1", "k2", "k3"})
            QCOMPARE(readFile(folder + "/wallpaper-" + id + ".png"), f.site.imageBytes(id));
        // Not a terminal: one plain line per status.
        QCOMPARE(cli.err, QStringLiteral("Making list...\nDownloading 1 of 3\nDownloading 2 of 3\nComplited 3 of 3\n"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("an image is missing") << "/images/wallpaper-e1.png" << QStringList{"wallpaper-e2.png"}
                                             << "murovia-downloader: 1 of 2 wallpapers could not be saved; the first: http://HOST/images/wallpaper-e1.png: HTTP/1.1 404 Not Found.";
        QTest::newRow("the listing is missing") << "/random/" << QStringList()
                                                << "murovia-downloader: HTTP/1.1 404 Not Found.";
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, saved);
        QFETCH(QString, lastLine);
        FormFixture f;
        f.site.queueListing({"e1", "e2", "e3"});
        f.site.addFault(fault, DemoFault::answer(404, "Not Found"));
        CommandLine cli({"--number", "2", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(f.savedFiles(), saved);
        QCOMPARE(cli.paths().size(), saved.size());
        QCOMPARE(cli.err.trimmed().section(u'\n', -1), lastLine.replace("HOST", f.site.host()));
    }

    // A busy site is waited for, and the wait shows on standard error.
    void aBusySiteIsWaitedFor()
    {
        FormFixture f;
        f.site.addFault("/random/", DemoFault::answer(429, "Too Many Requests", "1"), 1);
        CommandLine cli({"--number", "1", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.paths().size(), 1);
        QVERIFY2(cli.err.startsWith("Making list...\nWaiting 1 s: the site is busy\n") && cli.err.endsWith("\nComplited 1 of 1\n"),
                 qPrintable(cli.err));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a number") << QStringList{"--number", "some"} << "--number: \"some\" is not a number of pictures";
        QTest::newRow("a negative number") << QStringList{"--number", "-2"} << "--number: \"-2\" is not a number of pictures";
        QTest::newRow("no category") << QStringList{"--number", "1", "--categories", ","} << "--categories: name at least one of general, anime, hires";
        QTest::newRow("an unknown category") << QStringList{"--number", "1", "--categories", "general,cars"} << "--categories: \"cars\" is not one of general, anime, hires";
        QTest::newRow("an unknown purity") << QStringList{"--number", "1", "--purity", "nsfw"} << "--purity: \"nsfw\" is not one of clean, sketchy";
        QTest::newRow("a resolution that is no size") << QStringList{"--number", "1", "--resolution", "big"} << "--resolution: \"big\" is not WxH; one of 800x600,";
        QTest::newRow("an unknown ratio") << QStringList{"--number", "1", "--ratio", "wide"} << "--ratio: \"wide\" is not one of All, 4:3,";
        QTest::newRow("a ratio of zero height") << QStringList{"--number", "1", "--ratio", "3:0"} << "--ratio: \"3:0\": Floating point division by zero;";
        QTest::newRow("a ratio that is no number") << QStringList{"--number", "1", "--ratio", "a:b"} << "--ratio: \"a:b\": ''a'' is not a valid integer value;";
        QTest::newRow("a run option without a number") << QStringList{"--ratio", "16:9"} << "--ratio is for a run without a window; give --number too.";
        QTest::newRow("an unknown option") << QStringList{"--numbr", "3"} << "Unknown option 'numbr'.";
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        FormFixture f;
        CommandLine cli(arguments + QStringList{"--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 2);
        QVERIFY2(cli.err.startsWith("murovia-downloader: " + message), qPrintable(cli.err));
        QVERIFY(cli.out.isEmpty());
        QVERIFY(f.site.requests().isEmpty());
    }

    // A signal acts as Stop: the image that never answers is dropped, with
    // nothing of it left, and the exit code tells which signal it was.
    void stoppedBySignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("SIGINT") << SIGINT << 130;
        QTest::newRow("SIGTERM") << SIGTERM << 143;
    }

    void stoppedBySignal()
    {
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        FormFixture f;
        f.site.queueListing({"g1", "g2", "g3"});
        f.site.addFault("/images/wallpaper-g2.png", DemoFault::silence());
        CommandLine cli({"--number", "2", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QTRY_VERIFY_WITH_TIMEOUT(!f.site.requestedPaths("/images/wallpaper-g2.png").isEmpty(), 20000);
        ::kill(pid_t(cli.process.processId()), signalNumber);
        QVERIFY(cli.finish(10000));
        QCOMPARE(cli.exitCode(), exitCode);
        QCOMPARE(cli.paths(), QStringList{f.folder.path() + "/wallpaper-g1.png"});
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"wallpaper-g1.png"});
        QVERIFY2(cli.err.endsWith("Stopped\n"), qPrintable(cli.err));
    }

    // The command line and the window send the same listing address for
    // the same choices.
    void sameAddressAsTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("categories"); // boxes ticked in the window
        QTest::addColumn<QString>("purity");
        QTest::addColumn<QString>("resolution"); // an item, or WxH typed as custom
        QTest::addColumn<bool>("exactly");
        QTest::addColumn<QString>("ratio");      // an item, or W:H typed as custom
        QTest::newRow("the defaults") << QStringList() << "general,anime" << "clean,sketchy" << "1920x1080" << false << "All";
        QTest::newRow("hires only, clean, exactly 2560x1440")
            << QStringList{"--categories", "hires", "--purity", "clean", "--exactly", "--resolution", "2560x1440"}
            << "hires" << "clean" << "2560x1440" << true << "All";
        QTest::newRow("16:9 in any case") << QStringList{"--ratio", "16:9", "--categories", "Anime,General"}
                                          << "general,anime" << "clean,sketchy" << "1920x1080" << false << "16:9";
        QTest::newRow("dualwide, no purity") << QStringList{"--ratio", "DUALWIDE", "--purity", ""}
                                             << "general,anime" << "" << "1920x1080" << false << "Dualwide";
        QTest::newRow("a custom size and ratio") << QStringList{"--resolution", "3440x1440", "--ratio", "21:9"}
                                                 << "general,anime" << "clean,sketchy" << "3440x1440" << false << "21:9";
    }

    void sameAddressAsTheWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, categories);
        QFETCH(QString, purity);
        QFETCH(QString, resolution);
        QFETCH(bool, exactly);
        QFETCH(QString, ratio);
        FormFixture f;
        f.check("cbCatGeneral")->setChecked(categories.contains("general"));
        f.check("cbCatAnime")->setChecked(categories.contains("anime"));
        f.check("cbCatHires")->setChecked(categories.contains("hires"));
        f.check("cbPurityClean")->setChecked(purity.contains("clean"));
        f.check("cbPuritySketchy")->setChecked(purity.contains("sketchy"));
        if (exactly)
            f.form->lbSwitchResClick();
        if (const int item = FilterChoices::resolutionItems().indexOf(resolution); item >= 0) {
            f.combo("cbxResolution")->setCurrentIndex(item);
        } else {
            f.dialogs.inputAnswers = resolution.split(u'x');
            f.combo("cbxResolution")->setCurrentIndex(FilterChoices::CustomResolutionItem);
            f.form->cbxResolutionChange();
        }
        if (const int item = FilterChoices::ratioItems().indexOf(ratio); item >= 0) {
            f.combo("cbxRatio")->setCurrentIndex(item);
        } else {
            f.dialogs.inputAnswers = ratio.split(u':');
            f.combo("cbxRatio")->setCurrentIndex(FilterChoices::CustomRatioItem);
            f.form->cbxRatioChange();
        }
        const QString windowUrl = BuildSearchUrl(f.form->ReadSearchSettings(), SiteAddress(f.site.host()));

        CommandLine cli(arguments + QStringList{"--number", "0", "--folder", f.folder.path(), "--site-host", f.site.host()});
        QVERIFY(cli.finish());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(f.site.requestedPaths("/random/").size(), 1);
        QCOMPARE("http://" + f.site.host() + f.site.requestedPaths("/random/").constFirst(), windowUrl);
    }
};

QTEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"
