#include "link/TlsClientContext.h"

#include "link/TlsContextSetup.h"
#include "link/TlsErrorText.h"
#include "link/TlsVerifyErrors.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

int sessionSlotIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A TLS 1.3 receiver issues its sessions after the handshake, with the first bytes read; a TLS
// 1.2 one at its end. Either way the session comes here.
int keepSession(SSL *ssl, SSL_SESSION *session)
{
    auto **slot = static_cast<SSL_SESSION **>(SSL_get_ex_data(ssl, sessionSlotIndex()));
    if (!slot)
        return 0;
    if (*slot)
        SSL_SESSION_free(*slot);
    *slot = session;
    return 1; // the session is the slot's now
}

} // namespace

std::shared_ptr<const TlsClientContext> TlsClientContext::make(const Setup &setup, QString &problem)
{
    SSL_CTX *context = TlsContextSetup::make(false);
    if (!context) {
        problem = QStringLiteral("--tls: OpenSSL cannot make a TLS context: ") + TlsErrorText::takeQueued();
        return nullptr;
    }
    std::shared_ptr<const TlsClientContext> made(new TlsClientContext(context, setup.verify, setup.resume));
    if (setup.verify) {
        const bool trusted = setup.authorities.isEmpty() ? SSL_CTX_set_default_verify_paths(context) == 1
                                                         : TlsContextSetup::trust(context, setup.authorities, false);
        if (!trusted) {
            problem = QStringLiteral("--tls-ca: OpenSSL cannot use the authorities: ") + TlsErrorText::takeQueued();
            return nullptr;
        }
        TlsVerifyErrors::verifyPeers(context);
    } else {
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    }
    if (!setup.chain.isEmpty() && !TlsContextSetup::present(context, setup.chain, setup.key)) {
        problem = QStringLiteral("--tls-cert: OpenSSL cannot use the certificate and its key: ") + TlsErrorText::takeQueued();
        return nullptr;
    }
    if (setup.resume) {
        sessionSlotIndex();
        // The sessions are kept by the links, each its own, not in the context's cache.
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(context, keepSession);
    } else {
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
        // Every handshake is a full one, so no receiver need issue a session that is never used.
        SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    }
    ERR_clear_error();
    return made;
}

TlsClientContext::TlsClientContext(SSL_CTX *context, bool verify, bool resume)
    : m_context(context)
    , m_verify(verify)
    , m_resume(resume)
{
}

TlsClientContext::~TlsClientContext()
{
    SSL_CTX_free(m_context);
}

void TlsClientContext::keepSessionsIn(SSL *ssl, SSL_SESSION **slot)
{
    SSL_set_ex_data(ssl, sessionSlotIndex(), slot);
}
