#pragma once

#include <QString>

// A record from the data file put into a frame: frame code from its characters 3 and 4, body
// length in four digits, then the record unchanged.
struct RecordFrame
{
    enum class Outcome {
        Framed,
        TooShort, // 10 characters or fewer: skipped without a word
        Refused, // cannot be framed; refusal says why
    };

    Outcome outcome = Outcome::TooShort;
    QString frame;
    QString refusal;

    static RecordFrame build(const QString &record);
};
