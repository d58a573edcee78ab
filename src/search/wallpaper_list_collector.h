#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "search/site_address.h"

class ListingClient;

// How a collection ended.
struct CollectionResult
{
    QStringList wallpaperIds; // cut to the number asked; so far, after an error or Stop
    int numberAsked = 0;
    QString error; // empty when the list is made
    bool stopped = false;
};
class ListingFetch;

// Fetches the listing address again and again until more distinct
// identifiers than asked for have come, then keeps the first ones. Ends
// with finished, once. Identifiers stand
// between the site's start marker and EndMarker.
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

    void start(const SiteAddress &site, const QString &searchUrl, const QString &numberText);
    void stop();
    bool isRunning() const { return m_fetch != nullptr; }

signals:
    void finished(const CollectionResult &result);
    // The listing moved to https: from now on the site is there, and
    // listings are fetched from searchUrl.
    void siteMoved(const SiteAddress &site, const QString &searchUrl);

private:
    void fetch();
    void onPage(const QString &body, const QString &url);
    void fail(const QString &message);

    ListingClient *m_client;
    ListingFetch *m_fetch = nullptr;
    SiteAddress m_site;
    QString m_searchUrl;
    QString m_numberText;
    QStringList m_ids;
    QSet<QString> m_seen;
    int m_fruitlessFetches = 0;
};
