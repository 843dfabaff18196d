// Which sockets send each write at once (TCP_NODELAY): the headless links', plain and TLS, once
// the connection is made, so that a receiver's delayed acknowledgement of the first part does not
// hold back the second; the window's socket is left as the system makes it.
#include "support/Certificates.h"

#include "gui/frmIPNDTCPServer.h"
#include "link/DescriptorSocketControl.h"
#include "link/QtTcpSocketControl.h"
#include "link/TlsClientContext.h"
#include "run/LinkSettings.h"
#include "run/RunLinks.h"

#include <QFile>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// -1 when the descriptor cannot be asked.
int noDelayOf(qintptr descriptor)
{
    int value = 0;
    socklen_t size = sizeof value;
    if (descriptor < 0 || ::getsockopt(int(descriptor), IPPROTO_TCP, TCP_NODELAY, &value, &size) != 0)
        return -1;
    return value != 0 ? 1 : 0;
}

// The descriptor of the connection in hand, of whichever control the socket is.
qintptr descriptorOf(const TcpSocketControl &socket)
{
    if (const auto *qt = qobject_cast<const QtTcpSocketControl *>(&socket))
        return qt->socketDescriptor();
    if (const auto *own = qobject_cast<const DescriptorSocketControl *>(&socket))
        return own->socketDescriptor();
    return -1;
}

} // namespace

class tst_LowDelay : public QObject
{
    Q_OBJECT

    std::unique_ptr<Certificates> m_certificates;

private Q_SLOTS:
    void initTestCase()
    {
        m_certificates = std::make_unique<Certificates>();
        QVERIFY2(m_certificates->error().isEmpty(), qPrintable(m_certificates->error()));
    }

    void noDelayOnceConnected_data()
    {
        QTest::addColumn<QString>("socketOf");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("noDelay");
        QTest::newRow("a headless link") << "headless" << false << 1;
        QTest::newRow("a headless link over TLS") << "headless" << true << 1;
        QTest::newRow("the window") << "window" << false << 0;
    }

    void noDelayOnceConnected()
    {
        QFETCH(QString, socketOf);
        QFETCH(bool, tls);
        QFETCH(int, noDelay);
        // Takes the connection and holds it; over TLS, after the handshake.
        QSslServer server;
        if (tls) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificateChain(QSslCertificate::fromData(contentOf(m_certificates->serverCertificate())));
            configuration.setPrivateKey(QSslKey(contentOf(m_certificates->serverKey()), QSsl::Ec));
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            server.setSslConfiguration(configuration);
        }
        QTcpServer plain;
        QTcpServer &listener = tls ? static_cast<QTcpServer &>(server) : plain;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));

        std::unique_ptr<TcpSocketControl> headless;
        std::unique_ptr<frmIPNDTCPServer> window;
        TcpSocketControl *socket = nullptr;
        if (socketOf == QLatin1String("headless")) {
            LinkSettings settings;
            if (tls) {
                TlsClientContext::Setup setup;
                setup.authorities = QSslCertificate::fromData(contentOf(m_certificates->caCertificate()));
                QString problem;
                settings.tls = TlsClientContext::make(setup, problem);
                QVERIFY2(settings.tls, qPrintable(problem));
            }
            headless = RunLinks::defaultSocket(settings);
            socket = headless.get();
        } else {
            window = std::make_unique<frmIPNDTCPServer>();
            socket = window->findChild<QtTcpSocketControl *>(QStringLiteral("wskMessage"));
            QVERIFY(socket);
        }
        QSignalSpy connected(socket, &TcpSocketControl::Connected);
        QSignalSpy failed(socket, &TcpSocketControl::TlsFailed);
        socket->setRemoteHost(QStringLiteral("127.0.0.1"));
        socket->setRemotePort(listener.serverPort());
        socket->Connect();
        QVERIFY2(connected.wait(10000),
                 failed.isEmpty() ? "no connection within 10 s" : qPrintable(failed.first().at(0).toString()));
        QCOMPARE(noDelayOf(descriptorOf(*socket)), noDelay);
        socket->Close();
    }
};

QTEST_MAIN(tst_LowDelay)
#include "tst_lowdelay.moc"
