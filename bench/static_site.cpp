/*
 * Builds the static demo site, serves it with nginx and lists the addresses and the command that
 * benchmarks run against it. start must come before requests, which builds its list from the
 * address set there.
 */
#include "static_site.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QDir>

#include "bench_support.h"
#include "free_port.h"
#include "search/search_settings.h"
#include "test_certificates.h"

void StaticSite::start(int wallpapers, qint64 imageBytes, const TestCertificates *tls, quint16 namedPort)
{
    // The port is picked before the site is written, because the pages contain the full address.
    // With a namedPort they name that port, while nginx still listens on its own.
    port = freeLoopbackPort();
    address = SiteAddress(QStringLiteral("127.0.0.1:%1").arg(namedPort ? namedPort : port),
                          tls ? QStringLiteral("https") : QStringLiteral("http"));
    timedRun(QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/demo-site/murovia-demo-site"),
             {QStringLiteral("--write-static"), root.path(), QStringLiteral("--static-host"), address.origin(),
              QStringLiteral("--wallpapers"), QString::number(wallpapers), QStringLiteral("--image-bytes"),
              QString::number(imageBytes)},
             QStringLiteral("writing the static site"));
    NginxSite site;
    site.port = port;
    site.root = root.path();
    if (tls) {
        site.certificate = tls->good().certificate;
        site.key = tls->good().key;
        site.http2 = true;
    }
    if (port == 0 || !server.start({site}, false)) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        std::exit(2);
    }
}

QStringList StaticSite::requests(int n) const
{
    QStringList urls {BuildSearchUrl(TSearchSettings(), address)};
    // Each page is followed by its image: n = 2 gives the search, page 1000, image 1000, page
    // 1001, image 1001, so 1 + 2n addresses.
    for (int id = FirstId; id < FirstId + n; ++id) {
        urls.append(address.pageUrl(QString::number(id)));
        urls.append(QStringLiteral("%1/images/wallpaper-%2.png").arg(address.origin()).arg(id));
    }
    return urls;
}

int savedWallpapers(const QString &folder)
{
    // Counts by name, directly in the folder; one that does not exist gives 0.
    return int(QDir(folder).entryList({QStringLiteral("wallpaper-*.png")}, QDir::Files).size());
}

QStringList ourCommand(const SiteAddress &site, int n, const QString &folder)
{
    return {QStringLiteral(MUROVIA_PROGRAM_PATH),
            QStringLiteral("-q"),
            QStringLiteral("-n"),
            QString::number(n),
            QStringLiteral("-d"),
            folder,
            QStringLiteral("--site-host"),
            site.origin()};
}
