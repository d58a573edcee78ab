#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "download/image_harvest.h"
#include "download/open_folder.h"
#include "download/page_browser.h"
#include "download/taken_names.h"

class DiskWriter;
class HttpSession;

// What became of one wallpaper of the list.
struct WallpaperOutcome
{
    QString id;
    QString pageUrl;
    int wallpaperImages = 0; // images whose address names a wallpaper
    int saved = 0;           // in place for good; in a dry run, would be
    int skipped = 0;         // the folder had them
    QString firstFailure;    // "address: reason" of the first picture that failed
    bool cutOff = false;     // Stop came during its turn
    QStringList folders;     // where its files went

    bool skippedAll() const { return wallpaperImages > 0 && skipped == wallpaperImages; }
};

// The wallpapers of a run on their way, several at once, in the list's
// order. Each fetches its page, then its images into temporary files,
// whenever the network has room; but only at its turn does it do what
// shows: the folder is read for each picture, the final names are claimed,
// the files are handed to the disk and everything is told. So the folder,
// the names, the " (N)" numbers, the order of failures and the order files
// become durable in are those of one wallpaper after the other, whatever
// the network does. A wallpaper settles once each of its files is in place
// for good or has failed, also in the list's order.
class WallpaperPipeline final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WallpaperPipeline)

public:
    using FolderProvider = std::function<QString()>;
    struct Setup
    {
        FolderProvider folder;
        bool skipExisting = false;
        bool dryRun = false;
        int parallel = 4;
        bool httpsSite = false; // never an http image, not even from an http page
    };

    WallpaperPipeline(HttpSession *session, DiskWriter &disk, std::chrono::milliseconds pageTimeout,
                      std::chrono::milliseconds fileTimeout, QObject *parent = nullptr);
    ~WallpaperPipeline() override;

    // A new run: the names its pictures took and the folders it opened
    // are forgotten. Nothing may be on its way.
    void begin(const Setup &setup);
    // Another wallpaper may join now: the network has room for one more
    // request, and those waiting for their turn are few enough. One at a
    // time while requests are paced.
    bool hasRoom() const;
    // Joins the end of the line; its page is asked for at once. One that
    // cannot even be asked for is told at its turn, by turnFailed.
    void add(const QString &id, const QString &pageUrl);
    // Wallpapers whose turn has not ended.
    qsizetype inLine() const { return qsizetype(m_line.size()); }
    // Nothing of the run is on its way to the disk.
    bool isSettled() const { return m_settling.empty(); }
    // Stop: every wallpaper in line goes at once, the one whose turn it is
    // too: what is on the network is cut, files fetched and not yet handed
    // to the disk are removed, and nothing more of them is told. Files
    // handed to the disk still go in place and are told, and their
    // wallpapers settle, marked cut off when their turn was not over.
    void drop();
    // As drop(), and what is on its way to the disk is told neither: it
    // goes in place without a word.
    void abandon();

    // The page of the wallpaper whose turn it is, for tests that watch its parse.
    const PageBrowser &WebBrowser1() const;

signals:
    // A wallpaper's turn begins.
    void turnBegins(const QString &id);
    // Its page could not even be asked for.
    void turnFailed(const QString &error);
    void fileSaved(const QString &path, qint64 bytes);
    void wouldSave(const QString &address, const QString &path);
    void pictureFailed(const QString &address, const QString &reason);
    void imageSkipped(const QString &path);
    void transferProgress(qint64 received, qint64 total);
    // Every picture of the one whose turn it was is handed to the disk or
    // told: the next may take its turn. counts is false when the folder
    // had every one of them.
    void turnEnds(bool counts);
    // A request finished or a wallpaper went off the network: another may
    // join.
    void roomFreed();
    // In the list's order.
    void settled(const WallpaperOutcome &outcome);

private:
    struct Settling
    {
        WallpaperOutcome outcome;
        int onTheWay = 0;             // files handed to the disk, not yet reported
        bool turnOver = false;        // or cut off
        std::vector<quint64> reports; // for abandon()
    };
    struct Wallpaper
    {
        PageBrowser *browser = nullptr; // while its page is on the network
        std::optional<PageResult> page;
        QString error; // its page could not even be asked for
        ImageHarvest *harvest = nullptr;
        bool harvested = false;             // every image handed over
        std::deque<HarvestedImage> waiting; // handed over before its turn
        bool hasTurn = false;
        std::shared_ptr<Settling> settling;
    };

    PageBrowser *idleBrowser();
    void onPage(PageBrowser *browser, const PageResult &page);
    void startHarvests();
    void startHarvest(Wallpaper &wallpaper);
    Wallpaper *owner(const ImageHarvest *harvest);
    void onImage(ImageHarvest *harvest, const HarvestedImage &image);
    void onHarvested(ImageHarvest *harvest);
    void beginTurn();
    // Takes what the one whose turn it is handed over; its turn ends once
    // all is taken. False when the pipeline was dropped meanwhile.
    bool takeWaiting();
    bool take(Wallpaper &wallpaper, HarvestedImage &image);
    void fail(Settling &settling, const QString &address, const QString &reason);
    void endTurnIfDone();
    void settleReady();
    void dropLine();

    HttpSession *m_http;
    DiskWriter &m_disk;
    std::chrono::milliseconds m_pageTimeout;
    std::chrono::milliseconds m_fileTimeout;
    Setup m_setup;
    std::deque<Wallpaper> m_line;                     // the first has its turn
    std::deque<std::shared_ptr<Settling>> m_settling; // turns over or under way, in order
    std::vector<PageBrowser *> m_browsers;            // every one made
    std::vector<PageBrowser *> m_idleBrowsers;
    OpenFolders m_folders;    // the folders the run saves into
    TakenNames m_taken;       // files the run's pictures have taken
    quint64 m_generation = 0; // a drop() or begin() since a signal went out
};
