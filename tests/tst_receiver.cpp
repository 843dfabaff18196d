// The reference receiver in this process, with senders on 127.0.0.1: what it prints, when it takes
// connections, and what a connection leaves behind.
#include "receiver/Receiver.h"
#include "testframes/TestFrames.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QStringList lines(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &arguments : spy)
        result.append(arguments.at(0).toString());
    return result;
}

// One sender's connection to the receiver, and what came back on it.
class Sender
{
public:
    Sender() { m_socket.setProxy(QNetworkProxy::NoProxy); }

    bool connectTo(const Receiver &receiver)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, receiver.serverPort());
        if (!m_socket.waitForConnected(5000))
            return false;
        m_port = m_socket.localPort(); // the socket forgets it once closed
        return true;
    }
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    void close() { m_socket.disconnectFromHost(); }
    // The port of its connection, which the receiver's verdict names as the peer's.
    quint16 port() const { return m_port; }
    bool closedByReceiver() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    QByteArray reply()
    {
        m_reply += m_socket.readAll();
        return m_reply;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_reply;
    quint16 m_port = 0;
};

// On loopback a connection is in the receiver's listen queue, and the bytes sent on it in its
// socket, by the time the sender's calls return; a few passes of the event loop are enough for a
// receiver that would take them to take and answer them.
void runEventLoopPasses()
{
    for (int pass = 0; pass < 10; ++pass)
        QCoreApplication::processEvents();
}

// The verdicts with %1 for the sender's port.
const QString minVerdict = QStringLiteral("accepted code=099 length=113 bytes=120 fields=53 peer=127.0.0.1 peer_port=%1");
const QString emptyVerdict = QStringLiteral("empty connection peer=127.0.0.1 peer_port=%1");

} // namespace

class tst_Receiver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectionStateGoesWithTheConnection_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("inPieces");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray frame = TestFrames::Min().toLatin1();
        QTest::newRow("reply at once") << 0 << false << frame << QByteArray("ACK");
        QTest::newRow("reply after a delay") << 5 << false << frame << QByteArray("ACK");
        QTest::newRow("reply in pieces") << 0 << true << frame << QByteArray("ACK");
        QTest::newRow("empty connection") << 0 << false << QByteArray() << QByteArray();
    }

    // With a frame time-out of an hour, anything of a connection that outlived it would still be
    // there at the end: its socket among the receiver's children or a timer among the event
    // dispatcher's.
    void connectionStateGoesWithTheConnection()
    {
        QFETCH(int, delayMs);
        QFETCH(bool, inPieces);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, reply);
        Receiver::Options options;
        options.frameTimeoutMs = 3600 * 1000;
        options.delayMs = delayMs;
        options.replyInPieces = inPieces;
        Receiver receiver(options);
        QVERIFY(receiver.serve(QHostAddress::LocalHost, 0));
        QSignalSpy verdicts(&receiver, &Receiver::verdict);
        const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        const qsizetype receiverObjects = receiver.findChildren<QObject *>().size();
        qsizetype dispatcherObjects = 0;

        for (int i = 1; i <= 11; ++i) {
            Sender sender;
            QVERIFY(sender.connectTo(receiver));
            if (sent.isEmpty())
                sender.close();
            else
                sender.send(sent);
            QTRY_COMPARE(verdicts.size(), i);
            QTRY_VERIFY(sender.closedByReceiver());
            QCOMPARE(sender.reply(), reply);
            // Counted after the first exchange, which may leave objects made once for all.
            if (i == 1)
                dispatcherObjects = dispatcher->findChildren<QObject *>().size();
        }
        QTRY_COMPARE(receiver.findChildren<QObject *>().size(), receiverObjects);
        QCOMPARE(dispatcher->findChildren<QObject *>().size(), dispatcherObjects);
    }

    // The receiver keeps an ended connection for the next one: nothing of the one before goes
    // with it. Its sender here sends a frame, reads none of a reply that the loopback's buffers
    // cannot hold, and resets, which leaves most of the reply unsent.
    void anEndedConnectionLeavesNothingToTheNext()
    {
        Receiver::Options options;
        options.reply = QByteArray(32 * 1024 * 1024, 'A');
        Receiver receiver(options);
        QVERIFY(receiver.serve(QHostAddress::LocalHost, 0));
        QSignalSpy verdicts(&receiver, &Receiver::verdict);
        const QByteArray frame = TestFrames::Min().toLatin1();

        // On its own descriptor, which nothing reads from: closed with the reply unread, it resets.
        // Its receive buffer stays small, as the system would grow it to take the reply whole.
        const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(first >= 0);
        const int small = 4096;
        QCOMPARE(::setsockopt(first, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(receiver.serverPort());
        QCOMPARE(::connect(first, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        QCOMPARE(::getsockname(first, reinterpret_cast<sockaddr *>(&address), &length), 0);
        const quint16 firstPort = ntohs(address.sin_port);
        QCOMPARE(::send(first, frame.constData(), size_t(frame.size()), 0), ssize_t(frame.size()));
        // The reply is written as soon as the verdict is out.
        QTRY_COMPARE(verdicts.size(), 1);
        ::close(first);
        runEventLoopPasses();

        Sender second;
        QVERIFY(second.connectTo(receiver));
        second.send(frame);
        QTRY_VERIFY(second.closedByReceiver());
        QCOMPARE(second.reply().size(), options.reply.size());
        QCOMPARE(lines(verdicts), QStringList({minVerdict.arg(firstPort), minVerdict.arg(second.port())}));
    }

    void atTheConnectionLimitNewConnectionsWait()
    {
        Receiver::Options options;
        options.maxConnections = 2;
        Receiver receiver(options);
        QVERIFY(receiver.serve(QHostAddress::LocalHost, 0));
        QSignalSpy verdicts(&receiver, &Receiver::verdict);
        QSignalSpy notices(&receiver, &Receiver::notice);
        const QByteArray frame = TestFrames::Min().toLatin1();

        // All three are queued before the receiver takes any: it takes the first two only.
        Sender idle, held, waiting;
        QVERIFY(idle.connectTo(receiver));
        QVERIFY(held.connectTo(receiver));
        QVERIFY(waiting.connectTo(receiver));
        waiting.send(frame);
        runEventLoopPasses();
        QCOMPARE(lines(notices),
                 QStringList({"2 connections open, as many as --max-connections allows; new "
                              "connections wait until one closes"}));
        QCOMPARE(lines(verdicts), QStringList());
        QCOMPARE(waiting.reply(), QByteArray());

        // The connections it holds are served meanwhile, and the end of one lets the waiting one in.
        held.send(frame);
        QTRY_VERIFY(held.closedByReceiver());
        QCOMPARE(held.reply(), QByteArray("ACK"));
        QTRY_VERIFY(waiting.closedByReceiver());
        QCOMPARE(waiting.reply(), QByteArray("ACK"));
        idle.close();
        QTRY_COMPARE(lines(verdicts),
                     QStringList({minVerdict.arg(held.port()), minVerdict.arg(waiting.port()), emptyVerdict.arg(idle.port())}));
        // Once, though the limit was reached again when the waiting connection came in.
        QCOMPARE(notices.size(), 1);
    }

    void emptyConnectionIsNoFrame_data()
    {
        QTest::addColumn<bool>("jsonLines");
        QTest::addColumn<bool>("senderCloses");
        QTest::addColumn<int>("frameTimeoutMs");
        QTest::addColumn<QString>("line");
        QTest::newRow("closed at once") << false << true << 5000 << emptyVerdict;
        QTest::newRow("idle until the frame time-out") << false << false << 100 << emptyVerdict;
        QTest::newRow("closed at once, JSON lines")
            << true << true << 5000
            << "{\"bytes\":0,\"code\":\"\",\"fields\":0,\"length\":-1,\"peer\":\"127.0.0.1\",\"peer_port\":%1,"
               "\"reason\":\"\",\"verdict\":\"empty connection\"}";
    }

    void emptyConnectionIsNoFrame()
    {
        QFETCH(bool, jsonLines);
        QFETCH(bool, senderCloses);
        QFETCH(int, frameTimeoutMs);
        QFETCH(QString, line);
        Receiver::Options options;
        options.jsonLines = jsonLines;
        options.frameTimeoutMs = frameTimeoutMs;
        Receiver receiver(options);
        QVERIFY(receiver.serve(QHostAddress::LocalHost, 0));
        QSignalSpy verdicts(&receiver, &Receiver::verdict);
        Sender sender;
        QVERIFY(sender.connectTo(receiver));
        if (senderCloses)
            sender.close();
        QTRY_COMPARE(lines(verdicts), QStringList({line.arg(sender.port())}));
        QTRY_VERIFY(sender.closedByReceiver());
        QCOMPARE(sender.reply(), QByteArray());
        QCOMPARE(receiver.summary(), QStringLiteral("Summary: frames 0, accepted 0, rejected 0, empty connections 1"));
    }

    void controlCharactersFromThePeerAreEscaped_data()
    {
        QTest::addColumn<bool>("jsonLines");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("line"); // %1 for the sender's port
        const auto text = [](const QString &code) -> QString {
            return "rejected code=" + code
                + " length=-1 bytes=3 fields=0 peer=127.0.0.1 peer_port=%1 reason=\"frame code is not three digits\"";
        };
        const auto json = [](const QString &code) -> QString {
            return "{\"bytes\":3,\"code\":\"" + code
                + "\",\"fields\":0,\"length\":-1,\"peer\":\"127.0.0.1\",\"peer_port\":%1,"
                  "\"reason\":\"frame code is not three digits\",\"verdict\":\"rejected\"}";
        };
        QTest::newRow("CR, LF, TAB") << false << QByteArray("\r\n\t") << text("\\r\\n\\t");
        QTest::newRow("NUL, ESC, DEL") << false << QByteArray("\0\x1b\x7f", 3) << text("\\x00\\x1b\\x7f");
        QTest::newRow("backslash as it came") << false << QByteArray("\\n9") << text("\\n9");
        // Not taken for a place in the line the receiver fills in.
        QTest::newRow("percent sign as it came") << false << QByteArray("%4x") << text("%4x");
        QTest::newRow("JSON lines: CR, LF, TAB") << true << QByteArray("\r\n\t") << json("\\r\\n\\t");
        QTest::newRow("JSON lines: NUL, ESC, DEL") << true << QByteArray("\0\x1b\x7f", 3) << json("\\u0000\\u001b\\u007f");
        // The bytes 0x80 to 0x9F are the C1 controls as Latin-1: NEL ends a line to some readers,
        // CSI starts a terminal's command.
        QTest::newRow("C1: first, NEL, CSI") << false << QByteArray("\x80\x85\x9b") << text("\\x80\\x85\\x9b");
        QTest::newRow("C1: the last, then past them") << false << QByteArray("\x9f\xa0\xe9") << text("\\x9f\u00a0\u00e9");
        QTest::newRow("JSON lines: C1: first, NEL, CSI") << true << QByteArray("\x80\x85\x9b") << json("\\u0080\\u0085\\u009b");
        QTest::newRow("JSON lines: C1: the last, then past them")
            << true << QByteArray("\x9f\xa0\xe9") << json("\\u009f\u00a0\u00e9");
    }

    void controlCharactersFromThePeerAreEscaped()
    {
        QFETCH(bool, jsonLines);
        QFETCH(QByteArray, sent);
        QFETCH(QString, line);
        Receiver::Options options;
        options.jsonLines = jsonLines;
        // Three bytes are no frame yet: the bad code is refused once they stop coming.
        options.frameTimeoutMs = 300;
        Receiver receiver(options);
        QVERIFY(receiver.serve(QHostAddress::LocalHost, 0));
        QSignalSpy verdicts(&receiver, &Receiver::verdict);
        Sender sender;
        QVERIFY(sender.connectTo(receiver));
        sender.send(sent);
        QTRY_COMPARE(lines(verdicts), QStringList({line.arg(sender.port())}));
        QTRY_VERIFY(sender.closedByReceiver());
        QCOMPARE(sender.reply(), QByteArray("NAK"));
    }
};

QTEST_GUILESS_MAIN(tst_Receiver)
#include "tst_receiver.moc"
