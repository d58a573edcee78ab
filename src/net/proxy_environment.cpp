/*
 * Picks the proxy for a URL from environment variables, read anew on each call. proxyFor() tries
 * the scheme's own variable, then the general one, and the exemption list can overrule either.
 */
#include "net/proxy_environment.h"

#include <QByteArray>
#include <QList>

namespace {

QString firstSet(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        // A blank value counts as unset, so the next name is tried.
        QString value = qEnvironmentVariable(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

bool exempt(const QString &host)
{
    const QString list = firstSet({"no_proxy", "NO_PROXY"});
    for (QString entry : list.split(u',', Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        // Leading dots go, so ".example.org" also matches example.org itself; the dot put back for
        // the suffix test keeps badexample.org out.
        while (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (!entry.isEmpty() && (host == entry || host.endsWith(u'.' + entry)))
            return true;
    }
    return false;
}

} // namespace

QString proxyFor(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    QString proxy = scheme == QLatin1String("https") ? firstSet({"https_proxy", "HTTPS_PROXY"})
        : scheme == QLatin1String("http")            ? firstSet({"http_proxy"})
                                                     : QString();
    if (proxy.isEmpty())
        proxy = firstSet({"all_proxy", "ALL_PROXY"});
    if (proxy.isEmpty() || exempt(url.host().toLower()))
        return QString();
    return proxy;
}
