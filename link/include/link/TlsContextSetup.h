#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>

typedef struct ssl_ctx_st SSL_CTX;

// What the sender's and the receiver's TLS contexts are made of alike, from the files that
// TlsFiles read: OpenSSL's context takes certificates and keys of its own kind.
namespace TlsContextSetup {

// A context for clients or for servers that speaks TLS 1.2 and 1.3, as Qt did by default; null
// when OpenSSL cannot make one, and TlsErrorText::takeQueued() says why.
SSL_CTX *make(bool server);
// The context presents chain (its first the certificate of key) in every handshake.
bool present(SSL_CTX *context, const QList<QSslCertificate> &chain, const QSslKey &key);
// The context trusts these authorities alone; a server also names them to its clients as those
// whose certificates it takes.
bool trust(SSL_CTX *context, const QList<QSslCertificate> &authorities, bool server);

} // namespace TlsContextSetup
