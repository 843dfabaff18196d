#include "report/JsonTextWriter.h"

#include "core/EscapedText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>

namespace {

char hexDigit(unsigned value)
{
    return "0123456789abcdef"[value & 0xf];
}

constexpr qint64 MsPerDay = 86400000;
constexpr qint64 EndOf9999Ms = 2932897 * MsPerDay; // 10000-01-01T00:00:00Z

} // namespace

void JsonTextWriter::putInteger(qint64 value)
{
    m_at = std::to_chars(m_at, m_at + 20, value).ptr;
}

void JsonTextWriter::putDigits(qint64 value, int count)
{
    for (int i = count - 1; i >= 0; --i, value /= 10)
        m_at[i] = char('0' + value % 10);
    m_at += count;
}

void JsonTextWriter::putJsonString(QStringView text)
{
    put('"');
    const char16_t *src = text.utf16();
    const char16_t *const end = src + text.size();
    while (src != end) {
        const char16_t u = *src++;
        if (u >= 0x20 && u < 0x7f && u != u'"' && u != u'\\') {
            put(char(u));
            continue;
        }
        switch (u) {
        case u'"': put(R"(\")"); continue;
        case u'\\': put(R"(\\)"); continue;
        case u'\b': put(R"(\b)"); continue;
        case u'\f': put(R"(\f)"); continue;
        case u'\n': put(R"(\n)"); continue;
        case u'\r': put(R"(\r)"); continue;
        case u'\t': put(R"(\t)"); continue;
        default: break;
        }
        if (isControlCharacter(u)) {
            put(R"(\u00)");
            put(hexDigit(u >> 4u));
            put(hexDigit(u));
        } else if (u < 0x800) {
            put(char(0xc0 | (u >> 6u)));
            put(char(0x80 | (u & 0x3fu)));
        } else if (!QChar::isSurrogate(u)) {
            put(char(0xe0 | (u >> 12u)));
            put(char(0x80 | ((u >> 6u) & 0x3fu)));
            put(char(0x80 | (u & 0x3fu)));
        } else if (QChar::isHighSurrogate(u) && src != end && QChar::isLowSurrogate(*src)) {
            const char32_t c = QChar::surrogateToUcs4(u, *src++);
            put(char(0xf0 | (c >> 18u)));
            put(char(0x80 | ((c >> 12u) & 0x3fu)));
            put(char(0x80 | ((c >> 6u) & 0x3fu)));
            put(char(0x80 | (c & 0x3fu)));
        } else {
            put(R"(\u)");
            put(hexDigit(u >> 12u));
            put(hexDigit(u >> 8u));
            put(hexDigit(u >> 4u));
            put(hexDigit(u));
        }
    }
    put('"');
}

qint64 JsonTextWriter::plainUtcMs(const QDateTime &time)
{
    if (time.timeSpec() != Qt::UTC)
        return -1;
    const qint64 ms = time.toMSecsSinceEpoch();
    return ms >= 0 && ms < EndOf9999Ms ? ms : -1;
}

void JsonTextWriter::putIsoUtcWithMs(qint64 ms)
{
    // The civil date of a day count from 1970-01-01, over eras of 400 years from 0000-03-01.
    const qint64 dayNumber = ms / MsPerDay + 719468;
    const qint64 era = dayNumber / 146097;
    const qint64 dayOfEra = dayNumber - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthFromMarch = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const qint64 month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const qint64 msOfDay = ms % MsPerDay;
    putDigits(year, 4);
    put('-');
    putDigits(month, 2);
    put('-');
    putDigits(day, 2);
    put('T');
    putDigits(msOfDay / 3600000, 2);
    put(':');
    putDigits(msOfDay / 60000 % 60, 2);
    put(':');
    putDigits(msOfDay / 1000 % 60, 2);
    put('.');
    putDigits(msOfDay % 1000, 3);
    put('Z');
}

// Their double ns / 1e6, in the shortest text that reads back as it, is the exact decimal (at
// most 15 digits) without its trailing zeros, and Qt shows it in decimal form, not as an
// exponent.
bool JsonTextWriter::plainMilliseconds(qint64 ns)
{
    return ns >= 1000 && ns < 100000000000;
}

QByteArray JsonTextWriter::qtJsonNumber(double value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

void JsonTextWriter::putMilliseconds(qint64 ns)
{
    putInteger(ns / 1000000);
    qint64 fraction = ns % 1000000;
    if (fraction == 0)
        return;
    int digits = 6;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    put('.');
    putDigits(fraction, digits);
}
