#include "link/TlsFiles.h"

#include <QFile>
#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The file's bytes, or the problem that names the option and the path.
TlsFiles::Loaded<QByteArray> contentOf(const QString &option, const QString &path)
{
    // Opened without waiting: a FIFO that no one writes would hold the program before it could
    // say anything. Read as usual after that, so that a pipe's writer is waited for; a FIFO
    // without one reads as empty.
    QFile file;
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    }
    if (!file.isOpen())
        return {{},
                TlsFiles::Problem{
                    TlsFiles::Problem::Kind::CannotRead,
                    QStringLiteral("%1: cannot read '%2': %3")
                        .arg(option, path, descriptor < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString())}};
    // A pipe gives what it holds in pieces; the file is read up to one byte past the bound.
    QByteArray content;
    while (content.size() <= TlsFiles::MaxFileBytes) {
        const QByteArray piece = file.read(TlsFiles::MaxFileBytes + 1 - content.size());
        if (piece.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return {{},
                        TlsFiles::Problem{TlsFiles::Problem::Kind::CannotRead,
                                          QStringLiteral("%1: cannot read '%2': %3").arg(option, path, file.errorString())}};
            break;
        }
        content += piece;
    }
    if (content.size() > TlsFiles::MaxFileBytes)
        return {{},
                TlsFiles::Problem{
                    TlsFiles::Problem::Kind::TooLong,
                    QStringLiteral("%1: '%2' is longer than 1 MiB, more than any PEM file of TLS holds").arg(option, path)}};
    return {std::move(content), std::nullopt};
}

// A passphrase is never asked for: an encrypted key is none.
int noPassphrase(char *, int, int, void *)
{
    return -1;
}

// The PEM private key in bytes as OpenSSL reads it, or none.
Pkey opensslKeyOf(const QByteArray &bytes)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), &BIO_free);
    if (!bio)
        return Pkey(nullptr, &EVP_PKEY_free);
    return Pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr), &EVP_PKEY_free);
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
    // A key that OpenSSL reads and Qt does not is of a type that Qt's keys do not have.
    if (const Pkey key = opensslKeyOf(content.value)) {
        const int type = EVP_PKEY_get_base_id(key.get());
        const char *name = type != NID_undef ? OBJ_nid2sn(type) : nullptr;
        return {{},
                Problem{Problem::Kind::KeyTypeNotSupported,
                        QStringLiteral("%1: '%2' holds a private key of type %3, a type that is not supported: RSA, EC or DSA")
                            .arg(option, path, name ? QString::fromLatin1(name) : QStringLiteral("unknown"))}};
    }
    return {{},
            Problem{Problem::Kind::HoldsNone,
                    QStringLiteral("%1: '%2' holds no PEM private key without a passphrase").arg(option, path)}};
}

std::optional<Problem> keyMismatch(const QString &option, const QString &keyPath, const QSslKey &key,
                                   const QSslCertificate &certificate, const QString &certificatePath)
{
    const QByteArray der = certificate.toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &bytes, long(der.size())), &X509_free);
    const Pkey pkey = opensslKeyOf(key.toPem());
    // ERR_clear_error: a failed check leaves its reason on the thread's queue, where a later
    // handshake would find it.
    const bool matches = x509 && pkey && X509_check_private_key(x509.get(), pkey.get()) == 1;
    ERR_clear_error();
    if (matches)
        return std::nullopt;
    return Problem{
        Problem::Kind::KeyMismatch,
        QStringLiteral("%1: '%2' is not the private key of the certificate in '%3'").arg(option, keyPath, certificatePath)};
}

} // namespace TlsFiles
