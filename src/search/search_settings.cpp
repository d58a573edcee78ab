#include "search/search_settings.h"

namespace {

QString ratioPiece(qint32 index, const QString &text)
{
    switch (index) {
    case 0:
        return QStringLiteral("/0");
    case 1:
        return QStringLiteral("/1.33");
    case 2:
        return QStringLiteral("/1.25");
    case 3:
        return QStringLiteral("/1.77");
    case 4:
        return QStringLiteral("/1.60");
    case 5:
        return QStringLiteral("/1.70");
    case 6:
        return QStringLiteral("/2.50");
    case 7:
        return QStringLiteral("/3.20");
    case 8:
        return QStringLiteral("/0.99");
    // An address is not localised: "1,78" is no ratio to the site.
    case 9:
        return u'/' + QString(text).replace(u',', u'.');
    default:
        return QString();
    }
}

} // namespace

QString BuildSearchUrl(const TSearchSettings &s, const SiteAddress &site)
{
    QString url = site.origin() + QStringLiteral("/random/");
    if (s.CatGeneral)
        url += u'2';
    if (s.CatAnime)
        url += u'1';
    if (s.CatHires)
        url += u'3';
    url += s.SizeOperator == QLatin1String("At least") ? QStringLiteral("/gteq/") : QStringLiteral("/eqeq/");
    url += s.Resolution;
    url += ratioPiece(s.RatioIndex, s.RatioText);
    url += s.PurityClean ? QStringLiteral("/1") : QStringLiteral("/0");
    url += s.PuritySketchy ? u'1' : u'0';
    url += s.PurityNsfw ? u'1' : u'0';
    url += QStringLiteral("/60/");
    return url;
}
