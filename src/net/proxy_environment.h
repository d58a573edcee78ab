#pragma once

#include <QString>
#include <QUrl>

// The proxy a request to url goes through, as curl reads the environment:
// http_proxy for http (lower case only, as curl does), https_proxy or
// HTTPS_PROXY for https, else all_proxy or ALL_PROXY, unless no_proxy or
// NO_PROXY names the host. Empty when none.
QString proxyFor(const QUrl &url);
