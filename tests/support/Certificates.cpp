#include "support/Certificates.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QString Names = QStringLiteral("subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost");

} // namespace

Certificates::Certificates()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no folder for the certificates");
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        m_error = QStringLiteral("openssl is not installed; scripts/install-deps --test installs it");
        return;
    }
    const QString extensions = path("leaf.ext");
    QFile leaf(extensions);
    if (!leaf.open(QIODevice::WriteOnly) || leaf.write((Names + u'\n').toLatin1()) <= 0) {
        m_error = QStringLiteral("cannot write ") + extensions;
        return;
    }
    leaf.close();
    const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The authority, and the stranger that signs itself.
    if (!openssl(
            QStringList{"req", "-x509"} + key
            + QStringList{"-keyout", path("ca.key"), "-out", caCertificate(), "-days", "2", "-subj", "/CN=ipnd test authority"}))
        return;
    if (!openssl(QStringList{"req", "-x509"} + key
                 + QStringList{"-keyout", strangerKey(), "-out", strangerCertificate(), "-days", "2", "-subj", "/CN=localhost",
                               "-addext", Names}))
        return;
    if (!openssl({"genpkey", "-algorithm", "ed25519", "-out", ed25519Key()}))
        return;
    // The server's and the client's, each signed by the authority.
    for (const auto &[name, subject] : {std::pair{"server", "/CN=localhost"}, std::pair{"client", "/CN=ipnd test client"}}) {
        const QString base = QString::fromLatin1(name);
        if (!openssl(QStringList{"req"} + key
                     + QStringList{"-keyout", m_dir.filePath(base + ".key"), "-out", m_dir.filePath(base + ".csr"), "-subj",
                                   QString::fromLatin1(subject)}))
            return;
        if (!openssl({"x509", "-req", "-in", m_dir.filePath(base + ".csr"), "-CA", caCertificate(), "-CAkey", path("ca.key"),
                      "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", m_dir.filePath(base + ".pem")}))
            return;
    }
}

QString Certificates::serverCertificateFor(const QString &subject, const QString &altNames)
{
    const QString base = m_dir.filePath(QStringLiteral("named%1").arg(++m_made));
    QFile extensions(base + QStringLiteral(".ext"));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write(altNames.isEmpty() ? QByteArray("\n") : "subjectAltName=" + altNames.toLatin1() + '\n') <= 0) {
        m_error = QStringLiteral("cannot write ") + extensions.fileName();
        return QString();
    }
    extensions.close();
    if (!openssl({"req", "-new", "-key", serverKey(), "-out", base + ".csr", "-subj", subject})
        || !openssl({"x509", "-req", "-in", base + ".csr", "-CA", caCertificate(), "-CAkey", path("ca.key"), "-CAcreateserial",
                     "-days", "2", "-extfile", extensions.fileName(), "-out", base + ".pem"}))
        return QString();
    return base + QStringLiteral(".pem");
}

bool Certificates::openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2").arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}
