#include "net/curl_debug.h"

#include <QRegularExpression>

#include "common/shown_text.h"
#include "net/net_log.h"

namespace {

// "a=1; b=2" as "a=…; b=…".
QString cookieNames(const QString &pairs)
{
    QStringList names;
    for (const QString &pair : pairs.split(u';', Qt::SkipEmptyParts)) {
        const QString name = pair.section(u'=', 0, 0).trimmed();
        if (!name.isEmpty())
            names.append(name + QStringLiteral("=…"));
    }
    return names.join(QStringLiteral("; "));
}

QString header(const QString &line)
{
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0)
        return line;
    const QString name = line.left(colon).trimmed().toLower();
    if (name == QLatin1String("cookie"))
        return line.left(colon + 1) + u' ' + cookieNames(line.mid(colon + 1));
    if (name == QLatin1String("set-cookie"))
        return line.left(colon + 1) + u' ' + cookieNames(line.mid(colon + 1).section(u';', 0, 0));
    if (name == QLatin1String("authorization") || name == QLatin1String("proxy-authorization"))
        return line.left(colon + 1) + QStringLiteral(" …");
    return line;
}

} // namespace

QString loggableCurlLine(curl_infotype type, const QByteArray &line)
{
    // Where curl names a URL, a proxy's or a site's, it may carry a
    // password; and a site's headers may carry control characters.
    const QString text = shownText(QString::fromLatin1(line).trimmed());
    switch (type) {
    case CURLINFO_TEXT: {
        // "Added cookie visitor="7" for domain ...", and the like.
        static const QRegularExpression cookie(QStringLiteral("(cookie\\s+[^\\s=]+=)\"[^\"]*\""),
                                               QRegularExpression::CaseInsensitiveOption);
        // "Server auth using Basic with user 'name'": the name is a secret's half.
        static const QRegularExpression user(QStringLiteral("(with user )'[^']*'"));
        return QStringLiteral("* ")
            + QString(text).replace(cookie, QStringLiteral("\\1\"…\"")).replace(user, QStringLiteral("\\1'…'"));
    }
    case CURLINFO_HEADER_IN:
        return QStringLiteral("< ") + header(text);
    case CURLINFO_HEADER_OUT:
        return QStringLiteral("> ") + header(text);
    default:
        return QString();
    }
}

int curlDebugToLog(CURL *, curl_infotype type, char *data, size_t size, void *)
{
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    const QByteArray bytes(data, qsizetype(size));
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        qCDebug(lcCurl).noquote() << loggableCurlLine(type, line);
    }
    return 0;
}
