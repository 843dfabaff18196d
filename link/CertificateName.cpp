#include "link/CertificateName.h"

#include <QHostAddress>
#include <QUrl>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace CertificateName {

bool holds(const QSslCertificate &certificate, const QString &name)
{
    const QByteArray der = certificate.toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &bytes, long(der.size())), &X509_free);
    return holds(x509.get(), name);
}

bool holds(X509 *certificate, const QString &name)
{
    if (!certificate)
        return false;
    const QString trimmed = name.trimmed();
    // An IPv6 address may come in brackets, as it is written in a URL.
    const QString bare = trimmed.startsWith(u'[') && trimmed.endsWith(u']') ? trimmed.mid(1, trimmed.size() - 2) : trimmed;
    const QHostAddress address(bare);
    if (address.protocol() == QAbstractSocket::IPv4Protocol || address.protocol() == QAbstractSocket::IPv6Protocol)
        return X509_check_ip_asc(certificate, address.toString().toLatin1().constData(), 0) == 1;
    const QByteArray host = QUrl::toAce(bare);
    return !host.isEmpty() && X509_check_host(certificate, host.constData(), size_t(host.size()), 0, nullptr) == 1;
}

} // namespace CertificateName
