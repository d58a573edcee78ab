#pragma once

#include <QString>

#include "search/site_address.h"

// The filter choices the random listing address is built from.
struct TSearchSettings
{
    bool CatGeneral = true;
    bool CatAnime = true;
    bool CatHires = false;
    QString SizeOperator = QStringLiteral("At least");
    QString Resolution = QStringLiteral("1920x1080");
    qint32 RatioIndex = 0;
    QString RatioText = QStringLiteral("All");
    bool PurityClean = true;
    bool PuritySketchy = true;
    bool PurityNsfw = false;

    friend bool operator==(const TSearchSettings &, const TSearchSettings &) = default;
};

// The site's random listing address for these settings. Nothing is escaped
// or validated: every record gives an address.
QString BuildSearchUrl(const TSearchSettings &settings, const SiteAddress &site);
