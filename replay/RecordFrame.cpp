/*
 * Builds a frame from a zero-padded code, the zero-padded record length and the record itself. A
 * record of ten characters or fewer comes back with the default outcome and no refusal text.
 */
#include "replay/RecordFrame.h"

#include "core/Digits.h"
#include "core/FrameLayout.h"

RecordFrame RecordFrame::build(const QString &record)
{
    RecordFrame result;
    if (record.size() <= 10)
        return result;

    result.outcome = Outcome::Refused;
    if (record.size() > FrameLayout::MaxBodyLength) {
        result.refusal =
            QStringLiteral("RSFP: Record not sent: its %1 characters do not fit the four-digit body length").arg(record.size());
        return result;
    }
    const std::optional<qint64> code = Digits::value(QStringView(record).mid(2, 2));
    if (!code) {
        result.refusal =
            QStringLiteral("RSFP: Record not sent: characters 3 and 4 <%1> are not a two-digit frame code").arg(record.mid(2, 2));
        return result;
    }

    result.outcome = Outcome::Framed;
    // A 25-character record with code 07 starts "070025". The record is appended after arg(), so a
    // percent sign in it is not taken for a placeholder.
    result.frame = QStringLiteral("%1%2")
                       .arg(*code, int(FrameLayout::CodeWidth), 10, QLatin1Char('0'))
                       .arg(record.size(), int(FrameLayout::LengthWidth), 10, QLatin1Char('0'))
        + record;
    return result;
}
