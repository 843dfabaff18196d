#include "receiver/TlsConnection.h"

#include "link/TlsErrorText.h"
#include "receiver/TlsServerContext.h"

#include <QSocketNotifier>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What one read takes at most; the receiver takes what it needs of it.
constexpr int ReadChunk = 16384;

// The first byte of a TLS record that carries a handshake (a ClientHello).
constexpr char HandshakeRecord = 0x16;

} // namespace

TlsConnection::TlsConnection(int descriptor, const TlsServerContext &context, int handshakeTimeoutMs, QObject *parent)
    : FrameConnection(parent)
    , m_descriptor(descriptor)
    , m_askClients(context.asksForClientCertificates())
    , m_ssl(SSL_new(context.context()))
    , m_readNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Write, this))
    , m_handshakeTimeoutMs(handshakeTimeoutMs)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        m_peer.setAddress(reinterpret_cast<const sockaddr *>(&address));
        if (address.ss_family == AF_INET)
            m_peerPort = ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
        else if (address.ss_family == AF_INET6)
            m_peerPort = ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    }
    if (m_ssl) {
        SSL_set_fd(m_ssl, descriptor);
        m_verifyErrors.attach(m_ssl);
    }
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TlsConnection::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TlsConnection::onWritable);
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("no TLS handshake within %1 ms").arg(m_handshakeTimeoutMs)); });
    m_handshakeTimer.start(handshakeTimeoutMs);
}

TlsConnection::~TlsConnection()
{
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void TlsConnection::onReadable()
{
    switch (m_stage) {
    case Stage::BeforeHandshake: firstByte(); break;
    case Stage::Handshaking: handshake(); break;
    case Stage::Encrypted:
        receive();
        // A write that waited for the peer's bytes (a key update) may go now.
        if (m_stage == Stage::Encrypted && !m_outgoing.isEmpty())
            sendPending();
        break;
    case Stage::Closed: break;
    }
}

void TlsConnection::onWritable()
{
    switch (m_stage) {
    case Stage::Handshaking: handshake(); break;
    case Stage::Encrypted: sendPending(); break;
    case Stage::BeforeHandshake:
    case Stage::Closed: watchWrite(false); break;
    }
}

void TlsConnection::firstByte()
{
    char byte = 0;
    const ssize_t peeked = ::recv(m_descriptor, &byte, 1, MSG_PEEK);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (peeked <= 0) {
        fail(QStringLiteral("closed before the TLS handshake"));
        return;
    }
    // Whatever else comes first is closed without a word, as a TLS server does.
    if (byte != HandshakeRecord) {
        fail(QStringLiteral("not a TLS handshake"));
        return;
    }
    m_stage = Stage::Handshaking;
    handshake();
}

void TlsConnection::handshake()
{
    if (!m_ssl) {
        fail(TlsErrorText::handshakeFailed());
        return;
    }
    ERR_clear_error();
    const int result = SSL_accept(m_ssl);
    if (result != 1) {
        switch (SSL_get_error(m_ssl, result)) {
        case SSL_ERROR_WANT_READ: watchWrite(false); return;
        case SSL_ERROR_WANT_WRITE: watchWrite(true); return;
        case SSL_ERROR_SSL: fail(TlsErrorText::handshakeFailed()); return;
        default: break;
        }
        // The peer closed, or reset, in the middle.
        ERR_clear_error();
        fail(QStringLiteral("closed during the TLS handshake"));
        return;
    }
    watchWrite(false);
    if (const QString reason = refusal(); !reason.isEmpty()) {
        fail(reason);
        return;
    }
    m_handshakeTimer.stop();
    m_stage = Stage::Encrypted;
    m_version = QString::fromLatin1(SSL_get_version(m_ssl));
    m_resumed = SSL_session_reused(m_ssl) == 1;
    Q_EMIT encrypted();
    // The frame may have come with the end of the handshake, and be held by OpenSSL already.
    if (m_stage == Stage::Encrypted)
        receive();
}

QString TlsConnection::refusal() const
{
    if (!m_askClients)
        return QString();
    if (!m_verifyErrors.isEmpty())
        return m_verifyErrors.texts().join(QStringLiteral("; "));
    if (!SSL_get0_peer_certificate(m_ssl))
        return TlsErrorText::noPeerCertificate();
    // A resumed session brings the certificate of the handshake that issued it, and the verdict
    // on it: the ticket goes out before that handshake is judged, so one refused then is
    // refused again, in the words of its chain's last error.
    if (const long verdict = SSL_get_verify_result(m_ssl); verdict != X509_V_OK)
        return TlsErrorText::ofCertificateError(int(verdict));
    return QString();
}

QByteArray TlsConnection::read(qint64 maxSize)
{
    QByteArray taken = m_incoming.left(qsizetype(qMax<qint64>(0, maxSize)));
    m_incoming.remove(0, taken.size());
    return taken;
}

void TlsConnection::receive()
{
    bool came = false;
    for (;;) {
        char buffer[ReadChunk];
        ERR_clear_error();
        const int received = SSL_read(m_ssl, buffer, int(sizeof buffer));
        if (received > 0) {
            m_incoming.append(buffer, received);
            came = true;
            continue;
        }
        const int error = SSL_get_error(m_ssl, received);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            break;
        // The peer's close, its TLS alert or a reset: the connection ends, as it did over
        // QSslSocket, once what came with it is read.
        ERR_clear_error();
        if (came)
            Q_EMIT readyRead();
        if (m_stage == Stage::Encrypted)
            close();
        return;
    }
    if (came)
        Q_EMIT readyRead();
}

void TlsConnection::write(const QByteArray &bytes)
{
    if (m_stage != Stage::Encrypted)
        return;
    m_outgoing += bytes;
    sendPending();
}

void TlsConnection::sendPending()
{
    while (m_stage == Stage::Encrypted && !m_outgoing.isEmpty()) {
        ERR_clear_error();
        const int sent = SSL_write(m_ssl, m_outgoing.constData(), int(m_outgoing.size()));
        if (sent > 0) {
            m_outgoing.remove(0, sent);
            continue;
        }
        const int error = SSL_get_error(m_ssl, sent);
        if (error == SSL_ERROR_WANT_WRITE) {
            watchWrite(true);
            return;
        }
        if (error == SSL_ERROR_WANT_READ)
            return; // the read notifier goes on, and tries again
        ERR_clear_error();
        close(); // the peer is gone
        return;
    }
    if (m_stage != Stage::Encrypted)
        return;
    watchWrite(false);
    if (m_closeWhenSent) {
        // The peer is told that nothing more comes; its answer is not waited for.
        SSL_shutdown(m_ssl);
        ERR_clear_error();
        close();
    }
}

void TlsConnection::disconnectFromHost()
{
    if (m_stage != Stage::Encrypted) {
        abort();
        return;
    }
    m_closeWhenSent = true;
    sendPending();
}

void TlsConnection::abort()
{
    m_outgoing.clear();
    if (m_stage == Stage::Encrypted)
        close();
    else if (m_stage != Stage::Closed)
        fail(QStringLiteral("closed before the TLS handshake"));
}

void TlsConnection::fail(const QString &reason)
{
    if (m_stage == Stage::Closed || m_stage == Stage::Encrypted)
        return;
    m_handshakeTimer.stop();
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_descriptor);
    m_descriptor = -1;
    m_stage = Stage::Closed;
    Q_EMIT handshakeFailed(reason);
}

void TlsConnection::close()
{
    if (m_stage == Stage::Closed)
        return;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_descriptor);
    m_descriptor = -1;
    m_stage = Stage::Closed;
    Q_EMIT disconnected();
}

void TlsConnection::watchWrite(bool on)
{
    if (m_writeNotifier->isEnabled() != on)
        m_writeNotifier->setEnabled(on);
}
