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

    State state = State::Incomplete;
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
