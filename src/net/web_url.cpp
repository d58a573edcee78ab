/*
 * Tests by scheme and host whether an address may be fetched, and words byte counts in the largest
 * binary unit that divides them exactly: 1536 is no whole KiB, so it stays "1536 bytes".
 */
#include "net/web_url.h"

#include <QUrl>

bool isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString sizeText(qint64 bytes)
{
    if (bytes >= (1 << 30) && bytes % (1 << 30) == 0)
        return QStringLiteral("%1 GiB").arg(bytes >> 30);
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes >= (1 << 10) && bytes % (1 << 10) == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}
