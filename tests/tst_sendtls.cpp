// send over TLS as a user runs it, against a small TLS receiver in the test on 127.0.0.1 whose
// certificates are made for the run: the frame byte-exact through TLS, a certificate that cannot
// be trusted refused with its reason and nothing written, --tls-insecure, --tls-name, client
// certificates; on one link and over several connections and threads.
#include "support/Certificates.h"
#include "support/Processes.h"

#include "testframes/TestFrames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace Programs;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A TLS receiver that reads each connection's frame by its header and answers ACK.
class TlsReceiver : public QObject
{
public:
    TlsReceiver(const QString &certificate, const QString &key, const QString &clientAuthority = QString())
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificateChain(QSslCertificate::fromData(contentOf(certificate)));
        configuration.setPrivateKey(QSslKey(contentOf(key), QSsl::Ec));
        if (!clientAuthority.isEmpty()) {
            configuration.setCaCertificates(QSslCertificate::fromData(contentOf(clientAuthority)));
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        } else {
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        }
        m_server.setSslConfiguration(configuration);
        m_server.setHandshakeTimeout(10000);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                take(socket);
        });
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
    }

    // Speaks TLS 1.2 alone and closes each connection once its handshake is over.
    void closeAfterTheHandshake()
    {
        QSslConfiguration configuration = m_server.sslConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2);
        m_server.setSslConfiguration(configuration);
        m_closeAfterHandshake = true;
    }

    bool isListening() const { return m_listening; }
    QString portText() const { return QString::number(m_server.serverPort()); }
    const QList<QByteArray> &received() const { return m_received; }

private:
    void take(QTcpSocket *socket)
    {
        socket->setParent(this);
        // A connection is pending once its handshake is over.
        if (m_closeAfterHandshake) {
            socket->disconnectFromHost();
            return;
        }
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // The header: a three-digit code and a four-digit body length.
            if (buffer->size() < 7 || buffer->size() < 7 + buffer->mid(3, 4).toInt())
                return;
            m_received.append(*buffer);
            socket->write("ACK");
            socket->disconnectFromHost();
        });
    }

    QSslServer m_server;
    bool m_listening = false;
    bool m_closeAfterHandshake = false;
    QList<QByteArray> m_received;
};

// Takes each connection's first TLS record, the ClientHello, notes the name its server_name
// extension holds (a null text for none) and closes.
class HelloCatcher : public QObject
{
public:
    HelloCatcher()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // The record's header: its type, its version and its length.
                    if (buffer->size() < 5 || buffer->size() < 5 + recordLength(*buffer))
                        return;
                    m_names.append(serverNameOf(buffer->mid(5, recordLength(*buffer))));
                    socket->abort();
                });
            }
        });
        m_listening = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_listening; }
    QString portText() const { return QString::number(m_server.serverPort()); }
    const QStringList &names() const { return m_names; }

private:
    static int byteAt(const QByteArray &bytes, qsizetype at) { return at < bytes.size() ? quint8(bytes.at(at)) : 0; }
    static int twoBytesAt(const QByteArray &bytes, qsizetype at) { return byteAt(bytes, at) << 8 | byteAt(bytes, at + 1); }
    static int recordLength(const QByteArray &record) { return twoBytesAt(record, 3); }

    // The host name of a ClientHello's server_name extension: past the message's header (4), the
    // version (2), the random (32), and the session id, cipher suites and compression methods,
    // each after its length.
    static QString serverNameOf(const QByteArray &hello)
    {
        qsizetype at = 4 + 2 + 32;
        at += 1 + byteAt(hello, at);
        at += 2 + twoBytesAt(hello, at);
        at += 1 + byteAt(hello, at);
        const qsizetype end = at + 2 + twoBytesAt(hello, at);
        for (at += 2; at + 4 <= end;) {
            const int type = twoBytesAt(hello, at);
            const int length = twoBytesAt(hello, at + 2);
            // The list's length (2), the name's type (1) and its length (2), then the name.
            if (type == 0)
                return QString::fromLatin1(hello.mid(at + 4 + 5, twoBytesAt(hello, at + 4 + 3)));
            at += 4 + length;
        }
        return QString();
    }

    QTcpServer m_server;
    bool m_listening = false;
    QStringList m_names;
};

} // namespace

class tst_SendTls : public QObject
{
    Q_OBJECT

    std::unique_ptr<Certificates> m_certificates;

    Run sendTls(const TlsReceiver &receiver, const QStringList &options, int count = 1)
    {
        QFETCH_GLOBAL(QStringList, links);
        return testgen(sendArguments(QStringLiteral("standard"), receiver.portText())
                       + QStringList{"--tls", "--count", QString::number(count), "--reply-timeout", "5"} + options + links);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_certificates = std::make_unique<Certificates>();
        QVERIFY2(m_certificates->error().isEmpty(), qPrintable(m_certificates->error()));
        QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend here");
    }

    void initTestCase_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::newRow("one link") << QStringList();
        QTest::newRow("three connections on two threads") << QStringList{"--connections", "3", "--threads", "2"};
    }

    // The frames go through TLS byte-exact, each on a connection of its own, and every reply is
    // counted: the Connected line comes once the handshake is over.
    void framesGoThroughTls()
    {
        TlsReceiver receiver(m_certificates->serverCertificate(), m_certificates->serverKey());
        QVERIFY(receiver.isListening());
        const Run result = sendTls(receiver, {"--tls-ca", m_certificates->caCertificate()}, 4);
        QVERIFY2(result.status == 0, qPrintable(result.out.join(u'\n') + result.err));
        QCOMPARE(receiver.received(), QList<QByteArray>(4, TestFrames::Standard().toLatin1()));
        QCOMPARE(result.out.count(QStringLiteral("Event: Connected")), 4);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 4, replies 4, frames not sent 0, refused lines 0, run ended: count"));
        QCOMPARE(result.err, QString());
    }

    // A receiver whose certificate cannot be trusted for the name asked is refused before any
    // byte of the frame is written, with Qt's reason; --tls-insecure takes it as it is.
    void certificateChecks_data()
    {
        QTest::addColumn<QString>("serverCertificate");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("refusal"); // empty: the frame goes
        QTest::newRow("a certificate of another authority")
            << "stranger" << QStringList{"--tls-ca", "ca"} << "The certificate is self-signed, and untrusted";
        QTest::newRow("the system's authorities")
            << "server" << QStringList{} << "The issuer certificate of a locally looked up certificate could not be found";
        QTest::newRow("another name") << "server" << QStringList{"--tls-ca", "ca", "--tls-name", "receiver.example"}
                                      << "The host name did not match any of the valid hosts for this certificate";
        QTest::newRow("another authority and another name")
            << "stranger" << QStringList{"--tls-ca", "ca", "--tls-name", "receiver.example"}
            << "The host name did not match any of the valid hosts for this certificate";
        QTest::newRow("the name it holds") << "server" << QStringList{"--tls-ca", "ca", "--tls-name", "localhost"} << "";
        QTest::newRow("insecure") << "stranger" << QStringList{"--tls-insecure"} << "";
    }

    void certificateChecks()
    {
        QFETCH(QString, serverCertificate);
        QFETCH(QStringList, options);
        QFETCH(QString, refusal);
        const bool stranger = serverCertificate == QLatin1String("stranger");
        TlsReceiver receiver(stranger ? m_certificates->strangerCertificate() : m_certificates->serverCertificate(),
                             stranger ? m_certificates->strangerKey() : m_certificates->serverKey());
        QVERIFY(receiver.isListening());
        options.replaceInStrings(QRegularExpression(QStringLiteral("^ca$")), m_certificates->caCertificate());
        const Run result = sendTls(receiver, options, 2);
        if (refusal.isEmpty()) {
            QCOMPARE(result.status, 0);
            QCOMPARE(receiver.received(), QList<QByteArray>(2, TestFrames::Standard().toLatin1()));
            QCOMPARE(result.err,
                     options.contains(QStringLiteral("--tls-insecure"))
                         ? QStringLiteral("ipnd-testgen: warning: --tls-insecure: the receiver's certificate is not checked\n")
                         : QString());
            return;
        }
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out.filter(QStringLiteral("Event: TLS failed: ")),
                 QStringList(2, QStringLiteral("Event: TLS failed: %1, frame not sent").arg(refusal)));
        QVERIFY(result.out.filter(QStringLiteral("Event: Connected")).isEmpty());
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 0, replies 0, frames not sent 2, refused lines 0, run ended: count"));
        QVERIFY(receiver.received().isEmpty());
    }

    // The receiver's certificate must hold the name it is reached by as OpenSSL says: an address
    // among its IP entries alone, a host name among its DNS entries, or its common name when it
    // has none. A certificate that does not is refused in Qt's words, the frame not sent.
    void certificateNames_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("altNames");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("accepted");
        const QString byAddress = QStringLiteral("127.0.0.1");
        const QString byName = QStringLiteral("localhost");
        QTest::newRow("a DNS entry alone, by address") << "/CN=receiver"
                                                       << "DNS:localhost" << byAddress << QStringList() << false;
        QTest::newRow("a DNS entry alone, by name") << "/CN=receiver"
                                                    << "DNS:localhost" << byName << QStringList() << true;
        QTest::newRow("an IP entry alone, by address") << "/CN=receiver"
                                                       << "IP:127.0.0.1" << byAddress << QStringList() << true;
        QTest::newRow("an IP entry alone, by name") << "/CN=receiver"
                                                    << "IP:127.0.0.1" << byName << QStringList() << false;
        QTest::newRow("a common name alone, by address") << "/CN=127.0.0.1"
                                                         << "" << byAddress << QStringList() << false;
        QTest::newRow("a common name alone, by name") << "/CN=localhost"
                                                      << "" << byName << QStringList() << true;
        QTest::newRow("the address as common name, another DNS entry")
            << "/CN=127.0.0.1"
            << "DNS:nothing.example" << byAddress << QStringList() << false;
        QTest::newRow("the name as common name, another DNS entry") << "/CN=localhost"
                                                                    << "DNS:nothing.example" << byName << QStringList() << false;
        QTest::newRow("--tls-name of the DNS entry")
            << "/CN=127.0.0.1"
            << "DNS:nothing.example" << byAddress << QStringList{"--tls-name", "nothing.example"} << true;
        QTest::newRow("--tls-name of the common name beside a DNS entry")
            << "/CN=receiver.example"
            << "DNS:nothing.example" << byAddress << QStringList{"--tls-name", "receiver.example"} << false;
        QTest::newRow("--tls-name of an IP entry") << "/CN=receiver"
                                                   << "IP:127.0.0.1" << byName << QStringList{"--tls-name", "127.0.0.1"} << true;
        QTest::newRow("a wildcard, a name under it")
            << "/CN=receiver"
            << "DNS:*.receiver.example" << byAddress << QStringList{"--tls-name", "a.receiver.example"} << true;
        QTest::newRow("a wildcard, a name two levels under")
            << "/CN=receiver"
            << "DNS:*.receiver.example" << byAddress << QStringList{"--tls-name", "b.a.receiver.example"} << false;
        QTest::newRow("a wildcard, by address") << "/CN=receiver"
                                                << "DNS:*.receiver.example" << byAddress << QStringList() << false;
    }

    void certificateNames()
    {
        QFETCH(QString, subject);
        QFETCH(QString, altNames);
        QFETCH(QString, address);
        QFETCH(QStringList, options);
        QFETCH(bool, accepted);
        // A bare root may have no /etc/hosts, and so no "localhost".
        if (address == QLatin1String("localhost")
            && !QHostInfo::fromName(address).addresses().contains(QHostAddress(QHostAddress::LocalHost)))
            QSKIP("localhost does not resolve to 127.0.0.1 on this machine");
        const QString certificate = m_certificates->serverCertificateFor(subject, altNames);
        QVERIFY2(!certificate.isEmpty(), qPrintable(m_certificates->error()));
        TlsReceiver receiver(certificate, m_certificates->serverKey());
        QVERIFY(receiver.isListening());
        QFETCH_GLOBAL(QStringList, links);
        const Run result =
            testgen(QStringList{"send", "standard", "--address", address, "--port", receiver.portText(), "--tls", "--tls-ca",
                                m_certificates->caCertificate(), "--count", "2", "--reply-timeout", "5"}
                    + options + links);
        if (accepted) {
            QVERIFY2(result.status == 0, qPrintable(result.out.join(u'\n')));
            QCOMPARE(receiver.received(), QList<QByteArray>(2, TestFrames::Standard().toLatin1()));
            return;
        }
        QVERIFY2(result.status == 1, qPrintable(result.out.join(u'\n')));
        QCOMPARE(result.out.filter(QStringLiteral("Event: TLS failed: ")),
                 QStringList(2,
                             QStringLiteral("Event: TLS failed: The host name did not match any of the valid hosts for this "
                                            "certificate, frame not sent")));
        QVERIFY(result.out.filter(QStringLiteral("Event: Connected")).isEmpty());
        QVERIFY(receiver.received().isEmpty());
    }

    // The name checked goes as SNI when it is a host name; an address is never sent as one.
    void serverNameIsSentForAHostNameAlone_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("sent"); // null: no server_name extension
        QTest::newRow("the address") << QStringList() << QString();
        QTest::newRow("--tls-name of a host") << QStringList{"--tls-name", "receiver.example"} << "receiver.example";
        QTest::newRow("--tls-name of a host ending in the root's dot")
            << QStringList{"--tls-name", "receiver.example."} << "receiver.example";
        QTest::newRow("--tls-name of an address") << QStringList{"--tls-name", "127.0.0.1"} << QString();
    }

    void serverNameIsSentForAHostNameAlone()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, sent);
        HelloCatcher catcher;
        QVERIFY(catcher.isListening());
        QFETCH_GLOBAL(QStringList, links);
        const Run result = testgen(sendArguments(QStringLiteral("standard"), catcher.portText())
                                   + QStringList{"--tls", "--tls-ca", m_certificates->caCertificate(), "--connect-timeout", "5"}
                                   + options + links);
        QCOMPARE(result.status, 1);
        QCOMPARE(catcher.names().size(), 1);
        QCOMPARE(catcher.names().constFirst().isNull(), sent.isNull());
        QCOMPARE(catcher.names().constFirst(), sent);
    }

    // An authority read from a pipe, as --tls-ca <(...) gives it, is read to its end.
    void authorityFromAPipe()
    {
        TlsReceiver receiver(m_certificates->serverCertificate(), m_certificates->serverKey());
        QVERIFY(receiver.isListening());
        QFETCH_GLOBAL(QStringList, links);
        const Run result = run(QStringLiteral("/bin/bash"),
                               QStringList{"-c", "exec \"$0\" \"${@:2}\" --tls-ca <(cat \"$1\")", QStringLiteral(IPND_TESTGEN),
                                           m_certificates->caCertificate(), "send", "standard", "--address", "127.0.0.1",
                                           "--port", receiver.portText(), "--tls", "--reply-timeout", "5"}
                                   + links);
        QVERIFY2(result.status == 0, qPrintable(result.out.join(u'\n') + result.err));
        QCOMPARE(receiver.received(), QList<QByteArray>(1, TestFrames::Standard().toLatin1()));
    }

    // A receiver that closes each connection right after the handshake: whichever stage the frame
    // is in when the close comes, its exchange has one verdict and one count, and none is a reply.
    void receiverThatClosesAfterTheHandshakeHasOneVerdictPerExchange()
    {
        TlsReceiver receiver(m_certificates->serverCertificate(), m_certificates->serverKey());
        receiver.closeAfterTheHandshake();
        QVERIFY(receiver.isListening());
        const Run result = sendTls(receiver, {"--tls-ca", m_certificates->caCertificate()}, 4);
        QCOMPARE(result.status, 1);
        const QStringList verdicts = result.out.filter(QRegularExpression(QStringLiteral(
            "^Event: (Frame cut short: |Connect abandoned: |The receiver closed the TLS connection without a reply)")));
        QVERIFY2(verdicts.size() == 4, qPrintable(result.out.join(u'\n')));
        const int notAnswered = int(verdicts.filter(QStringLiteral("frame not answered")).size());
        // A frame written whole before the close came is sent and not answered, and the summary
        // counts it so.
        const QString answeredPart = notAnswered > 0 ? QStringLiteral(", frames not answered %1").arg(notAnswered) : QString();
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent %1, replies 0, frames not sent %2, refused lines 0%3, run ended: count")
                     .arg(notAnswered)
                     .arg(4 - notAnswered)
                     .arg(answeredPart));
        QVERIFY(receiver.received().isEmpty());
    }

    // A receiver that asks for a client certificate takes the frames of a sender that presents
    // one its authority signed, and refuses the others: before the frame or, in TLS 1.3, after
    // it, as not answered.
    void clientCertificates_data()
    {
        QTest::addColumn<bool>("presented");
        QTest::newRow("presented") << true;
        QTest::newRow("none") << false;
    }

    void clientCertificates()
    {
        QFETCH(bool, presented);
        TlsReceiver receiver(m_certificates->serverCertificate(), m_certificates->serverKey(), m_certificates->caCertificate());
        QVERIFY(receiver.isListening());
        QStringList options{"--tls-ca", m_certificates->caCertificate()};
        if (presented)
            options += QStringList{"--tls-cert", m_certificates->clientCertificate(), "--tls-key", m_certificates->clientKey()};
        const Run result = sendTls(receiver, options, 2);
        if (presented) {
            QCOMPARE(result.status, 0);
            QCOMPARE(receiver.received(), QList<QByteArray>(2, TestFrames::Standard().toLatin1()));
            return;
        }
        QVERIFY2(result.status == 1, qPrintable(result.out.join(u'\n')));
        // Qt's server closes without an alert; a receiver that sends one has it said as the
        // failure. In TLS 1.3 the refusal comes after the handshake, and may come before the
        // frame's second part: then the frame is cut short, and that is its one verdict.
        // Each exchange's lines begin with its Originate line; each ends in one of these ways.
        qsizetype ended = 0;
        bool endedThis = true;
        for (const QString &line : result.out) {
            if (line.startsWith(QStringLiteral("TCP TCP Originate: "))) {
                QVERIFY2(endedThis, qPrintable(result.out.join(u'\n')));
                endedThis = false;
            } else if (!endedThis
                       && (line.startsWith(QStringLiteral("Event: TLS failed: "))
                           || line.startsWith(QStringLiteral("Event: Frame cut short: "))
                           || line
                               == QLatin1String("Event: The receiver closed the TLS connection without a reply, and none "
                                                "can come back over TLS: frame not answered"))) {
                endedThis = true;
                ++ended;
            }
        }
        QVERIFY2(ended == 2, qPrintable(result.out.join(u'\n')));
        QVERIFY(receiver.received().isEmpty());
        QVERIFY2(result.out.last().startsWith(QStringLiteral("Summary: frames sent ")) && !result.out.last().contains("replies 1")
                     && !result.out.last().contains("replies 2"),
                 qPrintable(result.out.last()));
    }

    // Files that cannot be used are refused before anything goes out.
    void unusableFilesAreRefused_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("error");
        QTest::newRow("no authority file") << QStringList{
            "--tls-ca",
            "/nonexistent/ca.pem"} << "ipnd-testgen: --tls-ca: cannot read '/nonexistent/ca.pem': No such file or directory\n";
        QTest::newRow("a key for an authority")
            << QStringList{"--tls-ca", "key"} << "ipnd-testgen: --tls-ca: 'key' holds no PEM certificate\n";
        QTest::newRow("a certificate for a key")
            << QStringList{"--tls-cert", "client", "--tls-key", "client"}
            << "ipnd-testgen: --tls-key: 'client' holds no PEM private key without a passphrase\n";
        QTest::newRow("a key of another certificate")
            << QStringList{"--tls-cert", "client", "--tls-key", "stranger-key"}
            << "ipnd-testgen: --tls-key: 'stranger-key' is not the private key of the certificate in 'client'\n";
        QTest::newRow("an Ed25519 key") << QStringList{"--tls-cert", "client", "--tls-key", "ed25519"}
                                        << "ipnd-testgen: --tls-key: 'ed25519' holds a private key of type ED25519, a type "
                                           "that is not supported: RSA, EC or DSA\n";
        // Opened without waiting for a writer that never comes: read as empty.
        QTest::newRow("a FIFO that no one writes")
            << QStringList{"--tls-ca", "fifo"} << "ipnd-testgen: --tls-ca: 'fifo' holds no PEM certificate\n";
        QTest::newRow("an authority file without an end")
            << QStringList{"--tls-ca", "/dev/zero"}
            << "ipnd-testgen: --tls-ca: '/dev/zero' is longer than 1 MiB, more than any PEM file of TLS holds\n";
    }

    void unusableFilesAreRefused()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, error);
        TlsReceiver receiver(m_certificates->serverCertificate(), m_certificates->serverKey());
        QVERIFY(receiver.isListening());
        const QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        for (QString &option : options) {
            const QString path = option == QLatin1String("fifo") ? fifo
                : option == QLatin1String("key")                 ? m_certificates->clientKey()
                : option == QLatin1String("client")              ? m_certificates->clientCertificate()
                : option == QLatin1String("stranger-key")        ? m_certificates->strangerKey()
                : option == QLatin1String("ed25519")             ? m_certificates->ed25519Key()
                                                                 : QString();
            if (!path.isEmpty()) {
                error.replace(QStringLiteral("'%1'").arg(option), QStringLiteral("'%1'").arg(path));
                option = path;
            }
        }
        const Run result = sendTls(receiver, options);
        QCOMPARE(result.status, 2);
        QCOMPARE(result.err, error);
        QVERIFY(result.out.isEmpty());
        QVERIFY(receiver.received().isEmpty());
    }

    // A Qt that finds no TLS backend (its plugins hidden by a qt.conf beside a copy of the
    // program): both programs refuse TLS before anything else, in one wording, with 2.
    void noTlsBackendIsRefusedByBothPrograms_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("ipnd-testgen") << QStringLiteral(IPND_TESTGEN)
                                      << QStringList{"send", "min", "--address", "127.0.0.1", "--port", "50003", "--tls"}
                                      << "ipnd-testgen: --tls: this system's Qt has no TLS backend";
        QTest::newRow("ipnd-receiver") << QStringLiteral(IPND_RECEIVER)
                                       << QStringList{"--listen", "127.0.0.1:0", "--tls-cert", "server", "--tls-key", "key"}
                                       << "ipnd-receiver: --tls-cert: this system's Qt has no TLS backend";
    }

    void noTlsBackendIsRefusedByBothPrograms()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^server$")), m_certificates->serverCertificate());
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^key$")), m_certificates->serverKey());
        const QTemporaryDir dir;
        const QString copy = dir.filePath(QFileInfo(program).fileName());
        QVERIFY(QFile::copy(program, copy));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("plugins")));
        QFile conf(dir.filePath(QStringLiteral("qt.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[Paths]\nPlugins = plugins\n");
        conf.close();
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_PLUGIN_PATH"));
        process.setProcessEnvironment(environment);
        process.start(copy, arguments);
        QVERIFY2(process.waitForFinished(30000), "the program did not end within 30 s");
        const QStringList lines = QString::fromLocal8Bit(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(process.exitCode(), 2);
        // Qt's own warning may come before it; the program's refusal is the last line.
        QVERIFY2(!lines.isEmpty(), "nothing was said on standard error");
        QCOMPARE(lines.constLast(), error);
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    // The pair: ipnd-receiver serving TLS answers send --tls, and its verdicts say so.
    void theReferenceReceiverAnswersOverTls()
    {
        ReceiverProcess receiver({"--tls-cert", m_certificates->serverCertificate(), "--tls-key", m_certificates->serverKey()});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        QFETCH_GLOBAL(QStringList, links);
        const Run result = testgen(
            sendArguments(QStringLiteral("standard"), receiver.port())
            + QStringList{"--tls", "--tls-ca", m_certificates->caCertificate(), "--count", "3", "--expect", "ACK"} + links);
        QCOMPARE(result.status, 0);
        QTRY_COMPARE(receiver.verdicts().size(), 3);
        for (const QString &verdict : receiver.verdicts())
            QVERIFY2(verdict.startsWith(QStringLiteral("accepted code=089 ")), qPrintable(verdict));
        QCOMPARE(anyPeerPort(receiver.verdicts()).filter(QRegularExpression(QStringLiteral(" tls=TLSv1\\.[23]$"))).size(), 3);
    }

    // With --tls-resume each link offers the session of its last handshake, and ipnd-receiver,
    // whose threads share one ticket key, resumes it on whichever thread takes the connection:
    // only each link's first handshake is a full one. Without it every handshake is full.
    void resumptionAgainstTheReferenceReceiver_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::newRow("--tls-resume") << true;
        QTest::newRow("full handshakes") << false;
    }

    void resumptionAgainstTheReferenceReceiver()
    {
        QFETCH(bool, resume);
        ReceiverProcess receiver({"--tls-cert", m_certificates->serverCertificate(), "--tls-key", m_certificates->serverKey(),
                                  "--threads", "3", "--jsonl"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        QFETCH_GLOBAL(QStringList, links);
        const int count = 8;
        const Run result = testgen(sendArguments(QStringLiteral("standard"), receiver.port())
                                   + QStringList{"--tls", "--tls-ca", m_certificates->caCertificate(), "--count",
                                                 QString::number(count), "--expect", "ACK"}
                                   + (resume ? QStringList{"--tls-resume"} : QStringList()) + links);
        QVERIFY2(result.status == 0, qPrintable(result.out.join(u'\n') + result.err));
        QTRY_COMPARE(receiver.verdicts().size(), count);
        const qsizetype resumed = receiver.verdicts().filter(QStringLiteral(",\"resumed\":true,")).size();
        if (!resume) {
            QCOMPARE(resumed, 0);
            return;
        }
        const int connections = links.isEmpty() ? 1 : links.at(links.indexOf(QStringLiteral("--connections")) + 1).toInt();
        QVERIFY2(resumed >= count - connections && resumed < count, qPrintable(receiver.verdicts().join(u'\n')));
    }

    // A receiver that takes the connection and never answers the handshake: the frame is not
    // sent once --connect-timeout is up, and the line says it was the handshake.
    void handshakeThatNeverEndsIsBoundedByTheConnectTimeout()
    {
        QTcpServer silent; // accepts, and says nothing
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const Run result = testgen(
            sendArguments(QStringLiteral("standard"), QString::number(silent.serverPort()))
            + QStringList{"--tls", "--tls-ca", m_certificates->caCertificate(), "--count", "2", "--connect-timeout", "0.5"});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out.filter(QStringLiteral("Event: TLS failed: ")),
                 QStringList(2, QStringLiteral("Event: TLS failed: no handshake after 0.5 seconds, frame not sent")));
    }
};

QTEST_GUILESS_MAIN(tst_SendTls)
#include "tst_sendtls.moc"
