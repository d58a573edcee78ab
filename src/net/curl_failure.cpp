/*
 * Turns libcurl's result code, verification result, system error number and message into one text
 * for a failed transfer. curlFailureText asks tlsFailureText first and takes its answer when it is
 * not empty; an empty one means the code is none of the TLS failures handled there, and curl's
 * message is then used, with the system's reason added where it is missing. For a certificate that
 * failed verification, the verification result mostly picks the wording.
 */
#include "net/curl_failure.h"

#include <cstring>

namespace {

// OpenSSL's verification results (X509_V_ERR_*), as libcurl passes them on.
enum VerifyResult : long {
    UnableToGetIssuer = 2,
    NotYetValid = 9,
    Expired = 10,
    SelfSigned = 18,
    SelfSignedInChain = 19,
    UnableToGetIssuerLocally = 20,
    UnableToVerifyLeaf = 21,
    HostnameMismatch = 62,
    IpAddressMismatch = 64,
};

// A message without the prefix comes back whole.
QString reasonOf(const QString &curlMessage)
{
    static const QString prefix = QStringLiteral("SSL certificate problem: ");
    return curlMessage.startsWith(prefix) ? curlMessage.mid(prefix.size()) : curlMessage;
}

} // namespace

QString tlsFailureText(const QString &host, CURLcode code, long verifyResult, const QString &curlMessage)
{
    const QString certificate = QStringLiteral("The certificate of %1").arg(host);
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
        // curl checks the name itself, once OpenSSL found the chain good.
        if (curlMessage.contains(QLatin1String("subject name"))
            || curlMessage.contains(QLatin1String("does not match")))
            return certificate + QStringLiteral(" is for another name");
        switch (verifyResult) {
        case Expired:
            return certificate + QStringLiteral(" has expired");
        case NotYetValid:
            return certificate + QStringLiteral(" is not valid yet");
        case SelfSigned:
        case SelfSignedInChain:
            return certificate + QStringLiteral(" is not trusted: self-signed certificate");
        case UnableToGetIssuer:
        case UnableToGetIssuerLocally:
        case UnableToVerifyLeaf:
            // CURL_CA_BUNDLE, when set, wins: SSL_CERT_FILE would not be read.
            if (!qEnvironmentVariableIsEmpty("CURL_CA_BUNDLE"))
                return certificate
                    + QStringLiteral(" is not trusted: its issuer is not a known authority (the authorities trusted"
                                     " are those of CURL_CA_BUNDLE, which wins over SSL_CERT_FILE)");
            return certificate
                + QStringLiteral(" is not trusted: its issuer is not a known authority (a private one can be"
                                 " named in SSL_CERT_FILE)");
        case HostnameMismatch:
        case IpAddressMismatch:
            return certificate + QStringLiteral(" is for another name");
        // Results without a wording of their own leave the switch and get curl's reason after it.
        default:
            break;
        }
        return certificate + QStringLiteral(" is not trusted: ") + reasonOf(curlMessage);
    case CURLE_SSL_CACERT_BADFILE:
        // Both texts go into one arg call, so a %1 or %2 inside host or curl's message is not
        // replaced again.
        return QStringLiteral("Cannot check the certificate of %1: the trusted certificates could not be read (%2)")
            .arg(host, curlMessage);
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("No secure connection to %1: %2").arg(host, curlMessage);
    default:
        return QString();
    }
}

QString curlFailureText(const QString &host, CURLcode code, long verifyResult, long osError, const QString &curlMessage)
{
    if (QString tls = tlsFailureText(host, code, verifyResult, curlMessage); !tls.isEmpty())
        return tls;
    QString message = curlMessage;
    // 0 means there is no system error to add; strerror would still return a text for it.
    if (osError != 0) {
        const QString system = QString::fromLocal8Bit(std::strerror(int(osError)));
        // With ECONNREFUSED in an English locale, "Failed to connect" becomes "Failed to connect
        // (Connection refused)"; a message that already names the reason stays as it is.
        if (!message.contains(system))
            message += QStringLiteral(" (%1)").arg(system);
    }
    return message;
}
