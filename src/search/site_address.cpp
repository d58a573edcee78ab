/*
 * Turns text into a site's scheme and host, along two paths that differ in how they fail. Typed
 * text is checked strictly and throws with a message; an address from an answer yields an empty
 * object when it is unusable.
 */
#include "search/site_address.h"

#include <QUrl>

#include "common/error.h"

SiteAddress::SiteAddress(QString host, QString scheme)
    : m_host(std::move(host))
    , m_scheme(std::move(scheme))
{
}

SiteAddress SiteAddress::fromText(const QString &text)
{
    QString rest = text;
    QString scheme = QStringLiteral("http");
    if (const qsizetype separator = rest.indexOf(QLatin1String("://")); separator >= 0) {
        scheme = rest.left(separator).toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            throw Error(QStringLiteral("\"%1\": only http:// and https:// sites are supported").arg(text));
        rest = rest.mid(separator + 3);
    }
    // Only one slash goes: "h/" becomes "h", while "h//" keeps one and is refused below as a path.
    if (rest.endsWith(u'/'))
        rest.chop(1);

    const QString accepted = QStringLiteral("give HOST[:PORT], http://HOST[:PORT] or https://HOST[:PORT]");
    if (rest.isEmpty())
        throw Error(QStringLiteral("\"%1\" names no host; %2").arg(text, accepted));
    // These characters are refused before QUrl sees them, since it would split "h/a" or "u@h" into
    // parts and still find a valid host.
    for (const QChar c : std::as_const(rest)) {
        if (c == u'/' || c == u'?' || c == u'#')
            throw Error(QStringLiteral("\"%1\" has a path or a query; %2").arg(text, accepted));
        if (c == u'@' || c == u'\\' || c.isSpace() || c.unicode() < 0x20)
            throw Error(QStringLiteral("\"%1\" is not a host; %2").arg(text, accepted));
    }
    // QUrl checks the host and the port the way every address is read later.
    const QUrl url(scheme + QStringLiteral("://") + rest, QUrl::StrictMode);
    // The colon tests stand apart from QUrl's checks, so "h:" with no port number is refused
    // whatever QUrl makes of it.
    if (!url.isValid() || url.host().isEmpty() || rest.endsWith(u':') || rest.startsWith(u':'))
        throw Error(QStringLiteral("\"%1\" is not a host; %2").arg(text, accepted));
    return SiteAddress(rest, scheme);
}

SiteAddress SiteAddress::ofUrl(const QString &url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return SiteAddress();
    // The authority carries the port along, which host() alone would lose.
    return SiteAddress(u.authority(QUrl::FullyEncoded), scheme);
}
