#pragma once

#include "report/LatencyHistogram.h"
#include "report/RunSeconds.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// What a run of send or replay did, as its closing lines say it and as its --summary file keeps
// it: everything merge needs to add runs up without loss, the histogram of round trips among it.
struct RunSummary
{
    // The number of the file's layout: merge reads only its own.
    static constexpr int Format = 1;
    // The greatest count a summary holds: JSON's numbers are exact up to 2^53.
    static constexpr qint64 MaxCount = qint64(1) << 53;

    struct DataFile
    {
        QString name;
        qint64 size = 0;
        QString sha256;
    };
    struct Shard
    {
        int index = 0;
        int count = 1;
    };

    QString command; // "send" or "replay"
    QStringList commandLine;
    QDateTime started; // UTC
    double elapsedSeconds = 0;

    qint64 framesSent = 0;
    qint64 replies = 0;
    qint64 answered = 0;
    qint64 framesNotSent = 0;
    qint64 refusedLines = 0;
    qint64 repliesNotMatching = 0;
    qint64 repliesNotJudged = 0;
    // Replay's own.
    qint64 recordsNotFramed = 0;
    qint64 linesRead = 0;
    qint64 sendAttemptsFailed = 0;
    std::optional<qint64> recordsNotRead;
    bool recordsNotReadUnknown = false; // the run ended before the end of standard input
    std::optional<DataFile> dataFile;
    std::optional<Shard> shard;

    qint64 framesStarted = 0;
    std::optional<double> rateAsked;
    std::optional<double> rateHeld;
    QString runEnded; // "count", "duration", "end of file", "stopped", ...

    LatencyHistogram roundTrips;
    RunSeconds seconds;

    bool isReplay() const { return command == QLatin1String("replay"); }
    qint64 framesNotAnswered() const { return framesSent - answered; }
    // Whether the run was cut short by a stop, a failed output or a read error.
    bool cutShort() const;
    bool failed() const { return framesNotSent > 0 || framesNotAnswered() > 0 || repliesNotMatching > 0 || repliesNotJudged > 0; }

    // The closing lines: the rate, when one was asked; the round trips, when one was answered;
    // and the Summary line.
    QStringList closingLines() const;
    QString summaryLine() const;

    QJsonObject toJson() const;
    // A summary read back, or the reason it cannot be (set in error).
    static std::optional<RunSummary> fromJson(const QJsonObject &object, QString &error);
};

// The data file's name, size and SHA-256, read again from its start; none if it cannot be read.
std::optional<RunSummary::DataFile> dataFileIdentity(const QString &path);
