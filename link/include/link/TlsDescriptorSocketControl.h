#pragma once

#include "link/DescriptorSocketControl.h"
#include "link/TlsVerifyErrors.h"

#include <memory>

class TlsClientContext;

typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;

// DescriptorSocketControl that speaks TLS on its descriptor through OpenSSL, with the run's one
// context. The handshake starts once the TCP connection is made and Connected comes when it is
// over and the receiver's certificate is taken: its chain as the context checks it, and the name
// it was reached by as CertificateName says. A refusal is said in Qt's words (TlsErrorText). No
// connection back can come over TLS.
class TlsDescriptorSocketControl : public DescriptorSocketControl
{
    Q_OBJECT

public:
    // peerName: the name the receiver's certificate must hold, sent as SNI when it is a host name;
    // empty: the address connected to.
    TlsDescriptorSocketControl(std::shared_ptr<const TlsClientContext> context, const QString &peerName,
                               QObject *parent = nullptr);
    ~TlsDescriptorSocketControl() override;

    bool CanListenBack() const override { return false; }

protected:
    void transportConnected() override;
    qint64 transportRead(char *data, qint64 size) override;
    qint64 transportWrite(const char *data, qint64 size) override;
    void transportClosing() override;
    bool descriptorReadable() override;
    bool descriptorWritable() override;

private:
    void handshake();
    // Why the receiver's certificate is not taken; empty when it is.
    QString refusal() const;
    // What a failed read or write says: -2 for the peer's orderly end, else -1 with the reason.
    qint64 ioFailed(int result, const char *what);
    QString checkedName() const;

    std::shared_ptr<const TlsClientContext> m_context;
    QString m_peerName;
    SSL *m_ssl = nullptr;
    bool m_handshaking = false;
    bool m_ready = false; // the handshake is over and the receiver's certificate taken
    TlsVerifyErrors m_verifyErrors;
    SSL_SESSION *m_session = nullptr; // the last handshake's, offered by the next with --tls-resume
};
