#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// One frame offered to a link and what became of it: the unit of the run's reports.
struct Exchange
{
    enum class Verdict {
        Answered, // a reply came, and it matched what was expected
        Mismatch, // a reply came that did not match
        NotJudged, // a reply came that the pattern's engine gave up on
        NotAnswered, // written, but no reply came
        NotSent, // the link could not write it
    };

    qint64 n = 0; // the number of the offer in the run, from 1
    std::optional<qint64> line; // replay: the data-file line that completed the record
    QString name; // the report's name for it: "standard 3", "record 2 (line 7)"
    QString code;
    std::optional<int> length; // the length field as the header states it, none when not digits
    bool sent = false;
    // The sender's local TCP port of its connection, which the receiver's verdict names as the
    // peer's; none when it got no connection.
    std::optional<quint16> localPort;
    std::optional<QString> reply;
    qint64 roundTripNs = -1; // -1 without a reply
    qint64 durationNs = 0; // from its planned start until it was over
    Verdict verdict = Verdict::NotSent;
    QDateTime started;
    QStringList logLines; // what the log said while it lasted; only for one that failed, as the report shows no other

    bool failed() const { return verdict != Verdict::Answered; }
    static QString verdictText(Verdict verdict);
};

Q_DECLARE_METATYPE(Exchange)
