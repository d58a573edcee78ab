#pragma once

#include <QString>
#include <QTemporaryDir>

// A private certificate authority and server certificates made by the
// openssl tool in a temporary folder, for a TLS server on 127.0.0.1.
class TestCertificates
{
public:
    struct Pair
    {
        QString certificate;
        QString key;
    };

    // False, with the reason in error(), when openssl fails.
    bool make();
    QString error() const { return m_error; }

    QString caFile() const;   // the private CA, PEM
    QString caFolder() const; // the same in a hashed folder, as SSL_CERT_DIR takes it
    // Signed by the CA for 127.0.0.1 and localhost.
    Pair good() const { return pair(QStringLiteral("good")); }
    Pair expired() const { return pair(QStringLiteral("expired")); }
    Pair wrongName() const { return pair(QStringLiteral("wrong-name")); } // for wrong.example only
    Pair selfSigned() const { return pair(QStringLiteral("self-signed")); }

private:
    Pair pair(const QString &name) const;
    bool openssl(const QStringList &arguments);
    bool issue(const QString &name, const QString &altNames, int days);

    QTemporaryDir m_dir;
    QString m_error;
};
