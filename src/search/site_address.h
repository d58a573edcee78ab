#pragma once

#include <QString>

// The wallpaper site: the scheme every address of a run is built with, and
// the host with its port, which also starts the listing's start marker.
class SiteAddress
{
public:
    SiteAddress() = default;
    explicit SiteAddress(QString host, QString scheme = QStringLiteral("http"));

    // "HOST[:PORT]", "http://HOST[:PORT]" or "https://HOST[:PORT]", one
    // trailing "/" ignored; a bare host is http. Throws Error saying what
    // is wrong for a path, a query, another scheme or no host.
    static SiteAddress fromText(const QString &text);
    // The scheme and host of an absolute http or https address; an empty
    // address when it is none.
    static SiteAddress ofUrl(const QString &url);

    QString scheme() const { return m_scheme; }
    QString host() const { return m_host; } // HOST[:PORT]
    bool isEmpty() const { return m_host.isEmpty(); }
    bool isHttps() const { return m_scheme == QLatin1String("https"); }

    QString origin() const { return m_scheme + QStringLiteral("://") + m_host; }
    QString startMarker() const { return m_host + QStringLiteral("/wallpaper/"); }
    QString pageUrl(const QString &wallpaperId) const { return origin() + QStringLiteral("/wallpaper/") + wallpaperId; }

    friend bool operator==(const SiteAddress &, const SiteAddress &) = default;

private:
    QString m_host;
    QString m_scheme = QStringLiteral("http");
};
