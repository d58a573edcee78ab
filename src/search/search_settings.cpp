/*
 * Joins the filter choices into one listing address, piece by piece in a fixed order. The defaults
 * give ORIGIN/random/21/gteq/1920x1080/0/110/60/.
 */
#include "search/search_settings.h"

#include "search/filter_choices.h"

namespace {

QString ratioPiece(qint32 index, const QString &text)
{
    // An index outside the table adds nothing, not even a slash, so the purity part then follows
    // the resolution directly.
    if (index < 0 || index >= qint32(FilterChoices::Ratios.size()))
        return QString();
    // An address is not localised: "1,78" is no ratio to the site.
    if (index == FilterChoices::CustomRatioItem)
        return u'/' + QString(text).replace(u',', u'.');
    const std::string_view piece = FilterChoices::Ratios[size_t(index)].piece;
    return QString::fromLatin1(piece.data(), qsizetype(piece.size()));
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
    // Any operator text but exactly "At least" asks for the equal size.
    url += s.SizeOperator == QLatin1String("At least") ? QStringLiteral("/gteq/") : QStringLiteral("/eqeq/");
    url += s.Resolution;
    url += ratioPiece(s.RatioIndex, s.RatioText);
    // The three purity flags form one segment, so only the first brings the slash.
    url += s.PurityClean ? QStringLiteral("/1") : QStringLiteral("/0");
    url += s.PuritySketchy ? u'1' : u'0';
    url += s.PurityNsfw ? u'1' : u'0';
    url += QStringLiteral("/60/");
    return url;
}
