// ipnd-receiver serving TLS, run as a process, with certificates made for the run and clients in
// the test that trust the test's authority alone: verdicts with the TLS version, client
// certificates, failed handshakes with a verdict of their own that --exit-after does not count,
// the handshake's place among --max-connections and its time-out, and files it cannot use.
#include "support/Certificates.h"
#include "support/Processes.h"
#include "testframes/TestFrames.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Programs;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a TLS client got for its frame: the reply, read until the receiver closed.
struct Exchange
{
    quint16 localPort = 0; // which the verdict names as the peer's
    QByteArray reply;
    bool closed = false; // by the receiver, within the time
};

// A client with the test's authority as its only one, and the certificate given if any.
Exchange sendOverTls(const Certificates &certificates, const QString &host, const QString &port, const QString &certificate,
                     const QString &key, QSsl::SslProtocol protocol = QSsl::SecureProtocols)
{
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromData(contentOf(certificates.caCertificate())));
    configuration.setProtocol(protocol);
    if (!certificate.isEmpty()) {
        configuration.setLocalCertificate(QSslCertificate(contentOf(certificate)));
        configuration.setPrivateKey(QSslKey(contentOf(key), QSsl::Ec));
    }
    socket.setSslConfiguration(configuration);
    Exchange exchange;
    socket.connectToHostEncrypted(host, port.toUShort());
    if (!socket.waitForConnected(5000)) {
        qWarning("no connection to %s port %s", qPrintable(host), qPrintable(port));
        return exchange;
    }
    exchange.localPort = socket.localPort();
    // A refused client certificate may be told only after the client's side of the handshake.
    if (socket.waitForEncrypted(10000))
        socket.write(TestFrames::Standard().toLatin1());
    QElapsedTimer waited;
    waited.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && waited.elapsed() < 10000) {
        socket.waitForReadyRead(int(10000 - waited.elapsed()));
        exchange.reply += socket.readAll();
    }
    exchange.reply += socket.readAll();
    exchange.closed = socket.state() == QAbstractSocket::UnconnectedState;
    return exchange;
}

bool hasIpv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

const QString acceptedLine = QStringLiteral("accepted code=089 length=304 bytes=311 fields=53 peer=127.0.0.1 peer_port=%1");

} // namespace

class tst_ReceiverTls : public QObject
{
    Q_OBJECT

    std::unique_ptr<Certificates> m_certificates;

    QStringList tls() const
    {
        return {"--tls-cert", m_certificates->serverCertificate(), "--tls-key", m_certificates->serverKey()};
    }
    QStringList askForClients() const { return {"--tls-ca", m_certificates->caCertificate()}; }

private Q_SLOTS:
    void initTestCase()
    {
        m_certificates = std::make_unique<Certificates>();
        QVERIFY2(m_certificates->error().isEmpty(), qPrintable(m_certificates->error()));
        QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend here");
    }

    // A TLS sender gets its answer, and the verdict says the version the handshake agreed on.
    void tlsSenderGetsItsAnswer_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("clientCertificate");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("verdict"); // %1 for the sender's port
        const QString line13 = acceptedLine + QStringLiteral(" tls=TLSv1.3");
        QTest::newRow("TLS 1.3") << "127.0.0.1" << QStringList() << false << int(QSsl::TlsV1_3) << line13;
        QTest::newRow("TLS 1.2") << "127.0.0.1" << QStringList() << false << int(QSsl::TlsV1_2)
                                 << acceptedLine + QStringLiteral(" tls=TLSv1.2");
        QTest::newRow("client certificate asked and given")
            << "127.0.0.1" << askForClients() << true << int(QSsl::TlsV1_3) << line13;
        QTest::newRow("on threads") << "127.0.0.1" << QStringList{"--threads", "3"} << false << int(QSsl::TlsV1_3) << line13;
        QTest::newRow("JSON lines") << "127.0.0.1" << QStringList{"--jsonl"} << false << int(QSsl::TlsV1_3)
                                    << "{\"bytes\":311,\"code\":\"089\",\"fields\":53,\"length\":304,\"peer\":\"127.0.0.1\","
                                       "\"peer_port\":%1,\"reason\":\"\",\"tls\":\"TLSv1.3\",\"verdict\":\"accepted\"}";
        QTest::newRow("IPv6 loopback") << "::1" << QStringList() << false << int(QSsl::TlsV1_3)
                                       << "accepted code=089 length=304 bytes=311 fields=53 peer=::1 peer_port=%1 tls=TLSv1.3";
    }

    void tlsSenderGetsItsAnswer()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, options);
        QFETCH(bool, clientCertificate);
        QFETCH(int, protocol);
        QFETCH(QString, verdict);
        const bool v6 = host.contains(u':');
        if (v6 && !hasIpv6Loopback())
            QSKIP("this machine has no IPv6 loopback");
        const QString listen = v6 ? u'[' + host + u']' : host;
        ReceiverProcess receiver(tls() + options + QStringList{"--exit-after", "1"}, {"--listen", listen + ":0"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const Exchange exchange = sendOverTls(*m_certificates, host, receiver.port(),
                                              clientCertificate ? m_certificates->clientCertificate() : QString(),
                                              m_certificates->clientKey(), QSsl::SslProtocol(protocol));
        QCOMPARE(exchange.reply, QByteArray("ACK"));
        QVERIFY2(receiver.waitForExit(10000), "the receiver did not stop after its one frame");
        QCOMPARE(receiver.process().exitCode(), 0);
        QCOMPARE(receiver.verdicts(), QStringList{verdict.arg(exchange.localPort)});
        QCOMPARE(receiver.errorOutput(),
                 QStringLiteral("ipnd-receiver: listening on %1:%2\n"
                                "ipnd-receiver: Summary: frames 1, accepted 1, rejected 0, empty connections 0, tls failed 0\n")
                     .arg(listen, receiver.port()));
    }

    // A handshake that fails has a verdict of its own, is no frame towards --exit-after and is
    // counted in the summary; the receiver then serves the next sender as any other.
    void failedHandshakeHasAVerdictOfItsOwn_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("client"); // tls, plain (sends the frame) or close (sends nothing)
        QTest::addColumn<QString>("certificate"); // a TLS client's
        QTest::addColumn<QString>("verdict"); // %1 for the sender's port
        QTest::addColumn<QString>("accepted"); // the next sender's verdict, PORT for its port
        const QString text = acceptedLine.arg(QStringLiteral("PORT")) + QStringLiteral(" tls=TLSv1.3");
        const QString failed = QStringLiteral("tls-failed peer=127.0.0.1 peer_port=%1 reason=\"%2\"");
        QTest::newRow("no client certificate")
            << askForClients() << "tls" << QString() << failed.arg("%1", "The peer did not present any certificate") << text;
        QTest::newRow("a stranger's client certificate")
            << askForClients() << "tls" << m_certificates->strangerCertificate()
            << failed.arg("%1", "The certificate is self-signed, and untrusted") << text;
        QTest::newRow("plain TCP") << QStringList() << "plain" << QString() << failed.arg("%1", "not a TLS handshake") << text;
        QTest::newRow("closed before the handshake")
            << QStringList() << "close" << QString() << failed.arg("%1", "closed before the TLS handshake") << text;
        QTest::newRow("plain TCP, JSON lines")
            << QStringList{"--jsonl"} << "plain" << QString()
            << "{\"peer\":\"127.0.0.1\",\"peer_port\":%1,\"reason\":\"not a TLS handshake\",\"verdict\":\"tls-failed\"}"
            << "{\"bytes\":311,\"code\":\"089\",\"fields\":53,\"length\":304,\"peer\":\"127.0.0.1\",\"peer_port\":PORT,"
               "\"reason\":\"\",\"tls\":\"TLSv1.3\",\"verdict\":\"accepted\"}";
    }

    void failedHandshakeHasAVerdictOfItsOwn()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, client);
        QFETCH(QString, certificate);
        QFETCH(QString, verdict);
        QFETCH(QString, accepted);
        ReceiverProcess receiver(tls() + options + QStringList{"--exit-after", "1"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        quint16 port = 0;
        if (client == QLatin1String("tls")) {
            const QString key = certificate == m_certificates->strangerCertificate() ? m_certificates->strangerKey() : QString();
            const Exchange exchange =
                sendOverTls(*m_certificates, QStringLiteral("127.0.0.1"), receiver.port(), certificate, key);
            QVERIFY2(exchange.closed, "the receiver did not close the connection");
            QCOMPARE(exchange.reply, QByteArray());
            port = exchange.localPort;
        } else {
            QTcpSocket sender;
            sender.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
            QVERIFY2(sender.waitForConnected(5000), "no connection to the receiver");
            port = sender.localPort();
            if (client == QLatin1String("plain")) {
                sender.write(TestFrames::Standard().toLatin1());
                QTRY_COMPARE_WITH_TIMEOUT(sender.state(), QAbstractSocket::UnconnectedState, 10000);
                QCOMPARE(sender.readAll(), QByteArray());
            } else {
                sender.disconnectFromHost();
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(receiver.verdicts(), QStringList{verdict.arg(port)}, 10000);

        const QString clientCertificate = options.contains("--tls-ca") ? m_certificates->clientCertificate() : QString();
        const Exchange next = sendOverTls(*m_certificates, QStringLiteral("127.0.0.1"), receiver.port(), clientCertificate,
                                          m_certificates->clientKey());
        QCOMPARE(next.reply, QByteArray("ACK"));
        QVERIFY2(receiver.waitForExit(10000), "the receiver did not stop after its one frame");
        QCOMPARE(receiver.process().exitCode(), 0);
        QCOMPARE(anyPeerPort(receiver.verdicts()), QStringList({anyPeerPort({verdict.arg(port)}).first(), accepted}));
        QVERIFY2(receiver.errorOutput().endsWith(QStringLiteral(
                     "ipnd-receiver: Summary: frames 1, accepted 1, rejected 0, empty connections 0, tls failed 1\n")),
                 qPrintable(receiver.errorOutput()));
    }

    // A sender refused for its certificate is given a session ticket before the refusal; when it
    // offers that session again (send --tls-resume), it is refused again, not taken without a
    // certificate.
    void refusedClientIsRefusedWhenItResumes_data()
    {
        QTest::addColumn<QStringList>("certificate");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no client certificate") << QStringList() << "The peer did not present any certificate";
        QTest::newRow("a stranger's client certificate")
            << QStringList{"--tls-cert", m_certificates->strangerCertificate(), "--tls-key", m_certificates->strangerKey()}
            << "The certificate is self-signed, and untrusted";
    }

    void refusedClientIsRefusedWhenItResumes()
    {
        QFETCH(QStringList, certificate);
        QFETCH(QString, reason);
        ReceiverProcess receiver(tls() + askForClients());
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const Run result = testgen(sendArguments(QStringLiteral("standard"), receiver.port())
                                   + QStringList{"--tls", "--tls-ca", m_certificates->caCertificate(), "--tls-resume", "--count",
                                                 "3", "--reply-timeout", "5"}
                                   + certificate);
        QCOMPARE(result.status, 1);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.verdicts().size(), 3, 10000);
        const QString refused = QStringLiteral("tls-failed peer=127.0.0.1 peer_port=PORT reason=\"%1\"").arg(reason);
        QCOMPARE(anyPeerPort(receiver.verdicts()), QStringList(3, refused));
        QVERIFY2(result.out.last().contains(QStringLiteral(" replies 0,")), qPrintable(result.out.last()));
    }

    // A client that connects and sends nothing is failed once --frame-timeout-ms has passed, not
    // before and not long after.
    void handshakeTimesOutWithinItsBound()
    {
        ReceiverProcess receiver(tls() + QStringList{"--frame-timeout-ms", "600"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        QTcpSocket silent;
        QElapsedTimer waited;
        waited.start();
        silent.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
        QVERIFY2(silent.waitForConnected(5000), "no connection to the receiver");
        const QString verdict = QStringLiteral("tls-failed peer=127.0.0.1 peer_port=%1 reason=\"no TLS handshake within 600 ms\"")
                                    .arg(silent.localPort());
        QTRY_COMPARE_WITH_TIMEOUT(receiver.verdicts(), QStringList{verdict}, 5000);
        QVERIFY2(waited.elapsed() >= 550, qPrintable(QStringLiteral("failed after %1 ms").arg(waited.elapsed())));
        QVERIFY2(waited.elapsed() < 2600, qPrintable(QStringLiteral("failed after %1 ms").arg(waited.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 5000);
        const auto [status, err] = receiver.stop(SIGTERM);
        QCOMPARE(status, 0);
        QVERIFY2(err.endsWith(QStringLiteral(
                     "ipnd-receiver: Summary: frames 0, accepted 0, rejected 0, empty connections 0, tls failed 1\n")),
                 qPrintable(err));
    }

    // A socket in its handshake holds its place among --max-connections: the next sender's
    // handshake waits until it has gone.
    void maxConnectionsCountsSocketsInTheirHandshake()
    {
        ReceiverProcess receiver(tls() + QStringList{"--max-connections", "1", "--frame-timeout-ms", "60000"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
        QVERIFY2(silent.waitForConnected(5000), "no connection to the receiver");
        const quint16 silentPort = silent.localPort();
        QTRY_VERIFY_WITH_TIMEOUT(receiver.errorOutput().contains(
                                     QStringLiteral("ipnd-receiver: 1 connection open, as many as --max-connections allows; "
                                                    "new connections wait until one closes\n")),
                                 10000);

        QSslSocket waiting;
        QSslConfiguration configuration = waiting.sslConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromData(contentOf(m_certificates->caCertificate())));
        waiting.setSslConfiguration(configuration);
        waiting.connectToHostEncrypted(QStringLiteral("127.0.0.1"), receiver.port().toUShort());
        QVERIFY2(waiting.waitForConnected(5000), "no connection to the receiver's listen queue");
        const quint16 waitingPort = waiting.localPort(); // the socket forgets it once closed
        QVERIFY2(!waiting.waitForEncrypted(1000), "a handshake went ahead past --max-connections 1");
        silent.disconnectFromHost();
        QVERIFY2(waiting.waitForEncrypted(10000), qPrintable(waiting.errorString()));
        waiting.write(TestFrames::Standard().toLatin1());
        QByteArray reply;
        QTRY_COMPARE_WITH_TIMEOUT((reply += waiting.readAll()), QByteArray("ACK"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.verdicts().size(), 2, 10000);
        QCOMPARE(receiver.verdicts(),
                 QStringList({QStringLiteral("tls-failed peer=127.0.0.1 peer_port=%1 reason=\"closed before the TLS handshake\"")
                                  .arg(silentPort),
                              acceptedLine.arg(waitingPort) + QStringLiteral(" tls=TLSv1.3")}));
    }

    // Files it cannot use are refused before it listens.
    void unusableTlsFilesExitWithTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        const QString certificate = m_certificates->serverCertificate();
        const QString key = m_certificates->serverKey();
        const QString missing = certificate + QStringLiteral(".missing");
        QTest::newRow("no certificate file")
            << QStringList{"--tls-cert", missing, "--tls-key", key}
            << "ipnd-receiver: --tls-cert: cannot read '" + missing + "': No such file or directory\n";
        QTest::newRow("certificate file without a certificate")
            << QStringList{"--tls-cert", key, "--tls-key", key}
            << "ipnd-receiver: --tls-cert: '" + key + "' holds no PEM certificate\n";
        QTest::newRow("key file without a key")
            << QStringList{"--tls-cert", certificate, "--tls-key", certificate}
            << "ipnd-receiver: --tls-key: '" + certificate + "' holds no PEM private key without a passphrase\n";
        QTest::newRow("authority file without a certificate")
            << QStringList{"--tls-cert", certificate, "--tls-key", key, "--tls-ca", key}
            << "ipnd-receiver: --tls-ca: '" + key + "' holds no PEM certificate\n";
        const QString otherKey = m_certificates->strangerKey();
        QTest::newRow("key of another certificate") << QStringList{"--tls-cert", certificate, "--tls-key", otherKey}
                                                    << "ipnd-receiver: --tls-key: '" + otherKey
                + "' is not the private key of the certificate in '" + certificate + "'\n";
        const QString ed25519 = m_certificates->ed25519Key();
        QTest::newRow("an Ed25519 key") << QStringList{"--tls-cert", certificate, "--tls-key", ed25519}
                                        << "ipnd-receiver: --tls-key: '" + ed25519
                + "' holds a private key of type ED25519, a type that is not supported: RSA, EC or DSA\n";
        QTest::newRow("certificate file without an end")
            << QStringList{"--tls-cert", "/dev/zero", "--tls-key", key}
            << "ipnd-receiver: --tls-cert: '/dev/zero' is longer than 1 MiB, more than any PEM file of TLS holds\n";
        QTest::newRow("certificate without its key")
            << QStringList{"--tls-cert", certificate}
            << "ipnd-receiver: --tls-cert and --tls-key go together\nTry 'ipnd-receiver --help'.\n";
        QTest::newRow("authority without TLS")
            << QStringList{"--tls-ca", certificate}
            << "ipnd-receiver: --tls-ca needs --tls-cert and --tls-key\nTry 'ipnd-receiver --help'.\n";
        QTest::newRow("certificate without a value") << QStringList{"--tls-key", key, "--tls-cert"}
                                                     << "ipnd-receiver: --tls-cert needs a file\nTry 'ipnd-receiver --help'.\n";
    }

    void unusableTlsFilesExitWithTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const Run result = run(QStringLiteral(IPND_RECEIVER), QStringList{"--listen", "127.0.0.1:0"} + arguments, 10000);
        QCOMPARE(result.status, 2);
        QCOMPARE(result.err, error);
        QVERIFY(result.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ReceiverTls)
#include "tst_receivertls.moc"
