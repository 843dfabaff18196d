#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

// The one TLS context of a receiver process, shared by its receivers on every thread: made once
// from the certificate, its key and the authorities of client certificates if any. Its session
// tickets are sealed with one key for the process, so that a sender may resume on any thread
// the session that another thread issued; full handshakes are served as before.
class TlsServerContext
{
public:
    struct Setup
    {
        QList<QSslCertificate> chain; // the receiver's certificate first
        QSslKey key;
        // Client certificates are asked for, and taken when one of these signed them; empty:
        // none is asked for.
        QList<QSslCertificate> clientAuthorities;
    };

    // Null when OpenSSL cannot make it, and problem says why.
    static std::shared_ptr<const TlsServerContext> make(const Setup &setup, QString &problem);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext &) = delete;
    TlsServerContext &operator=(const TlsServerContext &) = delete;

    SSL_CTX *context() const { return m_context; }
    bool asksForClientCertificates() const { return m_askClients; }

private:
    TlsServerContext(SSL_CTX *context, bool askClients);

    SSL_CTX *m_context;
    bool m_askClients;
};
