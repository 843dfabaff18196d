#include "link/TlsDescriptorSocketControl.h"

#include "link/CertificateName.h"
#include "link/TlsClientContext.h"
#include "link/TlsErrorText.h"

#include <QHostAddress>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace {

bool isAddress(const QString &name)
{
    const QString bare = name.startsWith(u'[') && name.endsWith(u']') ? name.mid(1, name.size() - 2) : name;
    const QHostAddress address(bare);
    return address.protocol() == QAbstractSocket::IPv4Protocol || address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

TlsDescriptorSocketControl::TlsDescriptorSocketControl(std::shared_ptr<const TlsClientContext> context, const QString &peerName,
                                                       QObject *parent)
    : DescriptorSocketControl(parent)
    , m_context(std::move(context))
    , m_peerName(peerName)
{
}

TlsDescriptorSocketControl::~TlsDescriptorSocketControl()
{
    Close();
    if (m_session)
        SSL_SESSION_free(m_session);
}

QString TlsDescriptorSocketControl::checkedName() const
{
    return m_peerName.isEmpty() ? RemoteHost().trimmed() : m_peerName;
}

void TlsDescriptorSocketControl::transportConnected()
{
    m_ssl = SSL_new(m_context->context());
    if (!m_ssl || SSL_set_fd(m_ssl, descriptor()) != 1) {
        transportFailed(TlsErrorText::handshakeFailed());
        return;
    }
    SSL_set_connect_state(m_ssl);
    m_verifyErrors.attach(m_ssl);
    // An address is no name to send: SNI names hosts alone.
    const QString name = checkedName();
    if (!isAddress(name)) {
        QByteArray host = QUrl::toAce(name);
        // A name of the DNS root's trailing dot goes without it, as SNI takes no dot at its end.
        if (host.endsWith('.'))
            host.chop(1);
        if (!host.isEmpty())
            // SSL_set_tlsext_host_name, without the C cast of its macro.
            SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char *>(host.constData()));
    }
    if (m_context->resumes()) {
        TlsClientContext::keepSessionsIn(m_ssl, &m_session);
        if (m_session)
            SSL_set_session(m_ssl, m_session);
    }
    m_handshaking = true;
    handshake();
}

void TlsDescriptorSocketControl::handshake()
{
    ERR_clear_error();
    const int result = SSL_connect(m_ssl);
    if (result != 1) {
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ) {
            watchWrite(false);
            watchRead(true);
            return;
        }
        if (error == SSL_ERROR_WANT_WRITE) {
            watchWrite(true);
            return;
        }
        m_handshaking = false;
        // What the TLS library refused is said in its words; an end or a reset of the connection
        // as the receiver's close, as Qt's socket said it.
        const QString reason = error == SSL_ERROR_SSL ? TlsErrorText::handshakeFailed() : TlsErrorText::remoteHostClosed();
        ERR_clear_error();
        transportFailed(reason);
        return;
    }
    m_handshaking = false;
    watchWrite(false);
    if (const QString reason = refusal(); !reason.isEmpty()) {
        // A session whose certificate was refused is not offered again.
        if (m_session) {
            SSL_SESSION_free(m_session);
            m_session = nullptr;
        }
        transportFailed(reason);
        return;
    }
    m_ready = true;
    connectionReady();
}

QString TlsDescriptorSocketControl::refusal() const
{
    if (!m_context->verifies())
        return QString();
    // A name that the certificate does not hold is said before the chain's errors, as Qt said
    // it; then the first error of the chain, as Qt named it.
    if (!CertificateName::holds(SSL_get0_peer_certificate(m_ssl), checkedName()))
        return TlsErrorText::hostNameMismatch();
    if (!m_verifyErrors.isEmpty())
        return TlsErrorText::ofCertificateError(m_verifyErrors.codes().front());
    return QString();
}

bool TlsDescriptorSocketControl::descriptorReadable()
{
    if (!m_handshaking)
        return false;
    handshake();
    return true;
}

bool TlsDescriptorSocketControl::descriptorWritable()
{
    if (!m_handshaking)
        return false;
    handshake();
    return true;
}

qint64 TlsDescriptorSocketControl::transportRead(char *data, qint64 size)
{
    if (!m_ssl)
        return -1;
    // Everything the library has decrypted is taken now: a record it holds leaves nothing on the
    // descriptor to say that it is there.
    qint64 taken = 0;
    while (taken < size) {
        ERR_clear_error();
        const int result = SSL_read(m_ssl, data + taken, int(std::min<qint64>(size - taken, INT_MAX)));
        if (result > 0) {
            taken += result;
            continue;
        }
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            break;
        // What came before the end is taken first; the end is seen with the next read.
        if (taken > 0)
            break;
        return ioFailed(result, "reading");
    }
    return taken;
}

qint64 TlsDescriptorSocketControl::transportWrite(const char *data, qint64 size)
{
    if (!m_ssl)
        return -1;
    ERR_clear_error();
    const int result = SSL_write(m_ssl, data, int(std::min<qint64>(size, INT_MAX)));
    if (result > 0)
        return result;
    const int error = SSL_get_error(m_ssl, result);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ)
        return 0;
    return ioFailed(result, "writing");
}

qint64 TlsDescriptorSocketControl::ioFailed(int result, const char *what)
{
    const int error = SSL_get_error(m_ssl, result);
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0)) {
        ERR_clear_error();
        return -2;
    }
    if (error == SSL_ERROR_SSL) {
        // The receiver's alert, such as a client certificate refused after the handshake (TLS
        // 1.3): the TLS failure it is, not a close. The handler may close the socket, and the
        // connection with it, before this returns.
        transportFailed(QStringLiteral("Error while %1: %2").arg(QLatin1String(what), TlsErrorText::takeQueued()));
        return 0;
    }
    ERR_clear_error();
    return -1; // errno says why
}

void TlsDescriptorSocketControl::transportClosing()
{
    m_handshaking = false;
    if (!m_ssl)
        return;
    // The link closes a connection without TLS's own close, as it did over Qt's sockets; OpenSSL
    // would then take the session for a broken one and never offer it again.
    if (std::exchange(m_ready, false))
        SSL_set_shutdown(m_ssl, SSL_get_shutdown(m_ssl) | SSL_SENT_SHUTDOWN);
    SSL_free(m_ssl);
    m_ssl = nullptr;
}
