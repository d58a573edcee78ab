/*
 * Reads the certificate locations from the environment; a CURL_CA_BUNDLE that is not empty leaves
 * both SSL variables unread.
 */
#include "net/trust_anchors.h"

#include <QtGlobal>

TrustAnchors TrustAnchors::fromEnvironment()
{
    TrustAnchors anchors;
    anchors.caFile = qgetenv("CURL_CA_BUNDLE");
    if (anchors.caFile.isEmpty()) {
        anchors.caPath = qgetenv("SSL_CERT_DIR");
        anchors.caFile = qgetenv("SSL_CERT_FILE");
    }
    return anchors;
}
