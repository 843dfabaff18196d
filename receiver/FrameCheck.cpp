#include "receiver/FrameCheck.h"

#include "core/CountText.h"
#include "core/Digits.h"
#include "core/FrameLayout.h"

namespace {

FrameCheck rejected(FrameCheck check, FrameCheck::Refusal refusal, const QString &reason)
{
    check.state = FrameCheck::State::Rejected;
    check.refusal = refusal;
    check.reason = reason;
    return check;
}

// Whether what came holds a whole frame by its header, or a header whose length cannot be read.
bool frameComplete(const QByteArray &received)
{
    if (received.size() < FrameLayout::HeaderWidth)
        return false;
    const std::optional<qint64> length =
        Digits::value(QByteArrayView(received).sliced(FrameLayout::CodeWidth, FrameLayout::LengthWidth));
    // An unreadable length counts as complete, since no end could be worked out to wait for.
    return !length || received.size() >= FrameLayout::HeaderWidth + *length;
}

} // namespace

QLatin1String FrameCheck::refusalName(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None: break;
    case Refusal::Header: return QLatin1String("header");
    case Refusal::Length: return QLatin1String("length");
    case Refusal::Code: return QLatin1String("code");
    case Refusal::Fields: return QLatin1String("fields");
    case Refusal::AfterBody: return QLatin1String("after_body");
    case Refusal::TimeOut: return QLatin1String("timeout");
    }
    return QLatin1String("none");
}

FrameCheck FrameCheck::judge(const QByteArray &received, bool connectionEnded, qsizetype dropped)
{
    FrameCheck check;
    check.bytes = received.size();
    if (received.size() >= FrameLayout::CodeWidth) {
        check.code = QString::fromLatin1(received.left(FrameLayout::CodeWidth));
        if (!Digits::all(QByteArrayView(received).first(FrameLayout::CodeWidth))) {
            // The frame is still read to the end that its length gives, so that the refusal comes
            // after the sender's last write rather than between its two.
            if (!connectionEnded && !frameComplete(received))
                return check;
            return rejected(check, Refusal::Code, QStringLiteral("frame code is not three digits"));
        }
    }
    if (received.size() >= FrameLayout::HeaderWidth) {
        const std::optional<qint64> length =
            Digits::value(QByteArrayView(received).sliced(FrameLayout::CodeWidth, FrameLayout::LengthWidth));
        if (!length)
            return rejected(check, Refusal::Length, QStringLiteral("body length is not four digits"));
        check.bodyLength = int(*length);
    }
    if (check.bodyLength < 0 || received.size() < FrameLayout::HeaderWidth + check.bodyLength) {
        if (!connectionEnded)
            return check;
        if (received.isEmpty()) {
            check.state = State::Empty;
            return check;
        }
        check.cutShort = true;
        if (received.size() < FrameLayout::HeaderWidth)
            return rejected(
                check, Refusal::Header,
                QStringLiteral("header cut short: %1 of %2 bytes").arg(received.size()).arg(FrameLayout::HeaderWidth));
        return rejected(check, Refusal::Length,
                        QStringLiteral("body shorter than its length: %1 of %2")
                            .arg(received.size() - FrameLayout::HeaderWidth)
                            .arg(bytesText(check.bodyLength)));
    }

    const QByteArray body = received.mid(FrameLayout::HeaderWidth, check.bodyLength);
    check.bytes = FrameLayout::HeaderWidth + check.bodyLength;
    check.fields = int(body.count('|')) + 1;
    if (check.bodyLength == 0)
        return rejected(check, Refusal::Length, QStringLiteral("body is empty"));
    if (received.size() > check.bytes) {
        check.bytesAfter = received.size() - check.bytes + dropped;
        return rejected(check, Refusal::AfterBody, QStringLiteral("%1 after the body").arg(bytesText(check.bytesAfter)));
    }
    if (check.fields != Fields)
        return rejected(check, Refusal::Fields,
                        QStringLiteral("body has %1, not %2")
                            .arg(countText(check.fields, QStringLiteral("field"), QStringLiteral("fields")))
                            .arg(Fields));
    check.state = State::Accepted;
    return check;
}
