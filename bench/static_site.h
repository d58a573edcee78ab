#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "nginx_server.h"
#include "search/site_address.h"

class TestCertificates;

// The demo site written out as files and served by nginx on a free port
// of 127.0.0.1: one listing answer for every /random/ address, the pages
// and the images, wallpapers numbered from FirstId.
struct StaticSite
{
    static constexpr int FirstId = 1000;

    // Over TLS (with HTTP/2, as nginx offers it) when certificates are
    // given. The pages name 127.0.0.1:namedPort, a relay in front, or
    // nginx's own port when it is 0. Exits the benchmark with code 2 when
    // the site cannot be had.
    void start(int wallpapers, qint64 imageBytes, const TestCertificates *tls = nullptr, quint16 namedPort = 0);
    // What a run of n pictures asks for, in its order.
    QStringList requests(int n) const;

    QTemporaryDir root;
    NginxServer server;
    quint16 port = 0;    // nginx's
    SiteAddress address; // the one the pages name
};

int savedWallpapers(const QString &folder);

// Our program as a script runs it: n pictures of site into folder.
QStringList ourCommand(const SiteAddress &site, int n, const QString &folder);
