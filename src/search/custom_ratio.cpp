#include "search/custom_ratio.h"

#include <cfenv>
#include <cmath>
#include <limits>

#include "common/error.h"
#include "common/str_to_int.h"

// The rounding of the custom ratio depends on a 64-bit significand: in
// double precision 47/40 and 81/40 round the other way.
static_assert(std::numeric_limits<long double>::digits == 64, "needs x87 extended precision");

QString customRatioText(const QString &widthText, const QString &heightText, const QLocale &locale)
{
    const qint32 width = StrToInt(widthText);
    const qint32 height = StrToInt(heightText);
    if (height == 0)
        throw Error(width == 0 ? QStringLiteral("Invalid floating point operation")
                               : QStringLiteral("Floating point division by zero"));

    const long double quotient = static_cast<long double>(width) / static_cast<long double>(height);
    // nearbyintl rounds by the current mode; ties go to even under FE_TONEAREST.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const long double hundredths = std::nearbyintl(quotient * 100.0L);
    std::fesetround(mode);
    double ratio = static_cast<double>(hundredths * 0.01L);
    if (ratio == 0)
        ratio = 0; // no "-0"

    // ASCII digits and "-" whatever the locale; of the locale only its
    // decimal separator, and only where it is one a reader expects.
    QString text = QLocale::c().toString(ratio, 'g', 15);
    if (locale.decimalPoint() == QLatin1String(","))
        text.replace(u'.', u',');
    return text;
}
