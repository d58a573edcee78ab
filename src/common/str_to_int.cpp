/*
 * Parses an integer in one pass over the text: blanks, sign, hex prefix, digits. The digits gather
 * in 64 bits under a limit that the sign and the base choose, and whatever does not fit the form
 * ends in refuse(), which throws.
 */
#include "common/str_to_int.h"

#include "common/error.h"

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

[[noreturn]] void refuse(const QString &text)
{
    throw Error(QStringLiteral("''%1'' is not a valid integer value").arg(text));
}

} // namespace

qint32 StrToInt(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text.at(i) == u' ')
        ++i;

    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text.at(i) == u'$' || text.at(i) == u'x' || text.at(i) == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        hex = true;
        i += 2;
    }

    // No digits at all: "", " ", "-" and "0x" end here.
    if (i == n)
        refuse(text);

    quint64 value = 0;
    // Decimal allows one more below zero than above; hex may fill all 32 bits.
    const quint64 limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    for (; i < n; ++i) {
        // isDigit() also accepts digits of other scripts, hence the ASCII bound.
        const int digit = hex ? hexValue(text.at(i))
                              : (text.at(i).isDigit() && text.at(i).unicode() < 128 ? text.at(i).unicode() - u'0' : -1);
        if (digit < 0)
            refuse(text);
        value = value * (hex ? 16 : 10) + quint64(digit);
        if (value > limit)
            refuse(text);
    }

    // Hex digits give the 32 bits of the value; the sign applies afterwards.
    const quint32 bits = quint32(value);
    // "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1; "-2147483648" negates to the same bits, the
    // lowest value.
    return qint32(negative ? 0u - bits : bits);
}
