#include "receiver/FrameCheck.h"

namespace {

bool allDigits(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

FrameCheck rejected(FrameCheck check, const QString &reason)
{
    check.state = FrameCheck::State::Rejected;
    check.reason = reason;
    return check;
}

} // namespace

FrameCheck FrameCheck::judge(const QByteArray &received, bool connectionEnded)
{
    FrameCheck check;
    check.bytes = received.size();
    if (received.size() >= 3) {
        check.code = QString::fromLatin1(received.left(3));
        if (!allDigits(received.left(3)))
            return rejected(check, QStringLiteral("frame code is not three digits"));
    }
    if (received.size() >= 7) {
        const QByteArray length = received.mid(3, 4);
        if (!allDigits(length))
            return rejected(check, QStringLiteral("body length is not four digits"));
        check.bodyLength = length.toInt();
    }
    if (check.bodyLength < 0 || received.size() < 7 + check.bodyLength) {
        if (!connectionEnded)
            return check;
        if (received.isEmpty()) {
            check.state = State::Empty;
            return check;
        }
        return rejected(check, QStringLiteral("body shorter than its length: %1 of %2 bytes")
                                   .arg(qMax<qsizetype>(0, received.size() - 7))
                                   .arg(check.bodyLength < 0 ? QStringLiteral("?") : QString::number(check.bodyLength)));
    }

    const QByteArray body = received.mid(7, check.bodyLength);
    check.bytes = 7 + check.bodyLength;
    check.fields = int(body.count('|')) + 1;
    if (received.size() > check.bytes)
        return rejected(check, QStringLiteral("%1 bytes after the body").arg(received.size() - check.bytes));
    if (check.fields != Fields)
        return rejected(check, QStringLiteral("body has %1 fields, not %2").arg(check.fields).arg(Fields));
    check.state = State::Accepted;
    return check;
}
