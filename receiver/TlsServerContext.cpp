#include "receiver/TlsServerContext.h"

#include "link/TlsContextSetup.h"
#include "link/TlsErrorText.h"
#include "link/TlsVerifyErrors.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// Names the sessions that this receiver issues: one issued for another program's context is
// never resumed here.
constexpr unsigned char SessionContext[] = "ipnd-receiver";

} // namespace

std::shared_ptr<const TlsServerContext> TlsServerContext::make(const Setup &setup, QString &problem)
{
    SSL_CTX *context = TlsContextSetup::make(true);
    if (!context) {
        problem = QStringLiteral("--tls-cert: OpenSSL cannot make a TLS context: ") + TlsErrorText::takeQueued();
        return nullptr;
    }
    const bool askClients = !setup.clientAuthorities.isEmpty();
    std::shared_ptr<const TlsServerContext> made(new TlsServerContext(context, askClients));
    if (!TlsContextSetup::present(context, setup.chain, setup.key)) {
        problem = QStringLiteral("--tls-cert: OpenSSL cannot use the certificate and its key: ") + TlsErrorText::takeQueued();
        return nullptr;
    }
    if (askClients) {
        if (!TlsContextSetup::trust(context, setup.clientAuthorities, true)) {
            problem = QStringLiteral("--tls-ca: OpenSSL cannot use the authorities: ") + TlsErrorText::takeQueued();
            return nullptr;
        }
        // A client that presents no certificate is refused once the handshake is over, in
        // words of the receiver's own, as one whose certificate does not hold.
        TlsVerifyErrors::verifyPeers(context, SSL_VERIFY_CLIENT_ONCE);
    }
    SSL_CTX_set_session_id_context(context, SessionContext, sizeof SessionContext - 1);
    // Sessions are resumed from the tickets alone, sealed with the context's own key: a cache of
    // them on the receiver would only grow, and be one more lock that every thread takes.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // One ticket a connection is enough for a sender that resumes its last session.
    SSL_CTX_set_num_tickets(context, 1);
    ERR_clear_error();
    return made;
}

TlsServerContext::TlsServerContext(SSL_CTX *context, bool askClients)
    : m_context(context)
    , m_askClients(askClients)
{
}

TlsServerContext::~TlsServerContext()
{
    SSL_CTX_free(m_context);
}
