// The link over real sockets on 127.0.0.1, against receivers that behave well and badly, over
// each socket control: the window's, on Qt's sockets, and the headless links', on a descriptor of
// its own. Every test runs once for each (initTestCase_data).
#include "link/DescriptorSocketControl.h"
#include "link/QtTcpSocketControl.h"
#include "support/FixedClock.h"
#include "support/LogMessages.h"
#include "support/SendAndWait.h"
#include "support/SilentReceiver.h"
#include "support/TestReceiver.h"
#include "testframes/TestFrames.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Behaviour = TestReceiver::Behaviour;

// The descriptor control, with each write it hands the system recorded.
class WriteRecordingControl : public DescriptorSocketControl
{
public:
    QList<QByteArray> writes;

protected:
    qint64 transportWrite(const char *data, qint64 size) override
    {
        const qint64 written = DescriptorSocketControl::transportWrite(data, size);
        if (written > 0)
            writes.append(QByteArray(data, written));
        return written;
    }
};

// The socket control of the test's row, with the members of both that the tests use.
struct SocketUnderTest
{
    template<typename Control>
    static SocketUnderTest of(std::function<std::optional<QList<QByteArray>>(const Control &)> writes)
    {
        auto control = std::make_unique<Control>();
        Control *made = control.get();
        return {std::move(control), [made](quint16 port) { made->setOutgoingPort(port); }, [made] { return made->LocalIP(); },
                [made, writes] { return writes(*made); }};
    }

    static SocketUnderTest ofThisRow()
    {
        QFETCH_GLOBAL(QString, control);
        if (control == QLatin1String("descriptor"))
            return of<WriteRecordingControl>([](const WriteRecordingControl &made) { return std::make_optional(made.writes); });
        // Qt's socket writes from a buffer of its own, whose writes the test does not see.
        return of<QtTcpSocketControl>([](const QtTcpSocketControl &) { return std::nullopt; });
    }

    TcpSocketControl::SocketState State() const { return control->State(); }
    quint16 LocalPort() const { return control->LocalPort(); }
    QString LocalIP() const { return localIP(); }
    void setOutgoingPort(quint16 port) { outgoingPort(port); }

    std::unique_ptr<TcpSocketControl> control;
    std::function<void(quint16)> outgoingPort;
    std::function<QString()> localIP;
    std::function<std::optional<QList<QByteArray>>()> systemWrites; // none when they are not seen
};

struct Fixture
{
    explicit Fixture(Behaviour behaviour = Behaviour::Reply)
        : receiver(behaviour)
    {
        port = receiver.portText();
        recordLogMessages(log, lines);
        QObject::connect(&link, &TcpLink::replyReceived, [this](const QString &reply) { replies.append(reply); });
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    TcpLink::SendResult send(const QString &frame) { return sendAndWait(link, frame, address, port); }

    // Sends a frame to a receiver that closes without replying and waits for the close. The
    // frame leaves from a port that was free a moment ago, so that the listen on it that follows
    // cannot be kept off by other connections' TIME_WAIT entries on a busy machine.
    bool sendAndWaitForTheClose(const QString &frame)
    {
        socket.setOutgoingPort(TestReceiver::freePort());
        return send(frame) == TcpLink::SendResult::Written
            && QTest::qWaitFor([this] { return lines.contains(QStringLiteral("Event: Port Closed")); }, 5000);
    }

    // The close is logged whether or not the listen after it works, so the socket's state is
    // checked as well.
    bool sendUntilListening(const QString &frame)
    {
        return sendAndWaitForTheClose(frame) && socket.State() == TcpSocketControl::sckListening;
    }

    // Built from the receiver's own port, so it fits only while the test leaves the fixture's port
    // unchanged.
    QString originate() const
    {
        return QStringLiteral("TCP TCP Originate: Local port <%1> Local IP <127.0.0.1 > ").arg(receiver.port());
    }

    TestReceiver receiver;
    FixedClock clock;
    EventLog log{clock};
    SocketUnderTest socket = SocketUnderTest::ofThisRow();
    TcpLink link{*socket.control, log};
    QString address = QStringLiteral("127.0.0.1");
    QString port;
    QStringList lines;
    QStringList replies; // as the link reported them, each counted
};

} // namespace

class tst_LinkSockets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("Qt's sockets") << QStringLiteral("qt");
        QTest::newRow("a descriptor") << QStringLiteral("descriptor");
    }

    void init() { QLocale::setDefault(QLocale::c()); }

    void eachFrameOnItsOwnConnectionWithItsReply_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("Standard") << TestFrames::Standard();
        QTest::newRow("Long") << TestFrames::Long();
        QTest::newRow("No Add") << TestFrames::NoAdd();
        QTest::newRow("Min") << TestFrames::Min();
        QTest::newRow("Max") << TestFrames::Max();
    }

    // The reply comes after send() has returned, so the count is waited for; once it is 1, the log
    // and the socket's state are settled too.
    void eachFrameOnItsOwnConnectionWithItsReply()
    {
        QFETCH(QString, frame);
        Fixture f;
        f.receiver.setReply("0001 ACCEPTED");
        QCOMPARE(f.send(frame), TcpLink::SendResult::Written);
        QTRY_COMPARE(f.link.Processed(), 1);

        // The receiver gets the two writes of a frame as one run of bytes, one byte for each
        // character.
        QCOMPARE(f.receiver.received(), QList<QByteArray>({frame.toLatin1()}));
        QCOMPARE(f.lines, QStringList({f.originate(), "Event: Connected", "Event: <127.0.0.1> Data Pkt Rxd"}));
        QCOMPARE(f.replies.last(), QStringLiteral("0001 ACCEPTED"));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
        // The link closes its end on the reply, but the receiver learns of it only in a later pass
        // of the event loop.
        QTRY_VERIFY(f.receiver.openConnections().isEmpty());
    }

    // As a run's links write: the second part as soon as the first, each a write of its own
    // (TCP_NODELAY sends each at once), and the receiver gets the frame whole and in order.
    void bothPartsInOnePassAreTwoWritesOfTheWholeFrame()
    {
        Fixture f;
        f.link.setRepliesOnlyToWholeFrames(true);
        f.link.setBothPartsInOnePass(true);
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Written);
        QTRY_COMPARE(f.link.Processed(), 1);
        QCOMPARE(f.receiver.received(), QList<QByteArray>({TestFrames::Standard().toLatin1()}));
        if (const std::optional<QList<QByteArray>> writes = f.socket.systemWrites())
            QCOMPARE(
                *writes,
                QList<QByteArray>({TestFrames::Standard().left(156).toLatin1(), TestFrames::Standard().mid(156).toLatin1()}));
    }

    void framesFollowOneAnotherAndAreCounted()
    {
        Fixture f;
        const QList<QString> frames = {TestFrames::Standard(), TestFrames::Max(), TestFrames::Standard()};
        for (int i = 0; i < frames.size(); ++i) {
            QCOMPARE(f.send(frames.at(i)), TcpLink::SendResult::Written);
            // The next send has to wait for this reply: until it has come the socket is still
            // connected and the send would be Busy.
            QTRY_COMPARE(f.link.Processed(), i + 1);
        }
        QCOMPARE(f.receiver.received(), QList<QByteArray>({frames[0].toLatin1(), frames[1].toLatin1(), frames[2].toLatin1()}));
        QCOMPARE(f.lines.count(QStringLiteral("Event: Connected")), 3);
    }

    void refusedConnectionIsLoggedAndTheNextFrameGoes()
    {
        Fixture f;
        // A port on which nothing listens, so the system refuses the connection and the wait ends
        // without the timeout.
        f.port = QString::number(TestReceiver::closedPort());
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Failed);
        QCOMPARE(f.lines.size(), 2);
        QCOMPARE(f.lines.at(1), QStringLiteral("Event: Connect failed: Connection refused, frame not sent"));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);

        // The same link and socket are used again, which shows that the failure left the socket
        // closed and fit for a new attempt.
        f.port = f.receiver.portText();
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Written);
        QTRY_COMPARE(f.link.Processed(), 1);
    }

    void receiverThatAcceptsNothingTimesOut()
    {
        SilentReceiver silent;
        // If the silent receiver could not be set up, the attempt might end in some other way and
        // the test would prove nothing about the timeout.
        QVERIFY(silent.isReady());
        Fixture f;
        // Nothing else ends this attempt. The 300 milliseconds appear in the log as 0.3 seconds.
        f.link.setConnectTimeout(300);
        f.port = QString::number(silent.port());
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Failed);
        QCOMPARE(f.lines.last(), QStringLiteral("Event: Connect failed: no connection after 0.3 seconds, frame not sent"));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);

        f.port = f.receiver.portText();
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Written);
        QTRY_COMPARE(f.link.Processed(), 1);
    }

    void hostNameThatCannotBeUsed()
    {
        Fixture f;
        // A name with blanks in it cannot be resolved. The error text comes from the network layer
        // and can differ between systems, so only the start of the line is compared.
        f.address = QStringLiteral("no such host");
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Failed);
        QCOMPARE(f.lines.size(), 2);
        QVERIFY2(f.lines.at(1).startsWith(QStringLiteral("Event: Connect failed: ")), qPrintable(f.lines.at(1)));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
        QCOMPARE(f.receiver.connectionCount(), 0);
    }

    // The link takes whatever the first read brings as the whole reply and closes. There is no
    // reassembly: of FIRSTsecond, sent in two pieces, only FIRST is shown.
    void replyInPiecesShowsTheFirstPieceOnly()
    {
        Fixture f(Behaviour::ReplyInPieces);
        f.receiver.setReply("FIRSTsecond");
        f.send(TestFrames::NoAdd());
        QTRY_COMPARE(f.link.Processed(), 1);
        QTest::qWait(2 * TestReceiver::PieceGapMs); // the second piece comes and must change nothing
        QCOMPARE(f.replies.last(), QStringLiteral("FIRST"));
        QCOMPARE(f.link.Processed(), 1);
        QCOMPARE(f.lines.count(QStringLiteral("Event: <127.0.0.1> Data Pkt Rxd")), 1);
    }

    void replyAndCloseAtOnceIsOneReply()
    {
        Fixture f(Behaviour::ReplyAndClose);
        f.send(TestFrames::Standard());
        QTRY_COMPARE(f.link.Processed(), 1);
        // Time for the receiver's close to arrive. The link has already closed by then, so the
        // close must not be logged, start a listen or add to the count.
        QTest::qWait(100);
        QCOMPARE(f.link.Processed(), 1);
        QVERIFY(!f.lines.contains(QStringLiteral("Event: Port Closed")));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
    }

    void receiverThatNeverRepliesHoldsTheSocketUntilClose()
    {
        Fixture f(Behaviour::NeverReply);
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Written);
        // Waits until the whole frame has arrived, so that the Busy below is due to the missing
        // reply and not to a frame still under way.
        QVERIFY(f.receiver.waitForFrames(1));
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Busy);
        QCOMPARE(f.socket.State(), TcpSocketControl::sckConnected);

        // The operator's close is the only way out here, as the link sets no limit on the wait for
        // a reply. Unlike a close by the receiver it logs no line and starts no listen.
        f.link.cmdClose_Click();
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
        QTRY_VERIFY(f.receiver.openConnections().isEmpty());
        f.receiver.setBehaviour(Behaviour::Reply);
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Written);
        QTRY_COMPARE(f.link.Processed(), 1);
        QCOMPARE(f.receiver.received().last(), TestFrames::Min().toLatin1());
        QCOMPARE(f.lines.count(QStringLiteral("Event: Port Closed")), 0);
    }

    void closeWithoutReplyThenTheReceiverConnectsBack()
    {
        Fixture f(Behaviour::CloseWithoutReply);
        QVERIFY(f.sendUntilListening(TestFrames::Standard()));
        QCOMPARE(f.lines.last(), QStringLiteral("Event: Port Closed"));
        QCOMPARE(f.socket.LocalIP(), QStringLiteral("127.0.0.1"));
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Busy);

        // Another address may not use the open listen.
        QTcpSocket stranger;
        // The whole 127 block is loopback, so a second address on the same machine can play the
        // stranger.
        QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        stranger.connectToHost(QHostAddress::LocalHost, f.socket.LocalPort());
        // The request id comes from the real socket and is not known beforehand, so only the two
        // ends of the line are compared.
        QTRY_VERIFY(f.lines.last().endsWith(QStringLiteral("from <127.0.0.2> refused")));
        QVERIFY(f.lines.last().startsWith(QStringLiteral("Event: Connect request id = ")));
        QTRY_COMPARE(stranger.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.socket.State(), TcpSocketControl::sckListening);

        QTcpSocket receiverAgain;
        receiverAgain.connectToHost(QHostAddress::LocalHost, f.socket.LocalPort());
        // The system completes the connection as soon as the port listens, before the link has
        // seen the request. The log line therefore still has to be waited for.
        QVERIFY(receiverAgain.waitForConnected(5000));
        QTRY_VERIFY(f.lines.last().endsWith(QStringLiteral("from <127.0.0.1>")));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckConnected);

        // The reply on the connection back counts like one on the first connection, and it closes
        // the socket, which lets the send below go out.
        receiverAgain.write("LATE ACK");
        QTRY_COMPARE(f.link.Processed(), 1);
        QCOMPARE(f.replies.last(), QStringLiteral("LATE ACK"));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
        QTRY_COMPARE(receiverAgain.state(), QAbstractSocket::UnconnectedState);

        f.receiver.setBehaviour(Behaviour::Reply);
        QCOMPARE(f.send(TestFrames::Max()), TcpLink::SendResult::Written);
        QTRY_COMPARE(f.link.Processed(), 2);
    }

    void listenThatCannotBeHadIsLoggedAndTheNextFrameGoes()
    {
        Fixture f(Behaviour::CloseWithoutReply);
        const quint16 port = TestReceiver::freePort();
        f.socket.setOutgoingPort(port);
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Written);
        // Another program listens on the port before the receiver closes the connection.
        QTcpServer holder;
        QVERIFY2(holder.listen(QHostAddress::LocalHost, port), qPrintable(holder.errorString()));

        QTRY_COMPARE_WITH_TIMEOUT(f.lines.size(), 4, 5000);
        QCOMPARE(f.lines.mid(2),
                 QStringList({"Event: Port Closed",
                              QStringLiteral("Event: Listen failed on port %1: The bound address is "
                                             "already in use, no connection back can come")
                                  .arg(port)}));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);

        f.socket.setOutgoingPort(0);
        f.receiver.setBehaviour(Behaviour::Reply);
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Written);
        QTRY_COMPARE(f.link.Processed(), 1);
    }

    void closeButtonEndsTheListen()
    {
        Fixture f(Behaviour::CloseWithoutReply);
        QVERIFY(f.sendUntilListening(TestFrames::Standard()));
        // Read while the listen is still open, as the attempt below needs the port after the
        // socket has been closed.
        const quint16 listenPort = f.socket.LocalPort();
        f.link.cmdClose_Click();
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, listenPort);
        QVERIFY(!late.waitForConnected(2000));
    }

    void receiverThatClosesAtOnceNeitherHangsNorCounts()
    {
        Fixture f(Behaviour::CloseOnConnect);
        // The result is not checked: the close can reach the link before, between or after the two
        // writes, and the outcome depends on which.
        f.send(TestFrames::Standard());
        QTRY_VERIFY(f.lines.contains(QStringLiteral("Event: Port Closed")));
        QCOMPARE(f.link.Processed(), 0);
        QCOMPARE(f.link.Processed(), 0);
        f.link.cmdClose_Click();
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
    }

    void receiverThatResetsBeforeTheConnectIsSeenRefusedIt()
    {
        // A listen of the test's own, accepted and reset before the link's event loop has seen its
        // connection made: the connect is found failed, in Qt's words.
        const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listening >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(listening, reinterpret_cast<sockaddr *>(&address), size) == 0);
        QVERIFY(::listen(listening, 1) == 0);
        const timeval acceptWait{5, 0}; // the accept below fails rather than waits for good
        QVERIFY(::setsockopt(listening, SOL_SOCKET, SO_RCVTIMEO, &acceptWait, sizeof acceptWait) == 0);
        QVERIFY(::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &size) == 0);
        Fixture f;
        QSignalSpy finished(&f.link, &TcpLink::sendFinished);
        f.link.SendTCPPacket(TestFrames::Standard(), f.address, QString::number(ntohs(address.sin_port)));
        const int accepted = ::accept(listening, nullptr, nullptr);
        ::close(listening);
        QVERIFY2(accepted >= 0, "the link's connection did not come");
        const linger reset{1, 0};
        QVERIFY(::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0);
        ::close(accepted);
        QVERIFY2(finished.wait(5000), "the link did not answer the offer");
        QCOMPARE(finished.first().at(1).value<TcpLink::SendResult>(), TcpLink::SendResult::Failed);
        QCOMPARE(f.lines.last(), QStringLiteral("Event: Connect failed: Connection refused, frame not sent"));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
    }

    void receiverThatEndsTheConnectionBadly_data()
    {
        // The behaviour travels through the table as an int and is turned back into the enum in
        // the test.
        QTest::addColumn<int>("behaviour");
        QTest::newRow("closes in the middle of the frame") << int(Behaviour::CloseMidFrame);
        QTest::newRow("resets after the frame") << int(Behaviour::ResetAfterFrame);
        QTest::newRow("closes after the frame") << int(Behaviour::CloseWithoutReply);
    }

    void receiverThatEndsTheConnectionBadly()
    {
        QFETCH(int, behaviour);
        Fixture f{Behaviour(behaviour)};
        // A close in the middle of the frame may or may not be noticed before the second write, so
        // the result is left open. What has to hold in each row is the logged close, a count of
        // zero and a link that works again.
        f.send(TestFrames::Max());
        QTRY_VERIFY(f.lines.contains(QStringLiteral("Event: Port Closed")));
        QCOMPARE(f.link.Processed(), 0);
        QCOMPARE(f.link.Processed(), 0);
        // Listening on the closed connection's port, or closed when another connection holds it.
        QVERIFY2(f.socket.State() == TcpSocketControl::sckListening || f.socket.State() == TcpSocketControl::sckClosed,
                 qPrintable(f.lines.join(u'\n')));
        // Brings both permitted states to closed, so the next send cannot be Busy.
        f.link.cmdClose_Click();
        f.receiver.setBehaviour(Behaviour::Reply);
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Written);
        QTRY_COMPARE(f.link.Processed(), 1);
        // The broken exchange may have left an entry of its own at the receiver, so only the last
        // one is compared.
        QCOMPARE(f.receiver.received().last(), TestFrames::Min().toLatin1());
    }

    void replyInOneBytePiecesWithDelays()
    {
        Fixture f(Behaviour::ReplyInBytes);
        f.receiver.setReply("ACK");
        f.send(TestFrames::Standard());
        QTRY_COMPARE(f.link.Processed(), 1);
        // Long enough for the C and the K to be sent. The link closed after the A, so they must
        // change neither the count nor the text.
        QTest::qWait(3 * TestReceiver::PieceGapMs);
        QCOMPARE(f.link.Processed(), 1);
        QCOMPARE(f.replies.last(), QStringLiteral("A"));
    }

    void floodIsNotReadToTheEnd()
    {
        Fixture f(Behaviour::Flood);
        f.send(TestFrames::Standard());
        QTRY_COMPARE(f.link.Processed(), 1);
        // The link closes after one limited read, and that ends the connection under the receiver
        // while it is still writing.
        QTRY_VERIFY(f.receiver.openConnections().isEmpty());
        QVERIFY(f.replies.last().size() <= 64 + TcpSocketControl::MaxDataBytes);
        // The receiver can have written more than the link read, because buffers on the way take
        // bytes as well. The bound is therefore a quarter of the flood, and the amount is printed
        // if the check fails.
        QVERIFY2(f.receiver.floodWritten() < TestReceiver::FloodBytes / 4,
                 qPrintable(QString::number(f.receiver.floodWritten())));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
    }

    void receiverConnectsBackTwice()
    {
        Fixture f(Behaviour::CloseWithoutReply);
        QVERIFY(f.sendUntilListening(TestFrames::Standard()));

        // Both connect before the link has run any events, so both can be waiting when it takes
        // the first request. Only one may be accepted and logged.
        QTcpSocket first, second;
        first.connectToHost(QHostAddress::LocalHost, f.socket.LocalPort());
        second.connectToHost(QHostAddress::LocalHost, f.socket.LocalPort());
        QTRY_VERIFY(!f.lines.filter(QStringLiteral("Event: Connect request id = ")).isEmpty());
        // A second request would be logged a moment later, so the count is taken after a pause.
        QTest::qWait(100);
        QCOMPARE(f.lines.filter(QStringLiteral("Event: Connect request id = ")).size(), 1);
        first.write("FIRST");
        second.write("SECOND");
        QTRY_COMPARE(f.link.Processed(), 1);
        QTest::qWait(100);
        QCOMPARE(f.link.Processed(), 1);
        // Which of the two is accepted is not fixed. Either text will do, but only one reply may
        // be counted.
        QVERIFY(f.replies.last().endsWith(QStringLiteral("FIRST")) || f.replies.last().endsWith(QStringLiteral("SECOND")));
        // The one that was not accepted must be let go as well, not left hanging on a listen that
        // has ended.
        QTRY_COMPARE(first.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
    }

    void greetingBeforeTheFrameIsTakenAsTheReply()
    {
        Fixture f(Behaviour::ReplyOnConnect);
        f.receiver.setReply("HELLO");
        // The greeting may arrive before, between or after the writes, so both outcomes are
        // allowed. In each of them it is counted as the reply and closes the connection.
        const TcpLink::SendResult result = f.send(TestFrames::Standard());
        QTRY_COMPARE(f.link.Processed(), 1);
        QCOMPARE(f.replies.last(), QStringLiteral("HELLO"));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
        if (result != TcpLink::SendResult::Written)
            QVERIFY(f.lines.last().startsWith(QStringLiteral("Event: ")));
    }

    void bytesAboveSevenBitsGoOutAsSingleBytes()
    {
        Fixture f;
        f.receiver.setReply("caf\xe9");
        // Twelve characters that must leave as twelve bytes. As UTF-8 the last two would take two
        // bytes each, C3 A9 and C3 BF, and make fourteen.
        const QString frame = QStringLiteral("0420005caf") + QChar(0xe9) + QChar(0xff);
        f.send(frame);
        QTRY_COMPARE(f.link.Processed(), 1);
        QCOMPARE(f.receiver.received().first(), QByteArray("0420005caf\xe9\xff"));
        // The same holds on the way back: the single byte E9 is read as the character U+00E9,
        // which on its own would not be valid UTF-8.
        QCOMPARE(f.replies, QStringList({QStringLiteral("caf") + QChar(0xe9)}));
    }
};

QTEST_GUILESS_MAIN(tst_LinkSockets)
#include "tst_linksockets.moc"
