#include "link/TlsFiles.h"

#include <QFile>
#include <QSslSocket>

#include <utility>

namespace {

// The file's bytes, or the problem that names the option and the path.
TlsFiles::Loaded<QByteArray> contentOf(const QString &option, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{},
                TlsFiles::Problem{TlsFiles::Problem::Kind::CannotRead,
                                  QStringLiteral("%1: cannot read '%2': %3").arg(option, path, file.errorString())}};
    return {file.readAll(), std::nullopt};
}

} // namespace

namespace TlsFiles {

std::optional<Problem> backendMissing(const QString &option)
{
    if (QSslSocket::supportsSsl())
        return std::nullopt;
    // A backend that is there but cannot do TLS is named; with none at all there is no name.
    const QString backend = QSslSocket::activeBackend();
    return Problem{Problem::Kind::NoBackend,
                   backend.isEmpty() ? QStringLiteral("%1: this system's Qt has no TLS backend").arg(option)
                                     : QStringLiteral("%1: this system's Qt has no TLS backend (%2)").arg(option, backend)};
}

Loaded<QList<QSslCertificate>> certificates(const QString &option, const QString &path)
{
    const Loaded<QByteArray> content = contentOf(option, path);
    if (content.problem)
        return {{}, content.problem};
    QList<QSslCertificate> certificates = QSslCertificate::fromData(content.value, QSsl::Pem);
    if (certificates.isEmpty())
        return {{}, Problem{Problem::Kind::HoldsNone, QStringLiteral("%1: '%2' holds no PEM certificate").arg(option, path)}};
    return {std::move(certificates), std::nullopt};
}

Loaded<QSslKey> privateKey(const QString &option, const QString &path)
{
    const Loaded<QByteArray> content = contentOf(option, path);
    if (content.problem)
        return {{}, content.problem};
    // A PEM key does not say its algorithm to QSslKey, which reads only the one it is told.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(content.value, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return {std::move(key), std::nullopt};
    }
    return {{},
            Problem{Problem::Kind::HoldsNone,
                    QStringLiteral("%1: '%2' holds no PEM private key without a passphrase").arg(option, path)}};
}

} // namespace TlsFiles
