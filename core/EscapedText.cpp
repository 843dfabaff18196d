/*
 * Writes a text's control characters as visible backslash escapes; everything else, a backslash
 * included, is copied unchanged.
 */
#include "core/EscapedText.h"

#include <algorithm>

namespace {

bool needsEscape(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

} // namespace

QString escapedText(QStringView text)
{
    // Most texts have nothing to escape; they are copied without a character-by-character pass.
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text.toString();

    static constexpr char hexDigits[] = "0123456789abcdef";
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\r': escaped += u"\\r"; break;
        case u'\n': escaped += u"\\n"; break;
        case u'\t': escaped += u"\\t"; break;
        default:
            if (needsEscape(c)) {
                escaped += u"\\x";
                // Only values below 0x20 and 0x7f itself get here, so the high digit is at most 7
                // and two digits are enough: 0x1b becomes \x1b.
                escaped += QLatin1Char(hexDigits[c.unicode() >> 4]);
                escaped += QLatin1Char(hexDigits[c.unicode() & 0xf]);
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}
