#include "core/EscapedText.h"

#include <algorithm>
#include <utility>

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

bool needsEscape(QChar c)
{
    return isControlCharacter(c.unicode());
}

} // namespace

QString escapedText(QStringView text)
{
    // Most texts have nothing to escape; they are copied without a character-by-character pass.
    if (std::none_of(text.begin(), text.end(), needsEscape))
        return text.toString();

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
                escaped += QLatin1Char(hexDigits[c.unicode() >> 4]);
                escaped += QLatin1Char(hexDigits[c.unicode() & 0xf]);
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

QString jsonControlsEscaped(QString json)
{
    // QJsonDocument escapes those below U+0020 itself.
    const auto leftRaw = [](QChar c) { return c.unicode() >= 0x7f && isControlCharacter(c.unicode()); };
    if (std::none_of(json.cbegin(), json.cend(), leftRaw))
        return json;
    QString escaped;
    escaped.reserve(json.size() + 16);
    for (const QChar c : std::as_const(json)) {
        if (leftRaw(c)) {
            escaped += u"\\u00";
            escaped += QLatin1Char(hexDigits[c.unicode() >> 4]);
            escaped += QLatin1Char(hexDigits[c.unicode() & 0xf]);
        } else {
            escaped += c;
        }
    }
    return escaped;
}
