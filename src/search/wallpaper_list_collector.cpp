#include "search/wallpaper_list_collector.h"

#include "common/error.h"
#include "search/extract_between.h"
#include "search/listing_client.h"
#include "search/search_log.h"
#include "common/str_to_int.h"

const QString WallpaperListCollector::EndMarker = QStringLiteral("\" id=\"drg_thumb");

WallpaperListCollector::WallpaperListCollector(ListingClient *client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
    m_spares.setSingleShot(true);
    m_spares.setInterval(0);
    connect(&m_spares, &QTimer::timeout, this, [this] { finish(false); });
}

void WallpaperListCollector::start(const SiteAddress &site, const QString &searchUrl, const QString &numberText)
{
    stop();
    m_site = site;
    m_searchUrl = searchUrl;
    m_numberText = numberText;
    m_ids = QStringList();
    m_seen.clear();
    m_fruitlessFetches = 0;
    m_numberRead = false;
    m_excludedCount = 0;
    fetch();
}

void WallpaperListCollector::collectMore(int count)
{
    m_target += count;
    m_fruitlessFetches = 0;
    if (m_ids.size() > m_target) // spares of the last fetches
        m_spares.start();
    else
        fetch();
}

void WallpaperListCollector::stop()
{
    if (!isRunning())
        return;
    m_spares.stop();
    if (m_fetch)
        m_fetch->abort();
    m_fetch = nullptr;
    CollectionResult result = resultSoFar();
    result.wallpaperIds = m_ids;
    result.stopped = true;
    emit finished(result);
}

void WallpaperListCollector::fetch()
{
    m_fetch = m_client->get(m_searchUrl);
    connect(m_fetch, &ListingFetch::finished, this, [this](const ListingResult &result) {
        m_fetch = nullptr;
        if (!result.error.isEmpty())
            return fail(result.error);
        onPage(result.body, result.url);
    });
}

void WallpaperListCollector::onPage(const QString &body, const QString &url)
{
    if (url != m_searchUrl) {
        // Moved to https: its pages name the site by its new host too.
        qCDebug(lcSearch).noquote() << QStringLiteral("the site moved to %1").arg(url);
        m_site = SiteAddress::ofUrl(url);
        m_searchUrl = url;
    }
    try {
        // A random listing may name a wallpaper again: it is one picture,
        // so the list keeps it once and asks on for distinct ones.
        QStringList found;
        ExtractBetween(body, m_site.startMarker(), EndMarker, found);
        const qsizetype before = m_ids.size();
        for (const QString &id : std::as_const(found)) {
            // Memory per picture asked stays bounded, and so do the page
            // addresses made of the identifiers.
            if (id.size() > MaxIdLength)
                continue;
            if (!m_seen.contains(id)) {
                m_seen.insert(id);
                if (m_excluded && m_excluded(id))
                    ++m_excludedCount;
                else
                    m_ids.append(id);
            }
        }
        m_fruitlessFetches = m_ids.size() == before ? m_fruitlessFetches + 1 : 0;
        qCDebug(lcSearch).noquote() << QStringLiteral("%1: %2 identifiers, %3 new, %4 in the list")
                                           .arg(url, QString::number(found.size()),
                                                QString::number(m_ids.size() - before), QString::number(m_ids.size()));
        if (m_fruitlessFetches > 0)
            qCDebug(lcSearch).noquote() << QStringLiteral("no new wallpaper in %1 listings in a row of %2")
                                               .arg(m_fruitlessFetches)
                                               .arg(MaxFruitlessFetches);

        // The number is converted only after the first page, so a bad
        // number costs exactly one fetch.
        if (!m_numberRead) {
            m_numberAsked = StrToInt(m_numberText);
            m_target = m_numberAsked;
            m_numberRead = true;
        }
        if (m_ids.size() <= m_target) {
            if (m_fruitlessFetches < MaxFruitlessFetches) {
                fetch();
                return;
            }
            // The site has no more: what it had is the list. None at all is
            // an error; none but those left out is all the site has.
            if (m_ids.isEmpty() && m_excludedCount == 0)
                throw Error(QStringLiteral("No wallpapers found for these filters."));
            finish(true);
            return;
        }
        finish(false);
    } catch (const Error &e) {
        fail(e.message());
    }
}

void WallpaperListCollector::finish(bool ranDry)
{
    CollectionResult result = resultSoFar();
    // The ones past the number stay known, as spares for collectMore().
    QStringList ids = m_ids;
    for (qint64 i = qint64(ids.size()) - 1; i >= m_target; --i) {
        if (i < 0 || i >= ids.size()) {
            result.wallpaperIds = ids;
            result.error = QStringLiteral("List index out of bounds (%1)").arg(i);
            emit finished(result);
            return;
        }
        ids.removeAt(i);
    }
    result.wallpaperIds = ids;
    result.numberAsked = m_numberAsked;
    result.ranDry = ranDry;
    emit finished(result);
}

CollectionResult WallpaperListCollector::resultSoFar() const
{
    CollectionResult result;
    result.site = m_site;
    result.searchUrl = m_searchUrl;
    result.excluded = m_excludedCount;
    return result;
}

void WallpaperListCollector::fail(const QString &message)
{
    CollectionResult result = resultSoFar();
    result.wallpaperIds = m_ids;
    result.error = message;
    emit finished(result);
}
