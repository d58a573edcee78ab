/*
 * Builds a set of TLS files by running the openssl command line: a CA, three server certificates
 * signed by it and one signed by itself. make() must succeed before the paths from the accessors
 * can be relied on, since those only compose names inside m_dir. The commands go through
 * openssl(), which keeps the error output of a failed run in m_error.
 */
#include "test_certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

bool TestCertificates::openssl(const QStringList &arguments)
{
    QProcess process;
    // Bare names in the arguments, such as ca.key and good.csr, resolve in this folder.
    process.setWorkingDirectory(m_dir.path());
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when the program could not be started, so a missing openssl
    // takes this path too.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2")
                      .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

TestCertificates::Pair TestCertificates::pair(const QString &name) const
{
    return {m_dir.filePath(name + QStringLiteral(".pem")), m_dir.filePath(name + QStringLiteral(".key"))};
}

QString TestCertificates::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString TestCertificates::caFolder() const
{
    return m_dir.filePath(QStringLiteral("ca-folder"));
}

// A key and a certificate for altNames signed by the CA; days -1 makes
// one that expired the day before it begins.
bool TestCertificates::issue(const QString &name, const QString &altNames, int days)
{
    // The alternative names go in through an extension file because "openssl x509 -req" does not
    // copy extensions from the request by default.
    QFile extensions(m_dir.filePath(name + QStringLiteral(".ext")));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n").arg(altNames).toUtf8())
            < 0)
        return false;
    extensions.close();
    const Pair p = pair(name);
    // The first command makes the key and the request, the second signs that request, so ca.pem
    // and ca.key must exist by now.
    return openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", p.key,
                    "-out", name + ".csr", "-subj", "/CN=" + name})
        && openssl({"x509", "-req", "-in", name + ".csr", "-CA", caFile(), "-CAkey", "ca.key", "-CAcreateserial",
                    "-out", p.certificate, "-days", QString::number(days), "-extfile", extensions.fileName()});
}

bool TestCertificates::make()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const Pair self = selfSigned();
    if (!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  "ca.key", "-out", caFile(), "-days", "30", "-subj", "/CN=Murovia Test CA", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
        || !issue(QStringLiteral("good"), QStringLiteral("IP:127.0.0.1,DNS:localhost"), 30)
        || !issue(QStringLiteral("expired"), QStringLiteral("IP:127.0.0.1,DNS:localhost"), -1)
        || !issue(QStringLiteral("wrong-name"), QStringLiteral("DNS:wrong.example"), 30)
        || !openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     self.key, "-out", self.certificate, "-days", "30", "-subj", "/CN=127.0.0.1", "-addext",
                     "subjectAltName=IP:127.0.0.1,DNS:localhost"}))
        return false;
    // QFile::copy() does not overwrite, so once this has succeeded, another make() on the same
    // object returns false here.
    if (!QDir().mkpath(caFolder()) || !QFile::copy(caFile(), caFolder() + QStringLiteral("/murovia-test-ca.pem")))
        return false;
    // Adds links named after the subject hash, which is how OpenSSL looks up a CA in a folder.
    return openssl({"rehash", caFolder()});
}
