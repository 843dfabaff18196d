// Bytes as a receiver's behaviour, played through the scripted socket into the link's handlers:
// connection outcomes, replies (also between the two writes), closes and connections back.
#include "FuzzCheck.h"
#include "core/EventLog.h"
#include "link/TcpLink.h"
#include "support/FixedClock.h"
#include "support/ScriptedSocket.h"
#include "support/SendAndWait.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdint>

namespace {

// Reads the input as steps of two bytes, an operation and its argument, and checks the link and
// socket states after each. Returns the log lines so that the caller can compare two plays of one
// input.
QStringList play(const uint8_t *data, size_t size)
{
    FixedClock clock;
    EventLog log(clock);
    QStringList messages;
    QObject::connect(&log, &EventLog::lineAdded, [&](const QString &line) { messages.append(line); });
    ScriptedSocket socket;
    TcpLink link(socket, log);
    link.setConnectTimeout(1000);
    qint32 replies = 0;
    qint32 repliesReported = 0;
    QObject::connect(&link, &TcpLink::replyReceived, [&] { ++repliesReported; });

    size_t at = 0;
    // Past the end it gives 0, so a last operation without an argument byte still runs, with
    // argument 0.
    const auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const uint8_t op = next();
        const uint8_t arg = next();
        switch (op % 5) {
        case 0: { // a frame offered; arg picks how its connection goes and what falls between the writes
            // The argument is also the frame's length, cut to what is left: with 5 asked for and 3
            // bytes remaining the frame has 3. An empty frame is possible.
            const QString frame =
                QString::fromLatin1(reinterpret_cast<const char *>(data + at), qMin<qsizetype>(arg, qsizetype(size - at)));
            at += size_t(frame.size());
            // Taken before the offer, since the offer itself changes the socket's state.
            const bool wasClosed = socket.State() == TcpSocketControl::sckClosed;
            const int writesBefore = int(socket.written.size());
            // Queued, so that it runs inside the event loop of sendAndWait, after the link has had
            // its chance to call Connect. The state check makes it do nothing when no attempt is
            // under way. The argument is copied because it is local to this step.
            QTimer::singleShot(0, &socket, [&, arg] {
                if (socket.State() != TcpSocketControl::sckConnecting)
                    return;
                switch (arg % 3) {
                case 0: socket.connectionEstablished(); break;
                case 1: socket.attemptFails(QStringLiteral("Connection refused")); break;
                default: link.cmdClose_Click(); break;
                }
            });
            // Acts on the first of this frame's writes only, and through the queue, so that the
            // event comes after SendData has returned. Argument 3 connects and then brings an
            // early reply, 6 connects and then closes from the peer, and 0 connects and adds
            // nothing.
            socket.onWrite = [&, arg, writesBefore](int writes) {
                if (writes != writesBefore + 1 || (arg / 3) % 3 == 0)
                    return;
                QTimer::singleShot(0, &socket, [&, arg] {
                    if (socket.State() != TcpSocketControl::sckConnected)
                        return;
                    if ((arg / 3) % 3 == 1) {
                        // Before the whole frame: the window's link takes it as the reply.
                        socket.dataArrives(QStringLiteral("early"));
                        ++replies;
                    } else {
                        socket.peerCloses();
                    }
                });
            };
            const TcpLink::SendResult result = sendAndWait(link, frame, QStringLiteral("127.0.0.1"), QStringLiteral("50003"));
            // Without this, a timer left over from a refused offer could fire during a later offer
            // and settle that one's connection instead.
            QCoreApplication::processEvents(); // a queued outcome that found the socket busy
            // The hook holds this frame's write count, so it must not outlive the step.
            socket.onWrite = nullptr;
            // With the socket in any state but closed, the offer must be turned down without a
            // single write.
            if (!wasClosed)
                FUZZ_CHECK(result == TcpLink::SendResult::Busy && socket.written.size() == writesBefore);
            if (result == TcpLink::SendResult::Written) {
                FUZZ_CHECK(socket.written.size() == writesBefore + 2);
                FUZZ_CHECK(socket.written.at(writesBefore) + socket.written.at(writesBefore + 1) == frame);
                FUZZ_CHECK(link.TCPConnected());
            } else {
                // A connection lost between the two writes leaves the first part written, so one
                // write is allowed here but never two.
                FUZZ_CHECK(socket.written.size() <= writesBefore + 1);
            }
            break;
        }
        case 1: // a reply
            if (socket.State() == TcpSocketControl::sckConnected) {
                // The argument is the reply's length; argument 0 gives an empty reply, which still
                // has to count as one.
                socket.dataArrives(QString(int(arg), u'r'));
                ++replies;
                FUZZ_CHECK(socket.State() == TcpSocketControl::sckClosed);
                FUZZ_CHECK(!link.TCPConnected());
            }
            break;
        case 2: // the receiver closes
            if (socket.State() == TcpSocketControl::sckConnected) {
                socket.peerCloses();
                FUZZ_CHECK(socket.State() == TcpSocketControl::sckListening);
                FUZZ_CHECK(messages.last().endsWith(QStringLiteral("Event: Port Closed")));
            }
            break;
        case 3: // a peer connects back
            if (socket.State() == TcpSocketControl::sckListening) {
                // An even argument connects back from the address the frames are sent to and must
                // be accepted. An odd one comes from another address and must be refused, with the
                // socket still listening.
                const bool same = arg % 2 == 0;
                socket.peerAsksToConnect(arg, same ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2"));
                FUZZ_CHECK(socket.State() == (same ? TcpSocketControl::sckConnected : TcpSocketControl::sckListening));
                FUZZ_CHECK(messages.last().endsWith(same ? QStringLiteral(" from <127.0.0.1>") : QStringLiteral(" refused")));
            }
            break;
        default:
            link.cmdClose_Click();
            FUZZ_CHECK(socket.State() == TcpSocketControl::sckClosed);
            break;
        }
        // Every reply counted once, none twice.
        FUZZ_CHECK(link.Processed() == replies);
        FUZZ_CHECK(repliesReported == replies);
    }
    // The text after the first space is the message without its time of day.
    for (const QString &message : std::as_const(messages)) {
        const QString text = message.section(u' ', 1);
        FUZZ_CHECK(text.startsWith(QStringLiteral("Event: ")) || text.startsWith(QStringLiteral("TCP TCP Originate: ")));
    }
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // QCoreApplication keeps referring to argc and argv, so they must live as long as it does. All
    // are static because one application serves every input of the process.
    static int argc = 1;
    static char name[] = "fuzz_link";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Each frame step runs event loops and each input is played twice, so the size limit bounds
    // the time one input can take.
    if (size > 4096)
        return 0;
    // The clock stands still and the events come from the input alone, so both plays must log the
    // same lines.
    FUZZ_CHECK(play(data, size) == play(data, size));
    return 0;
}
