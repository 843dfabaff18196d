// The link's handlers with a scripted socket, so that events land in exactly the order each case
// needs: a reply between the two writes, a close during the wait, a send inside a send.
#include "support/LinkFixture.h"
#include "support/ScriptedSocket.h"
#include "testframes/TestFrames.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// The line that send() logs before it connects to the port and address the fixture starts with.
// The blank before the closing bracket is part of the logged text, so the comparisons need it.
const QString Originate = QStringLiteral("TCP TCP Originate: Local port <50003> Local IP <127.0.0.1 > ");

// The link on a socket that does nothing by itself: a connection, a reply or a close happens only
// when a test calls for it.
struct Fixture : LinkFixture<ScriptedSocket>
{
    // Must be called before send(), which blocks until the attempt ends. The zero timer fires on
    // the first pass of the event loop that runs inside that wait, so the connection comes up
    // while send() is still on the stack.
    void connectOnFirstPass()
    {
        // With the socket as context, a timer still pending when the fixture goes away is dropped
        // and does not call into a dead object.
        QTimer::singleShot(0, &socket, [this] { socket.connectionEstablished(); });
    }
};

} // namespace

class tst_LinkHandlers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test and each data row. The C locale keeps text formatted through the
    // default locale the same on every machine; the expected lines hold numbers such as 0.1.
    void init() { QLocale::setDefault(QLocale::c()); }

    void oneExchange()
    {
        Fixture f;
        f.connectOnFirstPass();
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Written);
        // The frame goes out in two writes, cut near the middle. Standard has 311 characters, so
        // the parts are 156 and 155; Max has 713 and is cut after 356. Both cuts fit half the
        // length with .5 rounded to the even number: 155.5 gives 156, 356.5 gives 356.
        QCOMPARE(f.socket.written, QStringList({TestFrames::Standard().left(156), TestFrames::Standard().mid(156)}));
        QCOMPARE(f.socket.RemoteHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(f.socket.RemotePort(), 50003);
        QVERIFY(f.link.TCPConnected());

        // The first data on the connection completes the exchange: the link logs it, passes the
        // text on, counts it, clears its connected flag and closes the socket.
        f.socket.dataArrives(QStringLiteral("ACK 089"));
        QCOMPARE(f.lines, QStringList({Originate, "Event: Connected", "Event: <127.0.0.1> Data Pkt Rxd"}));
        QCOMPARE(f.replies, QStringList({"ACK 089"}));
        QCOMPARE(f.link.Processed(), 1);
        QVERIFY(!f.link.TCPConnected());
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
    }

    void counterCountsEachReply()
    {
        Fixture f;
        for (int i = 1; i <= 3; ++i) {
            f.connectOnFirstPass();
            QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Written);
            // The reply also closes the socket, and without that the send of the next round would
            // come back as Busy.
            f.socket.dataArrives(QString());
        }
        // An empty reply is a reply too.
        QCOMPARE(f.replies, QStringList({"", "", ""}));
        QCOMPARE(f.link.Processed(), 3);
    }

    // One row for each state, other than closed, that the socket can be brought into here.
    void busySocketDropsTheFrameWithoutATrace_data()
    {
        QTest::addColumn<TcpSocketControl::SocketState>("state");
        QTest::newRow("connecting") << TcpSocketControl::sckConnecting;
        QTest::newRow("connected") << TcpSocketControl::sckConnected;
        QTest::newRow("listening") << TcpSocketControl::sckListening;
        QTest::newRow("error") << TcpSocketControl::sckError;
    }

    // A send on a socket that is not closed returns Busy at once and changes nothing: no connect,
    // no write, no log line and no change of state.
    void busySocketDropsTheFrameWithoutATrace()
    {
        QFETCH(TcpSocketControl::SocketState, state);
        Fixture f;
        // The row's state is reached through the socket's own events, so the link's handlers run
        // as they would in use.
        switch (state) {
        case TcpSocketControl::sckConnecting: f.socket.Connect(); break;
        case TcpSocketControl::sckConnected: f.socket.connectionEstablished(); break;
        case TcpSocketControl::sckListening: f.socket.Listen(); break;
        case TcpSocketControl::sckError: f.socket.attemptFails(QStringLiteral("Connection refused")); break;
        default: QFAIL("the table holds a state that the test cannot put the socket in");
        }
        // Reaching the state may itself have logged lines, such as the one for a connection, and
        // the check below is about the send alone.
        f.lines.clear();
        // The connecting row has already called Connect(), so the count is compared with its value
        // before the send and not with zero.
        const int connects = f.socket.connects;
        QCOMPARE(f.send(TestFrames::Max()), TcpLink::SendResult::Busy);
        QCOMPARE(f.socket.connects, connects);
        QVERIFY(f.socket.written.isEmpty());
        QVERIFY(f.lines.isEmpty());
        QCOMPARE(f.socket.State(), state);
    }

    // The timer runs inside the wait of the outer send, which is where a second click would be
    // handled.
    void secondClickDuringTheWaitIsDropped()
    {
        Fixture f;
        // Starts with a value the nested send must not return, so the test also fails if the timer
        // never runs.
        TcpLink::SendResult nested = TcpLink::SendResult::Written;
        QTimer::singleShot(0, [&] {
            nested = f.send(TestFrames::Long());
            // Comes after the nested send, so that one meets a socket still connecting; it then
            // lets the outer send finish.
            f.socket.connectionEstablished();
        });
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Written);
        QCOMPARE(nested, TcpLink::SendResult::Busy);
        // The writes are joined because only their content matters here: nothing of the Long frame
        // may be among them.
        QCOMPARE(f.socket.written.join(QString()), TestFrames::Standard());
        QCOMPARE(f.lines, QStringList({Originate, "Event: Connected"}));
    }

    // A refused attempt leaves the scripted socket in its error state, in which a send is Busy.
    // The link therefore has to close the socket itself before send() returns, and the second send
    // shows that it did.
    void failedAttemptEndsTheWaitAndFreesTheSocket()
    {
        Fixture f;
        QTimer::singleShot(0, &f.socket, [&] { f.socket.attemptFails(QStringLiteral("Connection refused")); });
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Failed);
        QCOMPARE(f.lines, QStringList({Originate, "Event: Connect failed: Connection refused, frame not sent"}));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
        QVERIFY(f.socket.written.isEmpty());

        f.connectOnFirstPass();
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Written);
    }

    // No connection is queued, so the timeout is the only thing that can end the wait. It is set
    // in milliseconds and logged in seconds: 100 becomes 0.1.
    void attemptThatNeverCompletesTimesOut()
    {
        Fixture f;
        f.link.setConnectTimeout(100);
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Failed);
        QCOMPARE(f.lines, QStringList({Originate, "Event: Connect failed: no connection after 0.1 seconds, frame not sent"}));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
    }

    void closeButtonDuringTheWaitEndsIt()
    {
        Fixture f;
        // The click is delivered by the event loop inside send(), so the close handler runs while
        // the send that it ends is still on the stack.
        QTimer::singleShot(0, &f.link, &TcpLink::cmdClose_Click);
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Failed);
        QCOMPARE(f.lines,
                 QStringList({Originate, "Event: Connect abandoned: the connection was closed before the frame was written"}));
        QVERIFY(f.socket.written.isEmpty());
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
    }

    void sendAfterCloseInsideTheWaitKeepsItsOwnConnection()
    {
        // The operator closes the waiting attempt and clicks another button, whose frame gets a
        // connection of its own; the first frame must not follow it onto that connection.
        Fixture f;
        TcpLink::SendResult nested = TcpLink::SendResult::Busy;
        // The second send runs inside the wait of the first, so the first can return only after
        // the second has. By then the socket is connected again, for the other frame, and its
        // state alone would not tell the first send that its own attempt is over.
        QTimer::singleShot(0, [&] {
            f.link.cmdClose_Click();
            // Queued after the close, so the connection it reports belongs to the second attempt.
            f.connectOnFirstPass();
            nested = f.send(TestFrames::Min());
        });
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Failed);
        QCOMPARE(nested, TcpLink::SendResult::Written);
        QCOMPARE(f.socket.written.join(QString()), TestFrames::Min());
        // The close ends the first send at once, so the second one cannot be mistaken for it.
        QCOMPARE(f.lines,
                 QStringList({Originate, "Event: Connect abandoned: the connection was closed before the frame was written",
                              Originate, "Event: Connected"}));
    }

    // The connected flag outlives a close that no reply came before. A send that took the flag as
    // proof of a connection would write before its own attempt had completed.
    void flagFromAnUnansweredConnectionDoesNotLetTheNextSendWriteEarly()
    {
        Fixture f;
        f.connectOnFirstPass();
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Written);
        f.link.cmdClose_Click(); // no reply: the flag is still set
        QVERIFY(f.link.TCPConnected());

        // No connection is queued for the second send, so it has to end by this timeout.
        f.link.setConnectTimeout(100);
        // Drops the two parts of the first frame, so that anything found here afterwards was
        // written by the second send.
        f.socket.written.clear();
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Failed);
        QVERIFY(f.socket.written.isEmpty());
    }

    // The window takes what comes between the writes as the reply, shows and counts it; a run's
    // link takes it for no reply, as the frame it would answer was never whole.
    void replyBetweenTheWritesCutsTheFrameShort_data()
    {
        QTest::addColumn<bool>("onlyToWholeFrames");
        QTest::newRow("the window's link") << false;
        QTest::newRow("a run's link") << true;
    }

    void replyBetweenTheWritesCutsTheFrameShort()
    {
        QFETCH(bool, onlyToWholeFrames);
        Fixture f;
        f.link.setRepliesOnlyToWholeFrames(onlyToWholeFrames);
        f.socket.onWrite = [&](int writes) {
            if (writes == 1)
                QTimer::singleShot(0, &f.socket, [&] { f.socket.dataArrives(QStringLiteral("NAK")); });
        };
        f.connectOnFirstPass();
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Failed);
        QCOMPARE(f.socket.written, QStringList({TestFrames::Standard().left(156)}));
        if (!onlyToWholeFrames) {
            QCOMPARE(f.lines,
                     QStringList({Originate, "Event: Connected", "Event: <127.0.0.1> Data Pkt Rxd",
                                  "Event: Frame cut short: the connection ended after 156 of 311 characters"}));
            QCOMPARE(f.replies, QStringList{"NAK"});
            QCOMPARE(f.link.Processed(), 1);
            return;
        }
        QCOMPARE(f.lines,
                 QStringList({Originate, "Event: Connected", "Event: <127.0.0.1> Data Pkt Rxd",
                              "Event: Data before the frame was whole, not taken as its reply: NAK",
                              "Event: Frame cut short: the connection ended after 156 of 311 characters"}));
        // Not a reply to the frame, which was not sent: neither shown nor counted.
        QVERIFY(f.replies.isEmpty());
        QCOMPARE(f.link.Processed(), 0);
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
    }

    void closeBetweenTheWritesCutsTheFrameShort()
    {
        Fixture f;
        f.socket.onWrite = [&](int writes) {
            if (writes == 1)
                QTimer::singleShot(0, &f.socket, [&] { f.socket.peerCloses(); });
        };
        f.connectOnFirstPass();
        QCOMPARE(f.send(TestFrames::Max()), TcpLink::SendResult::Failed);
        QCOMPARE(f.socket.written, QStringList({TestFrames::Max().left(356)}));
        // The first two lines, for the attempt and the connection, are skipped.
        QCOMPARE(f.lines.mid(2),
                 QStringList({"Event: Port Closed", "Event: Frame cut short: the connection ended after 356 of 713 characters"}));
        // A close by the peer makes the link listen for a connection back, even when the frame was
        // cut short.
        QCOMPARE(f.socket.State(), TcpSocketControl::sckListening);
    }

    // A run's link writes the second part as soon as the first, before any pass of the event loop:
    // what the receiver does after the first part (queued as it is written) meets a whole frame.
    void runsLinkWritesTheSecondPartAtOnce_data()
    {
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<TcpSocketControl::SocketState>("state");
        QTest::newRow("a reply") << false << QStringList{"Event: <127.0.0.1> Data Pkt Rxd"} << TcpSocketControl::sckClosed;
        QTest::newRow("a close") << true << QStringList{"Event: Port Closed"} << TcpSocketControl::sckListening;
    }

    void runsLinkWritesTheSecondPartAtOnce()
    {
        QFETCH(bool, closes);
        QFETCH(QStringList, after);
        QFETCH(TcpSocketControl::SocketState, state);
        Fixture f;
        f.link.setRepliesOnlyToWholeFrames(true);
        f.link.setBothPartsInOnePass(true);
        int writesAtTheNextPass = -1;
        f.socket.onWrite = [&](int writes) {
            if (writes != 1)
                return;
            QTimer::singleShot(0, &f.socket, [&] {
                writesAtTheNextPass = int(f.socket.written.size());
                if (closes)
                    f.socket.peerCloses();
                else
                    f.socket.dataArrives(QStringLiteral("NAK"));
            });
        };
        f.connectOnFirstPass();
        const TcpLink::SendResult result = f.send(TestFrames::Standard());
        QTRY_VERIFY_WITH_TIMEOUT(writesAtTheNextPass >= 0, 5000);
        QVERIFY2(writesAtTheNextPass == 2,
                 "the event loop ran between the two parts: the link waited a pass before its second write");
        QCOMPARE(result, TcpLink::SendResult::Written);
        QCOMPARE(f.socket.written, QStringList({TestFrames::Standard().left(156), TestFrames::Standard().mid(156)}));
        QCOMPARE(f.lines, QStringList({Originate, "Event: Connected"}) + after);
        QCOMPARE(f.link.Processed(), closes ? 0 : 1);
        QCOMPARE(f.socket.State(), state);
    }

    // A connection that ended before the second part is found by that part's write, which fails
    // (a reset): the close is said, and the frame is cut short, as when the window's link sees
    // the close between its two writes.
    void runsLinkFindsTheCloseByItsSecondWrite()
    {
        Fixture f;
        f.link.setRepliesOnlyToWholeFrames(true);
        f.link.setBothPartsInOnePass(true);
        f.socket.onWrite = [&](int writes) {
            if (writes == 2)
                f.socket.peerCloses();
        };
        f.connectOnFirstPass();
        QCOMPARE(f.send(TestFrames::Max()), TcpLink::SendResult::Failed);
        QCOMPARE(f.lines.mid(2),
                 QStringList({"Event: Port Closed", "Event: Frame cut short: the connection ended after 356 of 713 characters"}));
        QCOMPARE(f.link.Processed(), 0);
        QCOMPARE(f.socket.State(), TcpSocketControl::sckListening);
    }

    // A connection reset before the first part is found by that part's write: nothing of the
    // frame went, as when the window's link sees the close before its first write.
    void runsLinkFindsTheCloseByItsFirstWrite()
    {
        Fixture f;
        f.link.setRepliesOnlyToWholeFrames(true);
        f.link.setBothPartsInOnePass(true);
        f.socket.resetAtWrite = 1;
        f.connectOnFirstPass();
        QSignalSpy finished(&f.link, &TcpLink::sendFinished);
        QCOMPARE(f.send(TestFrames::Max()), TcpLink::SendResult::Failed);
        QCOMPARE(f.lines.mid(2),
                 QStringList(
                     {"Event: Port Closed", "Event: Connect abandoned: the connection was closed before the frame was written"}));
        QVERIFY(f.socket.written.isEmpty());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(f.socket.State(), TcpSocketControl::sckListening);
    }

    // Over TLS no connection back can come: a receiver that closes ends the exchange with one
    // verdict, the one of the stage the frame is in, and the frame is counted once.
    void tlsCloseEndsTheExchangeWithOneVerdict_data()
    {
        QTest::addColumn<int>("closeAfterWrites");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("exchangesFinished");
        QTest::newRow("before the first part")
            << 0 << "Event: Connect abandoned: the connection was closed before the frame was written"
            << int(TcpLink::SendResult::Failed) << 0;
        QTest::newRow("between the parts") << 1 << "Event: Frame cut short: the connection ended after 156 of 311 characters"
                                           << int(TcpLink::SendResult::Failed) << 0;
        QTest::newRow("after the frame") << 2
                                         << "Event: The receiver closed the TLS connection without a reply, and none can come "
                                            "back over TLS: frame not answered"
                                         << int(TcpLink::SendResult::Written) << 1;
    }

    void tlsCloseEndsTheExchangeWithOneVerdict()
    {
        QFETCH(int, closeAfterWrites);
        QFETCH(QString, verdict);
        QFETCH(int, result);
        QFETCH(int, exchangesFinished);
        Fixture f;
        f.socket.canListenBack = false;
        QSignalSpy finished(&f.link, &TcpLink::exchangeFinished);
        QSignalSpy sends(&f.link, &TcpLink::sendFinished);
        f.socket.onWrite = [&](int writes) {
            if (writes == closeAfterWrites)
                QTimer::singleShot(0, &f.socket, [&] { f.socket.peerCloses(); });
        };
        QTimer::singleShot(0, &f.socket, [&] {
            f.socket.connectionEstablished();
            if (closeAfterWrites == 0)
                f.socket.peerCloses();
        });
        QCOMPARE(int(f.send(TestFrames::Standard())), result);
        QTRY_COMPARE_WITH_TIMEOUT(f.socket.State(), TcpSocketControl::sckClosed, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), exchangesFinished, 5000);
        QCOMPARE(f.lines, QStringList({Originate, "Event: Connected", "Event: Port Closed", verdict}));
        QCOMPARE(sends.size(), 1);
        if (exchangesFinished == 1)
            QCOMPARE(finished.constFirst().at(1).toBool(), false);
    }

    void receiverClosesThenConnectsBack()
    {
        Fixture f;
        f.connectOnFirstPass();
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Written);
        f.socket.peerCloses();
        QCOMPARE(f.lines.last(), QStringLiteral("Event: Port Closed"));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckListening);
        // A close by the peer leaves the flag set; it is the late reply at the end of this test
        // that clears it.
        QVERIFY(f.link.TCPConnected());
        // Listening counts as busy, so no new frame can go out until the connection back has
        // brought its reply or the operator closes.
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Busy);

        // Only the address the frame was sent to may connect back. A refusal leaves the listen
        // open, so the request that follows can still be accepted.
        f.socket.peerAsksToConnect(41, QStringLiteral("127.0.0.9"));
        QCOMPARE(f.lines.last(), QStringLiteral("Event: Connect request id = 41 from <127.0.0.9> refused"));
        QCOMPARE(f.socket.refused, QList<qint32>({41}));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckListening);

        f.socket.peerAsksToConnect(42, QStringLiteral("127.0.0.1"));
        QCOMPARE(f.lines.last(), QStringLiteral("Event: Connect request id = 42 from <127.0.0.1>"));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckConnected);

        // Data on the connection back is handled like a direct reply: it is counted once, and then
        // the socket is closed and the flag cleared.
        f.socket.dataArrives(QStringLiteral("late reply"));
        QCOMPARE(f.lines.last(), QStringLiteral("Event: <127.0.0.1> Data Pkt Rxd"));
        QCOMPARE(f.link.Processed(), 1);
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
        QVERIFY(!f.link.TCPConnected());
    }

    void floodIsCutAndSaidSo()
    {
        Fixture f;
        f.connectOnFirstPass();
        f.send(TestFrames::Min());
        // Three times the limit arrives in one event. The link keeps the first MaxDataBytes, logs
        // the cut after the line for the reply, and still counts a single reply.
        f.socket.dataArrives(QString(3 * TcpSocketControl::MaxDataBytes, u'F'));
        QCOMPARE(f.lines.mid(2),
                 QStringList({"Event: <127.0.0.1> Data Pkt Rxd", "Event: Reply cut at 1048576 bytes: the rest was not read"}));
        QCOMPARE(f.replies, QStringList({QString(TcpSocketControl::MaxDataBytes, u'F')}));
        QCOMPARE(f.link.Processed(), 1);
    }

    void failedListenIsLoggedAndLeavesTheSocketFree()
    {
        Fixture f;
        // Makes the listen that follows the peer's close fail. The link must then leave the socket
        // closed, since in any other state the next send would be Busy.
        f.socket.listenError = QStringLiteral("The bound address is already in use");
        f.connectOnFirstPass();
        f.send(TestFrames::Standard());
        f.socket.peerCloses();
        QCOMPARE(f.lines.mid(2),
                 QStringList({"Event: Port Closed",
                              "Event: Listen failed on port 41234: The bound address is already in "
                              "use, no connection back can come"}));
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
        f.connectOnFirstPass();
        QCOMPARE(f.send(TestFrames::Min()), TcpLink::SendResult::Written);
    }

    void unusablePortOrAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("line");
        // The tail shared by the port rows. It begins with the bracket that closes the quoted port
        // text.
        const QString needed = QStringLiteral(">: a whole number from 1 to 65535 is needed, frame not sent");
        QTest::newRow("empty port") << ""
                                    << "127.0.0.1"
                                    << "Event: Invalid port <" + needed;
        QTest::newRow("letters") << "abc"
                                 << "127.0.0.1"
                                 << "Event: Invalid port <abc" + needed;
        QTest::newRow("zero") << "0"
                              << "127.0.0.1"
                              << "Event: Invalid port <0" + needed;
        // One above the largest port; cut to 16 bits it would become 0.
        QTest::newRow("65536") << "65536"
                               << "127.0.0.1"
                               << "Event: Invalid port <65536" + needed;
        QTest::newRow("negative") << "-1"
                                  << "127.0.0.1"
                                  << "Event: Invalid port <-1" + needed;
        QTest::newRow("trailing letters") << "50003x"
                                          << "127.0.0.1"
                                          << "Event: Invalid port <50003x" + needed;
        // Too large even for 64 bits, so the conversion itself has to report the overflow.
        QTest::newRow("huge") << "99999999999999999999"
                              << "127.0.0.1"
                              << "Event: Invalid port <99999999999999999999" + needed;
        QTest::newRow("fraction") << "50003.5"
                                  << "127.0.0.1"
                                  << "Event: Invalid port <50003.5" + needed;
        QTest::newRow("empty address") << "50003"
                                       << ""
                                       << "Event: Invalid address <>: no receiver address given, frame not sent";
        // Blanks alone count as no address, yet the line shows them as they were entered.
        QTest::newRow("blank address") << "50003"
                                       << "   "
                                       << "Event: Invalid address <   >: no receiver address given, frame not sent";
    }

    // No connection is queued because the input is turned down before any attempt: the log holds
    // the one error line, without the line for an attempt.
    void unusablePortOrAddressSendsNothing()
    {
        QFETCH(QString, port);
        QFETCH(QString, address);
        QFETCH(QString, line);
        Fixture f;
        f.port = port;
        f.address = address;
        QCOMPARE(f.send(TestFrames::Standard()), TcpLink::SendResult::Failed);
        QCOMPARE(f.lines, QStringList({line}));
        QCOMPARE(f.socket.connects, 0);
        QCOMPARE(f.socket.State(), TcpSocketControl::sckClosed);
    }

    void portAndAddressAreTheOffersOwn()
    {
        Fixture f;
        // The port is read as a decimal number with blanks around it ignored: 050010 gives 50010,
        // where octal reading would give 20488. The address is passed on and logged exactly as
        // entered, leading blank included.
        f.port = QStringLiteral(" 050010 ");
        f.address = QStringLiteral(" 127.0.0.1");
        f.connectOnFirstPass();
        f.send(TestFrames::Min());
        QCOMPARE(f.socket.RemotePort(), 50010);
        QCOMPARE(f.socket.RemoteHost(), QStringLiteral(" 127.0.0.1"));
        QCOMPARE(f.lines.first(), QStringLiteral("TCP TCP Originate: Local port <50010> Local IP < 127.0.0.1 > "));
    }
};

QTEST_GUILESS_MAIN(tst_LinkHandlers)
#include "tst_linkhandlers.moc"
