#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QStringView>

#include <cstddef>
#include <cstring>

// Writes JSON text and ISO times byte for byte as QJsonDocument and QDateTime make them, without
// building a document: the results file takes one line an exchange, which this makes in one pass
// into room made beforehand (enough for what goes in: the caller reserves it). One difference
// from Qt, on purpose: DEL and the C1 controls are escaped, as the control characters below
// U+0020 are, so that a reply cannot drive a terminal that shows the file.
class JsonTextWriter
{
public:
    explicit JsonTextWriter(char *at)
        : m_at(at)
    {
    }

    char *at() const { return m_at; }

    void put(char c) { *m_at++ = c; }
    void put(const char *text, size_t size)
    {
        std::memcpy(m_at, text, size);
        m_at += size;
    }
    template<size_t N>
    void put(const char (&text)[N])
    {
        put(text, N - 1);
    }
    void putInteger(qint64 value);
    void putDigits(qint64 value, int count); // count digits, zeros in front
    void putLatin1(const QByteArray &text) { put(text.constData(), size_t(text.size())); }

    // A JSON string as Qt's JSON writer makes it: '"' and '\' escaped, \b \f \n \r \t for those
    // controls and \u00XX for the other control characters (below U+0020, and unlike Qt's, DEL
    // and U+0080 to U+009F), everything else in UTF-8 but a lone surrogate, which becomes \uXXXX;
    // hex digits in lowercase. It takes the two quotes and at most 6 bytes a UTF-16 unit.
    void putJsonString(QStringView text);

    // The milliseconds since 1970 of a UTC time from 1970 to 9999, whose text putIsoUtcWithMs()
    // makes; else -1, and Qt makes its text.
    static qint64 plainUtcMs(const QDateTime &time);
    // The text of QDateTime::toString(Qt::ISODateWithMs) for a time that plainUtcMs() takes,
    // "yyyy-MM-ddTHH:mm:ss.zzzZ".
    void putIsoUtcWithMs(qint64 ms);

    // Round trips from 1000 ns up to 100 s, whose milliseconds putMilliseconds() writes as Qt's
    // JSON writer writes double(ns) / 1e6; the others are left to qtJsonNumber().
    static bool plainMilliseconds(qint64 ns);
    void putMilliseconds(qint64 ns);
    // A number as Qt's JSON writer shows it.
    static QByteArray qtJsonNumber(double value);

private:
    char *m_at;
};
