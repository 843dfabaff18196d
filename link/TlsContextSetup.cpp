#include "link/TlsContextSetup.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace {

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Certificate x509Of(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    return Certificate(d2i_X509(nullptr, &bytes, long(der.size())), &X509_free);
}

} // namespace

namespace TlsContextSetup {

SSL_CTX *make(bool server)
{
    SSL_CTX *context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!context)
        return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A write may be handed again from another place in memory, as a QByteArray that grew moves.
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A peer that closes the TCP connection without TLS's own close ends it as one that sends
    // it, as it did over Qt's sockets: many receivers close so after their reply.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    return context;
}

bool present(SSL_CTX *context, const QList<QSslCertificate> &chain, const QSslKey &key)
{
    if (chain.isEmpty())
        return false;
    const Certificate leaf = x509Of(chain.constFirst());
    if (!leaf || SSL_CTX_use_certificate(context, leaf.get()) != 1)
        return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        // The context takes the certificate for its own when it is added.
        Certificate link = x509Of(chain.at(i));
        if (!link || SSL_CTX_add1_chain_cert(context, link.get()) != 1)
            return false;
    }
    const QByteArray pem = key.toPem();
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    return pkey && SSL_CTX_use_PrivateKey(context, pkey.get()) == 1 && SSL_CTX_check_private_key(context) == 1;
}

bool trust(SSL_CTX *context, const QList<QSslCertificate> &authorities, bool server)
{
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    for (const QSslCertificate &authority : authorities) {
        const Certificate x509 = x509Of(authority);
        if (!x509 || X509_STORE_add_cert(store, x509.get()) != 1)
            return false;
        if (server && SSL_CTX_add_client_CA(context, x509.get()) != 1)
            return false;
    }
    return true;
}

} // namespace TlsContextSetup
