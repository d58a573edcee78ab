/*
 * Feeds monitor listings as plain text to the parsers for xrandr, Sway and Plasma, and checks the
 * names and pixel rectangles that come out, so no desktop tool has to run. A listing that cannot
 * be read must raise an Error rather than give a partial list. The last test takes the next step,
 * from one monitor's size to the search filters that fitToMonitor writes into the settings it is
 * given.
 */
#include <QTest>

#include "desktop/monitors.h"
#include "common/error.h"

Q_DECLARE_METATYPE(Monitor)

class TestMonitors : public QObject
{
    Q_OBJECT

private slots:
    // xrandr's listing, whatever the monitors are named: a name with a
    // blank is a name, one with a newline cannot forge a monitor, and two
    // names for one rectangle are one monitor.
    void xrandrsListingAsItIs_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QStringList>("monitors"); // "NAME WxH+X+Y"; empty with error
        QTest::addColumn<bool>("error");
        // The leading + and * are flags, not part of the name, and the numbers after the slashes
        // are millimetres: 800/211x600/158+0+0 becomes 800x600+0+0.
        QTest::newRow("a blank in a name") << "Monitors: 2\n 0: +*Left Side 800/211x600/158+0+0  DP-1\n"
                                              " 1: +HDMI-1 480/127x1024/271+800+0  HDMI-1\n"
                                           << QStringList {"Left Side 800x600+0+0", "HDMI-1 480x1024+800+0"} << false;
        // The header promises one monitor but two entries follow, so the whole listing is refused,
        // the well-formed lines included.
        QTest::newRow("a newline in a name") << "Monitors: 1\n 0: +*A 800/211x600/158+0+0  X\n"
                                                " 1: FAKE 100/1x100/1+0+0 800/211x600/158+0+0  DP-1\n"
                                             << QStringList() << true;
        // Of two entries with the same rectangle the first one's name is kept, here "screen".
        QTest::newRow("one rectangle twice: the screen's own and its output's")
            << "Monitors: 2\n 0: +*screen 1920/508x1080/286+0+0  screen\n 1: +DP-1 1920/508x1080/286+0+0  DP-1\n"
            << QStringList {"screen 1920x1080+0+0"} << false;
        QTest::newRow("not a listing") << "Can't open display\n" << QStringList() << true;
    }

    void xrandrsListingAsItIs()
    {
        QFETCH(QString, listing);
        QFETCH(QStringList, monitors);
        QFETCH(bool, error);
        try {
            QStringList seen;
            for (const Monitor &m : monitorsFromXrandr(listing))
                seen.append(QStringLiteral("%1 %2x%3+%4+%5")
                                .arg(m.name)
                                .arg(m.rect.width())
                                .arg(m.rect.height())
                                .arg(m.rect.x())
                                .arg(m.rect.y()));
            // Reached when nothing was thrown, so a row that expects an error fails here instead
            // of passing with an empty list.
            QVERIFY(!error);
            QCOMPARE(seen, monitors);
        } catch (const Error &e) {
            QVERIFY2(error, qPrintable(e.message()));
            QCOMPARE(e.message(), QStringLiteral("xrandr listed monitors that cannot be read"));
        }
    }

    // What each desktop says of two monitors, one turned upright.
    void whatTheDesktopsSay()
    {
        // The third entry spans the other two, 2560 + 1080 = 3640 wide and 1920 high, and has to
        // be dropped.
        const QList<Monitor> x = monitorsFromXrandr("Monitors: 3\n"
                                                    " 0: +*DP-1 2560/597x1440/336+0+0  DP-1\n"
                                                    " 1: +HDMI-1 1080/272x1920/483+2560+0  HDMI-1\n"
                                                    " 2: screen 3640/794x1920/508+0+0  screen\n");
        QCOMPARE(x.size(), 2); // the screen that holds both is neither
        QCOMPARE(x.at(0).name, QStringLiteral("DP-1"));
        QCOMPARE(x.at(0).rect, QRect(0, 0, 2560, 1440));
        QCOMPARE(x.at(1).rect, QRect(2560, 0, 1080, 1920));
        QVERIFY(x.at(1).isPortrait());

        const QList<Monitor> sway = monitorsFromSway(R"([
            {"name": "HEADLESS-1", "active": true, "transform": "normal",
             "rect": {"x": 0, "y": 0, "width": 1280, "height": 720},
             "current_mode": {"width": 2560, "height": 1440}},
            {"name": "HEADLESS-2", "active": true, "transform": "90",
             "rect": {"x": 1280, "y": 0, "width": 1080, "height": 1920},
             "current_mode": {"width": 1920, "height": 1080}},
            {"name": "HEADLESS-3", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}}])");
        // HEADLESS-3 is inactive and has no current_mode, so it must be skipped without an error.
        QCOMPARE(sway.size(), 2);
        // Pixels of the panel, however the output is scaled, and turned.
        QCOMPARE(sway.at(0).rect, QRect(0, 0, 2560, 1440));
        // The position comes from rect, the size from current_mode: 1920x1080 turned by 90 degrees
        // gives 1080x1920, still at x 1280.
        QCOMPARE(sway.at(1).rect, QRect(1280, 0, 1080, 1920));

        // Each line reads index, x, y, width, height. The index serves as the name, and y may be
        // negative for a monitor set higher than its neighbour.
        const QList<Monitor> plasma = monitorsFromPlasma("0 0 0 1920 1080\n1 1920 -200 1200 1920\n");
        QCOMPARE(plasma.size(), 2);
        QCOMPARE(plasma.at(1).name, QStringLiteral("1"));
        QCOMPARE(plasma.at(1).rect, QRect(1920, -200, 1200, 1920));
    }

    // Each monitor's filters: at least its size, and its ratio.
    void fittedToTheMonitor_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("ratio");
        QTest::addColumn<bool>("custom");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << "16:9" << false;
        // 1366/768 is 1.7786 and 16/9 is 1.7778, so the match needs some tolerance. 1024/600, at
        // 1.71, must still come out as Netbook.
        QTest::newRow("1366x768, near enough") << QSize(1366, 768) << "16:9" << false;
        QTest::newRow("2560x1600") << QSize(2560, 1600) << "16:10" << false;
        QTest::newRow("1280x1024") << QSize(1280, 1024) << "5:4" << false;
        QTest::newRow("1024x768") << QSize(1024, 768) << "4:3" << false;
        QTest::newRow("1024x600") << QSize(1024, 600) << "Netbook" << false;
        QTest::newRow("upright") << QSize(1080, 1920) << "Portrait" << false;
        // No listed ratio fits 3440/1440 = 2.389, so the text is the quotient rounded to two
        // decimals.
        QTest::newRow("ultrawide") << QSize(3440, 1440) << "2.39" << true;
    }

    void fittedToTheMonitor()
    {
        QFETCH(QSize, size);
        QFETCH(QString, ratio);
        QFETCH(bool, custom);
        TSearchSettings settings;
        // Starts from another operator, so the test shows that fitToMonitor overwrites it.
        settings.SizeOperator = QStringLiteral("Exactly");
        // The monitor sits at x 100 to show that its position does not affect the filters.
        fitToMonitor(settings, {QStringLiteral("M"), QRect(QPoint(100, 0), size)});
        QCOMPARE(settings.SizeOperator, QStringLiteral("At least"));
        QCOMPARE(settings.Resolution, QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
        QCOMPARE(settings.RatioText, ratio);
        // Index 9 is the "Custom" entry of the ratio list. The comparison works both ways: the
        // other rows must not land on it.
        QCOMPARE(settings.RatioIndex == 9, custom);
    }
};

// The guiless main creates no GUI application, so these tests run without a display.
QTEST_GUILESS_MAIN(TestMonitors)
#include "tst_monitors.moc"
