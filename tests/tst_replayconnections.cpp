// The replay command run as a process over several connections, against receivers on 127.0.0.1:
// every record on the wire once, also when the receiver goes away and comes back.
#include "support/DataFiles.h"
#include "support/Processes.h"
#include "support/TestReceiver.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Programs;

class tst_ReplayConnections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replayOverFourConnectionsPutsEveryFrameOnTheWireOnce()
    {
        QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 60);
        const QList<QByteArray> listed = framesListedByCheck(dataFile);
        QCOMPARE(listed.size(), 60);
        TestReceiver receiver;
        const Run replay = testgen(
            {"replay", dataFile, "--period", "0", "--connections", "4", "--address", "127.0.0.1", "--port", receiver.portText()});
        QCOMPARE(replay.status, 0);
        QCOMPARE(sorted(receiver.received()), sorted(listed));
        QCOMPARE(replay.out.filter(QRegularExpression(QStringLiteral("^RSFP: Data Sent: "))).size(), 60);
        QVERIFY2(isRoundTripLine(replay.out.at(replay.out.size() - 2)), qPrintable(replay.out.join(u'\n')));
        QCOMPARE(replay.out.last(),
                 QStringLiteral("Summary: frames sent 60, replies 60, frames not sent 0, refused lines 0, "
                                "records not framed 0, lines read 60, run ended: end of file"));
    }

    // The receiver goes away while every connection waits for its reply, so that no connection is
    // half made when it goes; the records offered meanwhile are held and go, each once, over
    // whichever connections are free once it is back.
    void heldRecordsGoOnceOverTheConnectionsFreeLater()
    {
        QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 40);
        const QList<QByteArray> listed = framesListedByCheck(dataFile);
        // While the receiver is away, a socket bound to its port and not listening refuses the
        // connections and keeps the port this test's (from a connection that would answer
        // itself, say); the receiver's listening sockets share the port with it.
        const auto portSocket = [](quint16 port, bool listening) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || (listening && ::listen(fd, 64) != 0)) {
                ::close(fd);
                return -1;
            }
            return fd;
        };
        const int keeper = portSocket(0, false);
        QVERIFY(keeper >= 0);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        QCOMPARE(::getsockname(keeper, reinterpret_cast<sockaddr *>(&bound), &length), 0);
        const quint16 port = ntohs(bound.sin_port);
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        receiver.close();
        QVERIFY(receiver.setSocketDescriptor(portSocket(port, true)));
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      {"replay", dataFile, "--period", "0.01", "--packets", "100000", "--connections", "4", "--address",
                       "127.0.0.1", "--port", QString::number(port)});
        QVERIFY(receiver.waitForFrames(4, 10000));
        receiver.close();
        for (QTcpSocket *socket : receiver.openConnections())
            socket->write("ACK");
        QByteArray out;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         out += process.readAllStandardOutput();
                         return out.count("RSFP: Data Held: ") >= 4;
                     },
                     20000),
                 out.constData());
        receiver.setBehaviour(TestReceiver::Behaviour::Reply);
        QVERIFY(receiver.setSocketDescriptor(portSocket(port, true)));
        QVERIFY2(finished.wait(30000), "the replay went on");
        ::close(keeper);
        out += process.readAllStandardOutput();

        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(sorted(receiver.received()), sorted(listed));
        const QString text = QString::fromLocal8Bit(out);
        QCOMPARE(text.count(QStringLiteral("RSFP: Data Sent: ")), 40);
        const auto held = text.count(QStringLiteral("RSFP: Data Held: "));
        QVERIFY2(text.trimmed().endsWith(QStringLiteral(", send attempts failed %1, run ended: end of file").arg(held)),
                 qPrintable(text.section(u'\n', -2)));
    }
};

QTEST_GUILESS_MAIN(tst_ReplayConnections)
#include "tst_replayconnections.moc"
