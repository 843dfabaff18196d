#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QStringView>

#include <optional>

// Fixed-width decimal fields, as frames, data-file lines and the port box write them: the ASCII
// digits 0 to 9 and nothing else (no blank, sign or digit of another script), leading zeros
// allowed. The one place that says which characters are digits and what number they write.
namespace Digits {

constexpr bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// The most digits that value() reads: more could overflow its number.
constexpr qsizetype MaxDigits = 18;

namespace Detail {

constexpr char16_t unit(QChar c)
{
    return c.unicode();
}
constexpr char16_t unit(char c)
{
    return static_cast<unsigned char>(c);
}

template<typename Text>
bool all(Text text)
{
    for (const auto c : text) {
        if (!isDigit(unit(c)))
            return false;
    }
    return true;
}

template<typename Text>
std::optional<qint64> value(Text text)
{
    if (text.isEmpty() || text.size() > MaxDigits)
        return std::nullopt;
    qint64 number = 0;
    for (const auto c : text) {
        if (!isDigit(unit(c)))
            return std::nullopt;
        number = number * 10 + (unit(c) - u'0');
    }
    return number;
}

} // namespace Detail

// Whether every character is a digit; true for empty text.
inline bool all(QStringView text)
{
    return Detail::all(text);
}
inline bool all(QByteArrayView bytes)
{
    return Detail::all(bytes);
}

// The number that the digits write, or nothing for empty text, more than MaxDigits characters or
// any character that is not a digit.
inline std::optional<qint64> value(QStringView text)
{
    return Detail::value(text);
}
inline std::optional<qint64> value(QByteArrayView bytes)
{
    return Detail::value(bytes);
}

} // namespace Digits
