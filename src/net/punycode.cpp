/*
 * Decodes Punycode and uses that to check the "xn--" labels of a host name. decoded() copies the
 * plain ASCII part, then inserts one code point for each variable-length number that follows.
 * labelsValid() decodes each such label, encodes the result again through QUrl and accepts it only
 * if the same label comes back.
 */
#include "net/punycode.h"

#include <algorithm>

#include <QUrl>

namespace Punycode {

std::optional<std::u32string> decoded(QStringView input)
{
    constexpr quint32 Base = 36, TMin = 1, TMax = 26, Skew = 38, Damp = 700;
    std::u32string output;
    const qsizetype delimiter = input.lastIndexOf(u'-');
    for (qsizetype j = 0; j < std::max<qsizetype>(delimiter, 0); ++j) {
        if (input[j].unicode() >= 0x80)
            return std::nullopt;
        output += char32_t(input[j].unicode());
    }
    auto adapt = [](quint64 delta, quint64 points, bool first) {
        delta = first ? delta / Damp : delta / 2;
        delta += delta / points;
        quint64 k = 0;
        while (delta > ((Base - TMin) * TMax) / 2) {
            delta /= Base - TMin;
            k += Base;
        }
        return k + (Base - TMin + 1) * delta / (delta + Skew);
    };
    quint64 n = 128, i = 0, bias = 72;
    // A hyphen at the very start is not skipped: it is then read as a digit and refused.
    for (qsizetype in = delimiter > 0 ? delimiter + 1 : 0; in < input.size();) {
        const quint64 oldi = i;
        quint64 w = 1;
        for (quint64 k = Base;; k += Base) {
            if (in >= input.size())
                return std::nullopt;
            const char16_t c = input[in++].unicode();
            const quint64 digit = c >= u'a' && c <= u'z' ? c - u'a'
                : c >= u'A' && c <= u'Z'                 ? c - u'A'
                : c >= u'0' && c <= u'9'                 ? c - u'0' + 26
                                                         : Base;
            if (digit >= Base)
                return std::nullopt;
            i += digit * w;
            const quint64 t = k <= bias ? TMin : k >= bias + TMax ? TMax : k - bias;
            // Together with the bound on w below, this keeps the 64-bit arithmetic from wrapping
            // on long input.
            if (i > 0x10FFFF * 64ULL)
                return std::nullopt;
            if (digit < t)
                break;
            w *= Base - t;
            if (w > 0x10FFFF * 64ULL)
                return std::nullopt;
        }
        const quint64 points = output.size() + 1;
        bias = adapt(i - oldi, points, oldi == 0);
        // i holds code point and position in one number. For "bcher-kva" it is 745 with 6 possible
        // places: 745 / 6 = 124 raises n from 128 to 252 (ü), and the remainder 1 puts it after
        // the b, giving "bücher".
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return std::nullopt;
        output.insert(output.begin() + qsizetype(i), char32_t(n));
        // The next insertion is counted from just behind this one.
        ++i;
    }
    return output;
}

bool labelsValid(const QString &ascii)
{
    for (const QStringView label : QStringView(ascii).split(u'.')) {
        if (!label.startsWith(QLatin1String("xn--"), Qt::CaseInsensitive))
            continue;
        const std::optional<std::u32string> points = decoded(label.sliced(4));
        // Plain ASCII needs no encoding: "xn--abc-" decodes to "abc" and is refused.
        if (!points || points->empty()
            || std::all_of(points->begin(), points->end(), [](char32_t c) { return c < 0x80; }))
            return false;
        const QString unicode = QString::fromUcs4(points->data(), qsizetype(points->size()));
        if (QString::fromLatin1(QUrl::toAce(unicode)).compare(label, Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

} // namespace Punycode
