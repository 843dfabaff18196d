#pragma once

#include <QSslCertificate>
#include <QString>

typedef struct x509_st X509;

// Whether a receiver's certificate holds the name it was reached by, by OpenSSL's own rules
// rather than Qt's, which take an address from the common name too and take the common name even
// when the certificate lists its DNS names.
namespace CertificateName {

// An address literal (IPv4 or IPv6) must be one of the certificate's IP entries, as
// X509_check_ip_asc says; a host name one of its DNS entries, wildcards as X509_check_host takes
// them, or its common name when it has no DNS entry.
bool holds(const QSslCertificate &certificate, const QString &name);
bool holds(X509 *certificate, const QString &name);

} // namespace CertificateName
