#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

// Bounds on the cookies a session keeps, as browsers bound them: a site
// that sets cookies with every answer cannot grow our memory, or the time
// curl spends on each cookie, without end. RFC 6265 (6.1) asks for at
// least 4096 bytes a cookie, 50 a domain and 3000 in all; Firefox and
// Chrome keep 180 a domain. The oldest go first.
class CookieStoreBounds
{
public:
    static constexpr int PerSite = 180;
    static constexpr int Total = 3000;
    static constexpr qsizetype MaxCookieBytes = 4096; // name and value

    // Given the store's cookies as curl lists them (Netscape lines),
    // returns the ones to keep, oldest first; the same list when every
    // one stays. Remembers when each cookie was first seen.
    QList<QByteArray> keep(const QList<QByteArray> &lines);

private:
    QHash<QByteArray, quint64> m_firstSeen; // per site, path and name
    quint64 m_next = 0;
};
