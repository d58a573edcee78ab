#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class ListingClient;
class ListingFetch;

// Fetches the listing address again and again until more distinct
// identifiers than asked for have come, then keeps the first ones. Ends with exactly one of
// finished, failed or stopped.
class WallpaperListCollector final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WallpaperListCollector)

public:
    // Fetches in a row that add no identifier before the collection gives up.
    static constexpr int MaxFruitlessFetches = 3;

    explicit WallpaperListCollector(ListingClient *client, QObject *parent = nullptr);

    void start(const QString &searchUrl, const QString &startMarker, const QString &endMarker,
               const QString &numberText);
    void stop();
    bool isRunning() const { return m_fetch != nullptr; }

signals:
    void finished(const QStringList &wallpaperIds, int numberAsked);
    void failed(const QString &message, const QStringList &wallpaperIdsSoFar);
    void stopped();

private:
    void fetch();
    void onPage(const QString &body);
    void onFailed(const QString &message);
    void fail(const QString &message);

    ListingClient *m_client;
    ListingFetch *m_fetch = nullptr;
    QString m_searchUrl;
    QString m_startMarker;
    QString m_endMarker;
    QString m_numberText;
    QStringList m_ids;
    QSet<QString> m_seen;
    int m_fruitlessFetches = 0;
};
