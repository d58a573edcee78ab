/*
 * Makes foreign text fit to show in two passes: shownText() first removes user information from
 * addresses, then turns control characters into visible escapes. Text that needs no change is
 * returned as it came.
 */
#include "common/shown_text.h"

#include <QRegularExpression>

namespace {

bool isControl(char16_t c)
{
    return (c < 0x20 && c != u'\n') || (c >= 0x7f && c <= 0x9f);
}

} // namespace

QString withControlsEscaped(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); }))
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar c : text) {
        // At least two hex digits, padded with zero: ESC becomes \x1b, a tab \x09.
        if (isControl(c.unicode()))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString withoutUserInfo(const QString &text)
{
    if (!text.contains(QLatin1String("://")) || !text.contains(u'@'))
        return text;
    // The authority ends at the first "/", "?" or "#"; an "@" in it ends
    // the user information.
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s'\"<>]*@"));
    return QString(text).replace(userInfo, QStringLiteral("\\1"));
}

QString shownText(const QString &text)
{
    return withControlsEscaped(withoutUserInfo(text));
}
