#pragma once

#include <functional>

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "search/site_address.h"

class ListingClient;

// How a collection ended.
struct CollectionResult
{
    QStringList wallpaperIds; // cut to the number asked; so far, after an error or Stop
    int numberAsked = 0;
    QString error; // empty when the list is made
    bool stopped = false;
    // The listing stopped bringing new identifiers: the list holds all the
    // site had, maybe fewer than asked.
    bool ranDry = false;
    // Distinct identifiers the listing named that were left out (already
    // in the archive).
    int excluded = 0;
    // Where the run is now: the site moves when it answers from https.
    SiteAddress site;
    QString searchUrl;
};
class ListingFetch;

// Fetches the listing address again and again until more distinct
// identifiers than asked for have come, then keeps the first ones. Ends
// with finished, once per start() or collectMore(). Identifiers stand
// between the site's start marker and EndMarker. A listing that stops
// bringing new ones ends the collection with what it has.
class WallpaperListCollector final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WallpaperListCollector)

public:
    // Fetches in a row that add no identifier before the collection gives up.
    static constexpr int MaxFruitlessFetches = 3;
    // A longer piece between the markers is no identifier.
    static constexpr int MaxIdLength = 256;
    static const QString EndMarker;

    explicit WallpaperListCollector(ListingClient *client, QObject *parent = nullptr);

    // Identifiers for which excluded is true are never listed, as if the
    // site had not named them; a listing of only such ones finds no new
    // wallpapers.
    void setExcluded(std::function<bool(const QString &id)> excluded) { m_excluded = std::move(excluded); }
    void start(const SiteAddress &site, const QString &searchUrl, const QString &numberText);
    // After a finished list: count identifiers more, on top of those given
    // so far; finished then lists them all.
    void collectMore(int count);
    void stop();
    bool isRunning() const { return m_fetch != nullptr || m_spares.isActive(); }

signals:
    void finished(const CollectionResult &result);

private:
    void fetch();
    void onPage(const QString &body, const QString &url);
    void fail(const QString &message);
    CollectionResult resultSoFar() const;
    void finish(bool ranDry);

    ListingClient *m_client;
    ListingFetch *m_fetch = nullptr;
    SiteAddress m_site;
    QString m_searchUrl;
    QString m_numberText;
    QStringList m_ids;
    QSet<QString> m_seen;
    int m_fruitlessFetches = 0;
    bool m_numberRead = false;
    int m_excludedCount = 0; // distinct identifiers left out
    qint32 m_numberAsked = 0;
    qint64 m_target = 0; // how many to list
    QTimer m_spares;     // finishes from the event loop with spares only
    std::function<bool(const QString &)> m_excluded;
};
