#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

// The one TLS context of a sender's run, made once from the run's TLS files and options and
// shared by every link on every thread: OpenSSL's context may be used from many threads at once
// once it is set up, and one context for a run spares each handshake the context's making and
// the global locks that making one takes.
class TlsClientContext
{
public:
    struct Setup
    {
        QList<QSslCertificate> authorities; // the ones trusted; empty: the system's
        bool verify = true; // false: the receiver's certificate is not checked
        QList<QSslCertificate> chain; // a client certificate and its chain, presented if asked
        QSslKey key; // the first certificate's
        // Each link offers the session of its last handshake, for the receiver to resume.
        bool resume = false;
    };

    // Null when OpenSSL cannot make it, and problem says why.
    static std::shared_ptr<const TlsClientContext> make(const Setup &setup, QString &problem);
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext &) = delete;
    TlsClientContext &operator=(const TlsClientContext &) = delete;

    SSL_CTX *context() const { return m_context; }
    bool verifies() const { return m_verify; }
    bool resumes() const { return m_resume; }
    // Every session that ssl's receiver issues from now on goes to *slot, whose last one is
    // freed: the session of a link's last handshake, which its next offers. A null slot stops it.
    static void keepSessionsIn(SSL *ssl, SSL_SESSION **slot);

private:
    TlsClientContext(SSL_CTX *context, bool verify, bool resume);

    SSL_CTX *m_context;
    bool m_verify;
    bool m_resume;
};
