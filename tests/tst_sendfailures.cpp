// The ways a send fails, run as a process with QT_FATAL_WARNINGS=1, so that a warning of Qt's on
// standard error ends it: a port that refuses, with and without --bind, a name that cannot be
// used, a name of the other family than --bind, TLS that fails, a connect that nothing takes and
// a receiver that closes early. Each ends with its own line and exit status, and standard error
// holds the program's own words alone.
#include "support/Certificates.h"
#include "support/Processes.h"
#include "support/SilentReceiver.h"
#include "support/TestReceiver.h"

#include <QHostInfo>
#include <QTest>

#include <memory>

using namespace Programs;

namespace {

enum class Peer {
    Refusing, // nothing listens on the port
    Silent, // a listen queue that is full: the connect is never taken
    Closing, // closes once the frame is in, without a reply
    ClosingMidFrame, // closes as the first bytes come
    Resetting, // resets the connection once the frame is in
    NeverAnswering, // takes the connection and says nothing, a handshake neither
    ClosingAtOnce, // closes the connection as it comes, before a TLS handshake
    Stranger, // ipnd-receiver over TLS with a certificate that no authority of the test signed
    None, // the command line is refused before any connection
};

} // namespace

Q_DECLARE_METATYPE(Peer)

class tst_SendFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_certificates = std::make_unique<Certificates>();
        QVERIFY2(m_certificates->error().isEmpty(), qPrintable(m_certificates->error()));
    }

    void failuresSayNothingOfQt_data()
    {
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line"); // a line of standard output, or all of standard error

        const QString refused = QStringLiteral("Event: Connect failed: Connection refused, frame not sent");
        QTest::newRow("refused") << Peer::Refusing << QStringList() << 1 << refused;
        QTest::newRow("refused, --bind") << Peer::Refusing << QStringList{"--bind", "127.0.0.1"} << 1 << refused;
        QTest::newRow("refused, --bind, three connections on two threads")
            << Peer::Refusing << QStringList{"--bind", "127.0.0.1", "--count", "6", "--connections", "3", "--threads", "2"} << 1
            << refused;
        QTest::newRow("refused over TLS, --bind")
            << Peer::Refusing << QStringList{"--bind", "127.0.0.1", "--tls", "--tls-insecure"} << 1 << refused;
        // A name with an empty label is refused without asking any name server.
        QTest::newRow("a name that cannot be used")
            << Peer::None << QStringList{"--address", "no..such.host"} << 2
            << "ipnd-testgen: --address: 'no..such.host' cannot be used: Invalid hostname\n";
        // The rows by name need a machine whose "localhost" resolves at all (a bare root may have no
        // /etc/hosts): what it resolves to decides which of them can be run.
        const QList<QHostAddress> local = QHostInfo::fromName(QStringLiteral("localhost")).addresses();
        const auto holds = [&local](QAbstractSocket::NetworkLayerProtocol family) {
            return std::any_of(local.begin(), local.end(), [family](const QHostAddress &a) { return a.protocol() == family; });
        };
        if (local.contains(QHostAddress(QHostAddress::LocalHost)))
            QTest::newRow("refused, --bind, a name")
                << Peer::Refusing << QStringList{"--bind", "127.0.0.1", "--address", "localhost"} << 1 << refused;
        if (!local.isEmpty() && !holds(QAbstractSocket::IPv6Protocol))
            QTest::newRow("a name of IPv4 alone, --bind ::1")
                << Peer::None << QStringList{"--bind", "::1", "--address", "localhost"} << 2
                << "ipnd-testgen: --bind: the receiver's address 'localhost' resolves to no IPv6 address, and '::1' is one\n";
        if (!local.isEmpty() && !holds(QAbstractSocket::IPv4Protocol))
            QTest::newRow("a name of IPv6 alone, --bind 127.0.0.1")
                << Peer::None << QStringList{"--bind", "127.0.0.1", "--address", "localhost"} << 2
                << "ipnd-testgen: --bind: the receiver's address 'localhost' resolves to no IPv4 address, and '127.0.0.1' is "
                   "one\n";
        QTest::newRow("connect time-out, --bind")
            << Peer::Silent << QStringList{"--bind", "127.0.0.1", "--connect-timeout", "0.5"} << 1
            << "Event: Connect failed: no connection after 0.5 seconds, frame not sent";
        QTest::newRow("TLS, a handshake that never ends")
            << Peer::NeverAnswering << QStringList{"--bind", "127.0.0.1", "--tls", "--tls-insecure", "--connect-timeout", "0.5"}
            << 1 << "Event: TLS failed: no handshake after 0.5 seconds, frame not sent";
        QTest::newRow("no reply, a time-out of one second") << Peer::NeverAnswering << QStringList{"--reply-timeout", "1"} << 1
                                                            << "Event: No reply within 1 second, connection closed";
        QTest::newRow("TLS, a receiver that closes at once, --bind")
            << Peer::ClosingAtOnce << QStringList{"--bind", "127.0.0.1", "--tls", "--tls-insecure"} << 1
            << "Event: TLS failed: The remote host closed the connection, frame not sent";
        QTest::newRow("TLS, a certificate not trusted, --bind")
            << Peer::Stranger << QStringList{"--bind", "127.0.0.1", "--tls"} << 1
            << "Event: TLS failed: The certificate is self-signed, and untrusted, frame not sent";
        // After the receiver closes, the link listens on the port it connected from; a busy machine
        // may have another connection on that port, and the listen then fails, as it says.
        const QString noReply =
            QStringLiteral("Event: No reply within 0.5 seconds, connection closed|Event: Listen failed on port ");
        QTest::newRow("closed without a reply, --bind")
            << Peer::Closing << QStringList{"--bind", "127.0.0.1", "--reply-timeout", "0.5"} << 1 << noReply;
        // The receiver closes on the frame's first part, or finds the frame whole when both parts
        // come in one read and then says nothing: either ending, never a word from Qt.
        QTest::newRow("closed mid-frame, --bind")
            << Peer::ClosingMidFrame << QStringList{"--bind", "127.0.0.1", "--reply-timeout", "0.5"} << 1
            << "Event: Frame cut short: the connection ended after 60 of 120 characters|" + noReply;
        // A timed run whose every connection was still being made at its deadline wrote nothing.
        QTest::newRow("nothing written by the deadline")
            << Peer::Silent << QStringList{"--duration", "0.5", "--connect-timeout", "20"} << 1
            << "No frame written: the 1 started were let go at the deadline";
        QTest::newRow("nothing written by the deadline, three connections on two threads")
            << Peer::Silent << QStringList{"--duration", "0.5", "--connect-timeout", "20", "--connections", "3", "--threads", "2"}
            << 1 << "No frame written: the 3 started were let go at the deadline";
        QTest::newRow("reset after the frame, --bind")
            << Peer::Resetting << QStringList{"--bind", "127.0.0.1", "--reply-timeout", "0.5"} << 1 << noReply;
    }

    void failuresSayNothingOfQt()
    {
        QFETCH(Peer, peer);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, line);

        std::unique_ptr<TestReceiver> receiver;
        std::unique_ptr<SilentReceiver> silent;
        std::unique_ptr<ReceiverProcess> stranger;
        QString port = QString::number(TestReceiver::closedPort());
        const auto behaving = [&receiver, &port](TestReceiver::Behaviour behaviour) {
            receiver = std::make_unique<TestReceiver>(behaviour);
            port = receiver->portText();
        };
        switch (peer) {
        case Peer::Refusing:
        case Peer::None: break;
        case Peer::Silent:
            silent = std::make_unique<SilentReceiver>();
            QVERIFY(silent->isReady());
            port = QString::number(silent->port());
            break;
        case Peer::Closing: behaving(TestReceiver::Behaviour::CloseWithoutReply); break;
        case Peer::ClosingMidFrame: behaving(TestReceiver::Behaviour::CloseMidFrame); break;
        case Peer::Resetting: behaving(TestReceiver::Behaviour::ResetAfterFrame); break;
        case Peer::NeverAnswering: behaving(TestReceiver::Behaviour::NeverReply); break;
        case Peer::ClosingAtOnce: behaving(TestReceiver::Behaviour::CloseOnConnect); break;
        case Peer::Stranger:
            stranger = std::make_unique<ReceiverProcess>(
                QStringList{"--tls-cert", m_certificates->strangerCertificate(), "--tls-key", m_certificates->strangerKey()});
            QVERIFY2(!stranger->port().isEmpty(), qPrintable(stranger->errorOutput()));
            port = stranger->port();
            options += QStringList{"--tls-ca", m_certificates->caCertificate()};
            break;
        }

        const Run result = testgen(sendArguments(QStringLiteral("min"), port) + options, {"QT_FATAL_WARNINGS=1"});
        for (const QString &said : result.err.split(u'\n', Qt::SkipEmptyParts))
            QVERIFY2(said.startsWith(QStringLiteral("ipnd-testgen: ")), qPrintable(result.err));
        QCOMPARE(result.status, status);
        if (peer == Peer::None) {
            QCOMPARE(result.err, line);
            return;
        }
        // A line that begins with one of the texts that a row's "|" parts name.
        const QStringList endings = line.split(u'|');
        const auto shows = [&result](const QString &ending) {
            return std::any_of(result.out.begin(), result.out.end(),
                               [&ending](const QString &printed) { return printed.startsWith(ending); });
        };
        QVERIFY2(std::any_of(endings.begin(), endings.end(), shows), qPrintable(result.out.join(u'\n')));
    }

private:
    std::unique_ptr<Certificates> m_certificates;
};

QTEST_GUILESS_MAIN(tst_SendFailures)
#include "tst_sendfailures.moc"
