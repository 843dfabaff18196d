// Bytes as a frame and as a record: the record framing, and the split into two writes as the
// link makes them.
#include "FuzzCheck.h"
#include "core/EventLog.h"
#include "core/FrameLayout.h"
#include "link/SplitPoint.h"
#include "link/TcpLink.h"
#include "replay/RecordFrame.h"
#include "support/FixedClock.h"
#include "support/ScriptedSocket.h"
#include "support/SendAndWait.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_frames";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));

    const qint64 split = splitPoint(text.size());
    FUZZ_CHECK(split == qint64(std::nearbyint(text.size() / 2.0)));
    FUZZ_CHECK(std::abs(2 * split - text.size()) <= 1);

    const RecordFrame framed = RecordFrame::build(text);
    if (framed.outcome == RecordFrame::Outcome::Framed) {
        FUZZ_CHECK(text.size() > 10 && text.size() <= FrameLayout::MaxBodyLength);
        FUZZ_CHECK(framed.frame.size() == text.size() + 7);
        FUZZ_CHECK(framed.frame.mid(7) == text);
        FUZZ_CHECK(framed.frame.mid(3, 4) == QString::number(text.size()).rightJustified(4, u'0'));
    }

    // Through the link: the two parts written join to the frame, the first being the split.
    FixedClock clock;
    EventLog log(clock);
    ScriptedSocket socket;
    TcpLink link(socket, log);
    QTimer::singleShot(0, &socket, [&socket] { socket.connectionEstablished(); });
    const TcpLink::SendResult result = sendAndWait(link, text, QStringLiteral("127.0.0.1"), QStringLiteral("50003"));
    FUZZ_CHECK(result == TcpLink::SendResult::Written);
    FUZZ_CHECK(socket.written.size() == 2);
    FUZZ_CHECK(socket.written.at(0).size() == split);
    FUZZ_CHECK(socket.written.at(0) + socket.written.at(1) == text);
    FUZZ_CHECK(socket.written.join(QString()).toLatin1() == QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
