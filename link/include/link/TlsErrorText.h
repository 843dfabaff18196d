#pragma once

#include <QString>

// The words in which a TLS failure is said. The program's TLS was Qt's before it was OpenSSL's
// own, and its users, its tests and its docs know Qt's texts: a certificate that OpenSSL's
// verification refuses is said as QSslError says it, and an error of the TLS library as Qt laid
// it out.
namespace TlsErrorText {

// QSslError's text for the certificate error that OpenSSL's verification gave (X509_V_ERR_*).
QString ofCertificateError(int x509Error);
// QSslError's text for a certificate that does not hold the name it was reached by.
QString hostNameMismatch();
// QSslError's text for a peer that was asked for a certificate and presented none.
QString noPeerCertificate();
// What the TLS library queued on this thread, ", " between, in the order it came; the queue is
// emptied.
QString takeQueued();
// The failure of a handshake that the TLS library refused: "Error during SSL handshake: ...".
QString handshakeFailed();
// The peer closed (or reset) the connection before the handshake was over.
QString remoteHostClosed();

} // namespace TlsErrorText
