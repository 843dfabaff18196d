#include "link/PortText.h"

std::optional<quint16> parsePortText(const QString &text)
{
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 10)
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const qlonglong value = digits.toLongLong();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}
