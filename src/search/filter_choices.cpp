/*
 * Builds the item texts of the resolution and ratio lists; the constants in the header index into
 * them by position, so order matters.
 */
#include "search/filter_choices.h"

namespace FilterChoices {

QStringList resolutionItems()
{
    // Position is meaning here: counting from 0, 1920x1080 is item 13 and Custom item 17, as the
    // header's constants say.
    return {QStringLiteral("800x600"),   QStringLiteral("1024x768"),  QStringLiteral("1280x960"),
            QStringLiteral("1280x1024"), QStringLiteral("1400x1050"), QStringLiteral("1600x1200"),
            QStringLiteral("2560x2048"), QStringLiteral("1024x600"),  QStringLiteral("1280x800"),
            QStringLiteral("1366x768"),  QStringLiteral("1440x900"),  QStringLiteral("1600x900"),
            QStringLiteral("1680x1050"), QStringLiteral("1920x1080"), QStringLiteral("1920x1200"),
            QStringLiteral("2560x1440"), QStringLiteral("2560x1600"), QStringLiteral("Custom")};
}

QStringList ratioItems()
{
    QStringList items;
    for (const Ratio &ratio : Ratios)
        items.append(QString::fromLatin1(ratio.item.data(), qsizetype(ratio.item.size())));
    return items;
}

} // namespace FilterChoices
