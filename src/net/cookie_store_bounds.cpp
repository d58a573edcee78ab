#include "net/cookie_store_bounds.h"

#include <algorithm>

#include <QHash>

namespace {

struct Cookie
{
    QByteArray line;
    QByteArray site;
    QByteArray key;
    quint64 age = 0;
    bool tooLarge = false;
};

// "domain  subdomains  path  secure  expires  name  value", the domain
// perhaps "#HttpOnly_" and a dot before it.
Cookie parse(const QByteArray &line)
{
    Cookie c;
    c.line = line;
    const QList<QByteArray> fields = line.split('\t');
    QByteArray domain = fields.value(0).toLower();
    if (domain.startsWith("#httponly_"))
        domain = domain.mid(10);
    while (domain.startsWith('.'))
        domain = domain.mid(1);
    c.site = domain;
    c.key = domain + '\t' + fields.value(2) + '\t' + fields.value(5);
    c.tooLarge = fields.value(5).size() + fields.value(6).size() > CookieStoreBounds::MaxCookieBytes;
    return c;
}

} // namespace

QList<QByteArray> CookieStoreBounds::keep(const QList<QByteArray> &lines)
{
    std::vector<Cookie> cookies;
    cookies.reserve(size_t(lines.size()));
    for (const QByteArray &line : lines) {
        Cookie c = parse(line);
        auto seen = m_firstSeen.find(c.key);
        if (seen == m_firstSeen.end())
            seen = m_firstSeen.insert(c.key, m_next++);
        c.age = *seen;
        cookies.push_back(std::move(c));
    }
    // Newest first: what is kept is counted from the newest on.
    std::sort(cookies.begin(), cookies.end(), [](const Cookie &a, const Cookie &b) { return a.age > b.age; });
    QHash<QByteArray, int> perSite;
    std::vector<const Cookie *> kept;
    for (const Cookie &c : cookies) {
        if (c.tooLarge || int(kept.size()) >= Total)
            continue;
        int &count = perSite[c.site];
        if (count >= PerSite)
            continue;
        ++count;
        kept.push_back(&c);
    }
    // Forget what went, so a flood of new names leaves nothing behind.
    if (kept.size() != cookies.size()) {
        QHash<QByteArray, quint64> stillSeen;
        stillSeen.reserve(qsizetype(kept.size()));
        for (const Cookie *c : kept)
            stillSeen.insert(c->key, c->age);
        m_firstSeen = std::move(stillSeen);
    }
    if (kept.size() == cookies.size() && m_firstSeen.size() > qsizetype(cookies.size())) {
        // Cookies the site replaced or that expired leave their ages.
        QHash<QByteArray, quint64> stillSeen;
        for (const Cookie &c : cookies)
            stillSeen.insert(c.key, c.age);
        m_firstSeen = std::move(stillSeen);
    }
    if (kept.size() == cookies.size())
        return lines;
    QList<QByteArray> result;
    result.reserve(qsizetype(kept.size()));
    for (auto c = kept.rbegin(); c != kept.rend(); ++c)
        result.append((*c)->line);
    return result;
}
