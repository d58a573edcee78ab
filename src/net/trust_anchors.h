#pragma once

#include <QByteArray>

// The certificates a TLS peer is checked against, as curl's own tool reads
// them from the environment: CURL_CA_BUNDLE names a bundle file; without
// it SSL_CERT_DIR names a folder and SSL_CERT_FILE a bundle. Empty: the
// system's store.
struct TrustAnchors
{
    QByteArray caFile;
    QByteArray caPath;

    static TrustAnchors fromEnvironment();
};
