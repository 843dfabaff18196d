#pragma once

#include <QByteArray>
#include <QString>

// Reads one frame by its header (three-digit frame code, four-digit body length, then that many
// bytes) and judges it.
struct FrameCheck
{
    enum class State {
        Incomplete, // more bytes are needed
        Accepted,
        Rejected,
        Empty, // the connection ended before its first byte: no frame at all
    };

    // What a refused frame broke, as a fixed kind for counting: the reason's text holds numbers
    // and the peer's own bytes. A frame cut short by the frame time-out is TimeOut, which the
    // receiver that timed it out decides.
    enum class Refusal {
        None,
        Header, // cut short in its header
        Length, // a length that is not four digits, an empty body, or a body short of its length
        Code,
        Fields,
        AfterBody, // bytes after the body
        TimeOut,
    };
    static constexpr int RefusalKinds = int(Refusal::TimeOut) + 1;
    // The kind's name, as the receiver's metrics label it.
    static QLatin1String refusalName(Refusal refusal);

    State state = State::Incomplete;
    Refusal refusal = Refusal::None;
    bool cutShort = false; // refused because what came ended before the frame did
    QString code;
    int bodyLength = -1; // as stated in the header, -1 when it is not four digits
    qsizetype bytes = 0; // bytes of the frame taken
    int fields = 0;
    qsizetype bytesAfter = 0; // what came after the body
    QString reason;

    static constexpr int Fields = 53;

    // Judges what has arrived so far. connectionEnded: nothing more will come. dropped: bytes
    // that came after received and were not kept.
    static FrameCheck judge(const QByteArray &received, bool connectionEnded, qsizetype dropped = 0);
};
