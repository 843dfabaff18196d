#include "receiver/FrameCheck.h"

#include "core/Digits.h"

namespace {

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
        if (!Digits::all(QByteArrayView(received).first(3)))
            return rejected(check, QStringLiteral("frame code is not three digits"));
    }
    if (received.size() >= 7) {
        const std::optional<qint64> length = Digits::value(QByteArrayView(received).sliced(3, 4));
        if (!length)
            return rejected(check, QStringLiteral("body length is not four digits"));
        check.bodyLength = int(*length);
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
