/*
 * Reads a trimmed decimal port text; only 1 to 65535 gives a number.
 */
#include "link/PortText.h"

#include "core/Digits.h"

std::optional<quint16> parsePortText(const QString &text)
{
    const QString digits = text.trimmed();
    // Leading zeros count: 0000050003 passes, 00000050003 does not.
    if (digits.size() > 10)
        return std::nullopt;
    const std::optional<qint64> value = Digits::value(digits);
    if (!value || *value < 1 || *value > 65535)
        return std::nullopt;
    return quint16(*value);
}
