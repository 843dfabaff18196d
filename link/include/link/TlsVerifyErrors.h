#pragma once

#include <QStringList>

#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// The certificate errors of one connection's handshake. The peer's chain is checked as Qt
// checked it: every error noted and the handshake let go on, so that the owner judges the
// certificate once it is over and names the first error, or all of them, in Qt's words.
class TlsVerifyErrors
{
public:
    // Has every connection of context check its peer's certificate and note the errors in the
    // TlsVerifyErrors attached to it. extraFlags: SSL_VERIFY_* besides SSL_VERIFY_PEER.
    static void verifyPeers(SSL_CTX *context, int extraFlags = 0);

    TlsVerifyErrors() = default;
    TlsVerifyErrors(const TlsVerifyErrors &) = delete;
    TlsVerifyErrors &operator=(const TlsVerifyErrors &) = delete;

    // The errors of ssl's handshake are noted here from now on; this outlives ssl.
    void attach(SSL *ssl);
    void clear() { m_errors.clear(); }
    bool isEmpty() const { return m_errors.empty(); }
    // X509_V_ERR_* in the order the check found them.
    const std::vector<int> &codes() const { return m_errors; }
    // Each in Qt's words, in that order.
    QStringList texts() const;

private:
    std::vector<int> m_errors;
};
