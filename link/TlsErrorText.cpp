#include "link/TlsErrorText.h"

#include <QSslError>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace {

// OpenSSL's verification errors as Qt's own TLS backend names them.
QSslError::SslError qtErrorOf(int x509Error)
{
    switch (x509Error) {
    case X509_V_OK: return QSslError::NoError;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT: return QSslError::UnableToGetIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE: return QSslError::UnableToDecryptCertificateSignature;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: return QSslError::UnableToDecodeIssuerPublicKey;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return QSslError::CertificateSignatureFailed;
    case X509_V_ERR_CERT_NOT_YET_VALID: return QSslError::CertificateNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED: return QSslError::CertificateExpired;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD: return QSslError::InvalidNotBeforeField;
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return QSslError::InvalidNotAfterField;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return QSslError::SelfSignedCertificate;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return QSslError::SelfSignedCertificateInChain;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: return QSslError::UnableToGetLocalIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return QSslError::UnableToVerifyFirstCertificate;
    case X509_V_ERR_CERT_REVOKED: return QSslError::CertificateRevoked;
    case X509_V_ERR_INVALID_CA: return QSslError::InvalidCaCertificate;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return QSslError::PathLengthExceeded;
    case X509_V_ERR_INVALID_PURPOSE: return QSslError::InvalidPurpose;
    case X509_V_ERR_CERT_UNTRUSTED: return QSslError::CertificateUntrusted;
    case X509_V_ERR_CERT_REJECTED: return QSslError::CertificateRejected;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return QSslError::HostNameMismatch;
    default: break;
    }
    return QSslError::UnspecifiedError;
}

} // namespace

namespace TlsErrorText {

QString ofCertificateError(int x509Error)
{
    return QSslError(qtErrorOf(x509Error)).errorString();
}

QString hostNameMismatch()
{
    return QSslError(QSslError::HostNameMismatch).errorString();
}

QString noPeerCertificate()
{
    return QSslError(QSslError::NoPeerCertificate).errorString();
}

QString takeQueued()
{
    QString text;
    // OpenSSL's own pages name both 120 and 256 bytes as enough.
    char buffer[256] = {};
    while (const unsigned long error = ERR_get_error()) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        ERR_error_string_n(error, buffer, sizeof buffer);
        text += QString::fromLatin1(buffer);
    }
    return text;
}

QString handshakeFailed()
{
    return QStringLiteral("Error during SSL handshake: ") + takeQueued();
}

QString remoteHostClosed()
{
    return QStringLiteral("The remote host closed the connection");
}

} // namespace TlsErrorText
