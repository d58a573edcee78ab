#include <csignal>

#include <sys/xattr.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QImage>
#include <QTest>
#include <QTimer>

#include "cli/headless_run.h"
#include "cli/wallpaper_only.h"
#include "desktop/shown_pictures.h"
#include "download/saved_mark.h"
#include "desktop/desktop_tool.h"
#include "options/program_options.h"
#include "demo_site.h"
#include "support/files.h"

// A run without a window as a sequence of states, against our demo site,
// with the desktop's tools replaced by a fake that answers as a desktop
// would, or never.
namespace {

const QByteArray TwoSwayOutputs = R"([
    {"name": "LEFT", "active": true, "rect": {"x": 0, "y": 0, "width": 1280, "height": 720},
     "current_mode": {"width": 1280, "height": 720}},
    {"name": "RIGHT", "active": true, "rect": {"x": 1280, "y": 0, "width": 768, "height": 1024},
     "current_mode": {"width": 768, "height": 1024}}])";
const QByteArray TwoRandrMonitors =
    "Monitors: 2\n 0: +*LEFT 1280/338x720/190+0+0  LEFT\n 1: +RIGHT 768/203x1024/271+1280+0  RIGHT\n";

// The desktop's tools as a test plays them: each call noted with the
// run's state at that moment, answered from the event loop by answer(),
// or never when it gives nothing.
struct FakeDesktop
{
    struct Call
    {
        QStringList command; // the program, then its arguments
        HeadlessRun::State state;
    };
    HeadlessRun *run = nullptr;
    QList<Call> calls;
    std::function<std::optional<DesktopTool::Result>(const QStringList &command)> answer;

    FakeDesktop()
    {
        DesktopTool::setRunner([this](const QString &program, const QStringList &arguments,
                                      std::function<void(const DesktopTool::Result &)> done) {
            const QStringList command = QStringList {program} + arguments;
            calls.append({command, run ? run->state() : HeadlessRun::State::Idle});
            if (const std::optional<DesktopTool::Result> result = answer(command))
                QTimer::singleShot(0, [done, result = *result] { done(result); });
        });
    }
    ~FakeDesktop() { DesktopTool::setRunner({}); }
    Q_DISABLE_COPY_MOVE(FakeDesktop)

    QList<QStringList> commandsOf(const QString &program) const
    {
        QList<QStringList> found;
        for (const Call &call : calls) {
            if (call.command.first() == program)
                found.append(call.command);
        }
        return found;
    }
};

// The desktops' tools as they answer when all goes well.
std::optional<DesktopTool::Result> aWorkingDesktop(const QStringList &command)
{
    if (command.mid(0, 3) == QStringList {"swaymsg", "-t", "get_outputs"})
        return DesktopTool::Result {{}, TwoSwayOutputs};
    if (command.mid(0, 2) == QStringList {"xrandr", "--listmonitors"})
        return DesktopTool::Result {{}, TwoRandrMonitors};
    return DesktopTool::Result {};
}

// One --each-monitor run of the program's options, its output in files.
struct Run
{
    QTemporaryDir folder;
    QTemporaryFile out;
    QTemporaryFile err;
    std::unique_ptr<HeadlessRun> run;
    QList<std::pair<HeadlessRun::State, qsizetype>> states; // each state entered, and whose monitor run then

    bool make(const DemoSite &site, const QStringList &more = {}, const QStringList &runOptions = {"--each-monitor"})
    {
        ProgramOptions options;
        if (!out.open() || !err.open()
            || !options.parse(QStringList {"murovia-downloader"} + runOptions
                              + QStringList {"-d", folder.path(), "--site-host", site.host()} + more))
            return false;
        run = std::make_unique<HeadlessRun>(options.headlessRequest(folder.path()), options.site(), nullptr,
                                            NetworkTimeouts {}, out.handle(), err.handle());
        QObject::connect(run.get(), &HeadlessRun::stateChanged, [this](HeadlessRun::State state) {
            states.append({state, run->monitorIndex()});
        });
        return true;
    }
    // Runs it to its end; its exit code, or -1 when it never came.
    int finish()
    {
        QSignalSpy done(run.get(), &HeadlessRun::done);
        run->start();
        if (!done.wait(30000))
            return -1;
        run->finishOutput();
        return done.first().first().toInt();
    }
    QString errText() const { return QString::fromUtf8(readFile(err.fileName())); }
    QStringList paths() const { return QString::fromUtf8(readFile(out.fileName())).split(u'\n', Qt::SkipEmptyParts); }
};

using State = HeadlessRun::State;

// The state folder (what we set last) of a test of its own, while it lives.
struct OwnStateHome
{
    OwnStateHome() { qputenv("XDG_STATE_HOME", QFile::encodeName(folder.path())); }
    ~OwnStateHome() { qunsetenv("XDG_STATE_HOME"); }
    QTemporaryDir folder;
};

// An extended attribute of path, empty when it has none.
QString attribute(const QString &path, const char *name)
{
    char value[512];
    const ssize_t n = ::getxattr(QFile::encodeName(path), name, value, sizeof value);
    return n > 0 ? QString::fromUtf8(value, n) : QString();
}

} // namespace

class TestHeadlessRun : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        qputenv("XDG_SESSION_TYPE", "x11");
        qputenv("DISPLAY", ":999"); // never opened: xrandr is the fake's
    }

    // Finding the monitors, each monitor's run in turn, then setting them:
    // the states in their order, and the desktop asked in the right one.
    void eachMonitorInTurn()
    {
        qputenv("XDG_CURRENT_DESKTOP", "sway");
        FakeDesktop desktop;
        desktop.answer = aWorkingDesktop;
        DemoSite site;
        QVERIFY(site.listen());
        Run run;
        QVERIFY(run.make(site));
        desktop.run = run.run.get();
        QCOMPARE(run.finish(), 0);

        const QList<std::pair<State, qsizetype>> expected {
            {State::FindingMonitors, 0}, {State::Downloading, 0}, {State::Downloading, 1},
            {State::Setting, 2},         {State::Done, 2},
        };
        QCOMPARE(run.states, expected);
        QCOMPARE(run.run->monitors().size(), 2);
        const QStringList paths = run.paths();
        QCOMPARE(paths.size(), 2);
        const QStringList listings = site.requestedPaths("/random/");
        QVERIFY2(listings.size() == 2 && listings.at(0).contains("/gteq/1280x720/")
                     && listings.at(1).contains("/gteq/768x1024/"),
                 qPrintable(listings.join(' ')));
        QCOMPARE(desktop.calls.first().state, State::FindingMonitors);
        const QList<QStringList> sets = desktop.commandsOf("swaymsg").mid(1);
        QCOMPARE(sets.size(), 2);
        QCOMPARE(sets.at(0), (QStringList {"swaymsg", "output", "\"LEFT\"", "bg", '"' + paths.at(0) + '"', "fill"}));
        QCOMPARE(sets.at(1), (QStringList {"swaymsg", "output", "\"RIGHT\"", "bg", '"' + paths.at(1) + '"', "fill"}));
        QCOMPARE(desktop.calls.last().state, State::Setting);
        QVERIFY2(run.errText().contains("Wallpaper set on RIGHT (768x1024): " + paths.at(1) + "\n"),
                 qPrintable(run.errText()));
    }

    // The second monitor's run saves nothing: a desktop that sets
    // monitors one by one sets the first; one that takes one picture for
    // all is never asked to set anything.
    void aMonitorWithoutItsPicture_data()
    {
        QTest::addColumn<QByteArray>("currentDesktop");
        QTest::addColumn<QString>("setter");
        QTest::addColumn<bool>("firstIsSet");
        QTest::newRow("sway") << QByteArray("sway") << "swaymsg" << true;
        QTest::newRow("GNOME") << QByteArray("GNOME") << "gsettings" << false;
    }

    void aMonitorWithoutItsPicture()
    {
        QFETCH(QByteArray, currentDesktop);
        QFETCH(QString, setter);
        QFETCH(bool, firstIsSet);
        qputenv("XDG_CURRENT_DESKTOP", currentDesktop);
        FakeDesktop desktop;
        desktop.answer = aWorkingDesktop;
        DemoSite site;
        QVERIFY(site.listen());
        site.queueListing({"L1"});
        site.addFault("/images/wallpaper-1", DemoFault::answer(404, "Not Found"));
        Run run;
        QVERIFY(run.make(site));
        desktop.run = run.run.get();
        QCOMPARE(run.finish(), 1);

        QCOMPARE(run.paths().size(), 1);
        const QString err = run.errText();
        QVERIFY2(err.contains("Wallpaper kept on RIGHT (768x1024): its run saved no picture\n"), qPrintable(err));
        QList<QStringList> sets = desktop.commandsOf(setter);
        if (setter == "swaymsg")
            sets.removeFirst(); // its outputs, asked first
        if (firstIsSet) {
            QCOMPARE(sets.size(), 1);
            QCOMPARE(sets.first().at(2), "\"LEFT\"");
            QVERIFY2(err.contains("Wallpaper set on LEFT (1280x720): " + run.paths().first() + "\n"), qPrintable(err));
        } else {
            QCOMPARE(sets, QList<QStringList>());
            QVERIFY2(err.contains("Wallpaper not set on LEFT (1280x720): this desktop shows one picture over all "
                                  "monitors, and not every monitor has its own\n"),
                     qPrintable(err));
        }
        QCOMPARE(run.states.last().first, State::Done);
        QVERIFY(std::any_of(run.states.cbegin(), run.states.cend(),
                            [](const auto &entered) { return entered.first == State::Setting; })
                == firstIsSet);
    }

    // A desktop that cannot tell its monitors: no request goes out.
    void monitorsUntold()
    {
        qputenv("XDG_CURRENT_DESKTOP", "sway");
        FakeDesktop desktop;
        desktop.answer = [](const QStringList &) {
            return DesktopTool::Result {QStringLiteral("swaymsg failed: unable to connect to sway"), {}};
        };
        DemoSite site;
        QVERIFY(site.listen());
        Run run;
        QVERIFY(run.make(site));
        QCOMPARE(run.finish(), 1);
        QVERIFY2(run.errText().contains("Cannot tell the monitors: swaymsg failed: unable to connect to sway\n"),
                 qPrintable(run.errText()));
        QCOMPARE(site.requestedPaths(), QStringList());
        const QList<std::pair<State, qsizetype>> expected {{State::FindingMonitors, 0}, {State::Done, 0}};
        QCOMPARE(run.states, expected);
    }

    // SIGTERM while the desktop has not answered (its tools have their
    // own deadline): the run ends at once with 128 + the signal, in the
    // state it was in, and nothing more is asked of the desktop.
    void aSignalWhileTheDesktopIsAsked_data()
    {
        QTest::addColumn<QString>("unanswered");
        QTest::addColumn<int>("stateEnded");
        QTest::newRow("finding monitors") << "get_outputs" << int(State::FindingMonitors);
        QTest::newRow("setting") << "bg" << int(State::Setting);
    }

    void aSignalWhileTheDesktopIsAsked()
    {
        QFETCH(QString, unanswered);
        QFETCH(int, stateEnded);
        qputenv("XDG_CURRENT_DESKTOP", "sway");
        FakeDesktop desktop;
        desktop.answer = [&](const QStringList &command) -> std::optional<DesktopTool::Result> {
            if (command.contains(unanswered)) {
                QTimer::singleShot(0, [] { std::raise(SIGTERM); });
                return std::nullopt;
            }
            return aWorkingDesktop(command);
        };
        DemoSite site;
        QVERIFY(site.listen());
        Run run;
        QVERIFY(run.make(site));
        desktop.run = run.run.get();
        QCOMPARE(run.finish(), 128 + SIGTERM);
        QCOMPARE(desktop.calls.last().command.contains(unanswered), true);
        QCOMPARE(int(desktop.calls.last().state), stateEnded);
        QCOMPARE(run.states.size() >= 2, true);
        QCOMPARE(int(run.states.at(run.states.size() - 2).first), stateEnded);
        QCOMPARE(run.states.last().first, State::Done);
    }

    // --keep after a run: the newest of ours stay; the user's own file and
    // the picture the desktop shows (set by us before) stay whatever their
    // age. Each picture saved says where it came from.
    void keepTheNewest_data()
    {
        QTest::addColumn<bool>("dryRun");
        QTest::newRow("removed") << false;
        QTest::newRow("a dry run lists them") << true;
    }

    void keepTheNewest()
    {
        QFETCH(bool, dryRun);
        qputenv("XDG_CURRENT_DESKTOP", "sway");
        const OwnStateHome state;
        FakeDesktop desktop;
        desktop.answer = aWorkingDesktop;
        DemoSite site;
        QVERIFY(site.listen());
        Run run;
        // What an earlier run saved: two pictures, one of them shown now.
        auto savedBefore = [&](const QString &name, qint64 savedAt) {
            const QString path = run.folder.filePath(name);
            struct stat st;
            QByteArray value;
            if (!writeFile(path, DemoSite::imageBytes(name, 2048)) || ::stat(QFile::encodeName(path), &st) != 0)
                return QString();
            value = SavedMark::valueFor(st);
            value = "1 " + QByteArray::number(savedAt) + value.mid(value.indexOf(' ', 2));
            ::setxattr(QFile::encodeName(path), SavedMark::Name, value.constData(), size_t(value.size()), 0);
            return path;
        };
        const QString older = savedBefore("wallpaper-older.png", 1);
        const QString shown = savedBefore("wallpaper-shown.png", 2);
        ShownPictures::rememberSet({shown});
        QVERIFY(writeFile(run.folder.filePath("mine.png"), DemoSite::imageBytes("mine", 2048)));
        QStringList more {"--keep", "2"};
        if (dryRun)
            more << "--dry-run";
        QVERIFY(run.make(site, more, {"--number", "2"}));
        desktop.run = run.run.get();
        QCOMPARE(run.finish(), 0);
        QVERIFY(run.states.contains({State::Tidying, 0}));

        const QString err = run.errText();
        QVERIFY(QFile::exists(shown));
        QVERIFY(QFile::exists(run.folder.filePath("mine.png")));
        if (dryRun) {
            QVERIFY(QFile::exists(older));
            QVERIFY2(err.contains("Would remove " + older + "\n"), qPrintable(err));
            return;
        }
        QVERIFY2(!QFile::exists(older), qPrintable(err));
        QVERIFY2(err.contains("Removed " + older + "\n"), qPrintable(err));
        const QStringList saved = run.paths();
        QCOMPARE(saved.size(), 2);
        for (const QString &path : saved) {
            QVERIFY(QFile::exists(path));
            const QString origin = attribute(path, "user.xdg.origin.url");
            QVERIFY2(origin.startsWith("http://" + site.host() + "/") && origin.contains("wallpaper-"),
                     qPrintable(origin));
            const QString referrer = attribute(path, "user.xdg.referrer.url");
            QVERIFY2(referrer.startsWith("http://" + site.host() + "/"), qPrintable(referrer));
        }
    }

    // --set-wallpaper-only DIR: a picture of the folder, never the one
    // shown (what we set last, on sway), and no request anywhere; with
    // --each-monitor each output the picture that fits it.
    void aWallpaperFromTheFolder()
    {
        qputenv("XDG_CURRENT_DESKTOP", "sway");
        const OwnStateHome state;
        FakeDesktop desktop;
        desktop.answer = aWorkingDesktop;
        QTemporaryDir folder;
        const QString a = folder.filePath("a.png");
        const QString b = folder.filePath("b.png");
        QVERIFY(writeFile(a, DemoSite::imageBytes("a", 2048)));
        QVERIFY(writeFile(b, DemoSite::imageBytes("b", 2048)));
        QVERIFY(writeFile(folder.filePath("notes.txt"), "no picture\n"));
        ShownPictures::rememberSet({a});
        for (int round = 0; round < 3; ++round) {
            desktop.calls.clear();
            ShownPictures::rememberSet({a});
            QCOMPARE(setWallpaperOnly(folder.path(), true), 0);
            const QList<QStringList> sets = desktop.commandsOf("swaymsg");
            QCOMPARE(sets.size(), 1);
            QCOMPARE(sets.first(), (QStringList {"swaymsg", "output", "*", "bg", '"' + b + '"', "fill"}));
        }
        // Each output its own, by its shape: the demo's pictures are square,
        // so the wide one goes where it fits.
        QImage wide(1280, 720, QImage::Format_RGB32);
        wide.fill(Qt::blue);
        QVERIFY(wide.save(folder.filePath("wide.png")));
        QImage tall(768, 1024, QImage::Format_RGB32);
        tall.fill(Qt::red);
        QVERIFY(tall.save(folder.filePath("tall.png")));
        desktop.calls.clear();
        QCOMPARE(setWallpaperOnly(folder.path(), true, true), 0);
        const QList<QStringList> sets = desktop.commandsOf("swaymsg").mid(1);
        QCOMPARE(sets.size(), 2);
        QCOMPARE(
            sets.at(0),
            (QStringList {"swaymsg", "output", "\"LEFT\"", "bg", '"' + folder.filePath("wide.png") + '"', "fill"}));
        QCOMPARE(
            sets.at(1),
            (QStringList {"swaymsg", "output", "\"RIGHT\"", "bg", '"' + folder.filePath("tall.png") + '"', "fill"}));
    }

    // --timeout: a site that stays silent is given up on after SECONDS;
    // --retries 0: and not asked again.
    void aSilentSiteWithinTheTimeout()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.addFault("/random/", DemoFault::silence());
        Run run;
        QVERIFY(run.make(site, {"--timeout", "1", "--retries", "0"}, {"--number", "1"}));
        QCOMPARE(run.finish(), 1);
        QCOMPARE(site.requestedPaths("/random/").size(), 1);
        QVERIFY2(run.errText().contains("1 s"), qPrintable(run.errText()));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessRun)
#include "tst_headless_run.moc"
