#pragma once

#include "report/RunCounts.h"
#include "report/RunSeconds.h"
#include "report/Threshold.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What a run of send or replay did, as its closing lines say it and as its --summary file keeps
// it: everything merge needs to add runs up without loss, the histogram of round trips among it.
struct RunSummary
{
    // The number of the file's layout. Merge reads this one and the one before it, which kept no
    // sum of the round trips and no run id.
    static constexpr int Format = 2;
    static constexpr int OldestFormat = 1;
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
        Shard(int shardIndex = 0, int shardCount = 1)
            : index(shardIndex)
            , count(shardCount)
        {
        }

        int index;
        int count;
        // send's: the runner's share of the frames and the whole run's --count (none for a run
        // for a time alone), and the whole run's --rate (none without one).
        std::optional<qint64> countAsked;
        std::optional<qint64> wholeCount;
        std::optional<double> wholeRate;
    };
    // What makes runs alike, as the run's line gave it: merge takes runs that agree on the frame
    // (or data file), TLS and the reply pattern. The receiver is kept, not compared, as runners
    // reach one receiver by different addresses; so are the threads.
    struct Setup
    {
        QString frame; // send's frame; empty for a replay
        bool tls = false;
        std::optional<QString> expect;
        std::optional<double> rate; // --rate as given: the whole run's for a runner of a shard
        QString receiver; // the address and port as given; empty in a merge of runs against different ones
        // The worker threads that carried the links, --threads or its default; none in a merge of
        // runs on different numbers, and in a summary written before it was kept.
        std::optional<int> threads;
    };

    QString command; // "send" or "replay"
    QString runId; // random, one for each run and each merge; empty in a summary of the first format
    QStringList commandLine;
    QDateTime started; // UTC
    std::optional<double> startLateSeconds; // with --start-at: how late the run started, 0 on time
    double elapsedSeconds = 0;

    // What the links did, as the run counted it. The file keeps these totals but exchanges and
    // failures, which a summary read back adds up from its seconds (held at MaxCount), and
    // notAnswered, which is framesNotAnswered(). A replay's counts.notSent are its send attempts
    // failed.
    RunCounts counts;
    qint64 refusedLines = 0;
    // Replay's own.
    qint64 recordsNotSent = 0; // records offered and never written: a replay's frames not sent
    qint64 recordsNotFramed = 0;
    qint64 linesRead = 0;
    std::optional<qint64> recordsNotRead;
    bool recordsNotReadUnknown = false; // the run ended before the end of standard input
    std::optional<DataFile> dataFile;
    std::optional<Shard> shard; // replay's, and send's runner of a shared run
    std::optional<Setup> setup; // none in a summary written before it was kept
    bool mixed = false; // a merge that took runs of different setups (--mixed), or a merge of such a merge

    qint64 framesStarted = 0;
    // The seconds from the first frame's start to the last one's, over which the rate held is
    // counted; none before a frame started, and in a summary written before it was kept.
    std::optional<double> startsSpanSeconds;
    std::optional<double> rateAsked;
    std::optional<double> rateHeld;
    QString runEnded; // "count", "duration", "end of file", "stopped", ...

    RunSeconds seconds;

    // The run's --threshold bounds, in the order given, judged on these counts; a summary read
    // back holds them as its file wrote them.
    QList<Threshold> thresholds;
    // What the process exits with, once the reports are written; in a summary read back, what the
    // run exited with, none in one of the first format.
    std::optional<int> exitStatus;

    // A new run id, random: two runs, or a run and a merge, never share one.
    static QString newRunId();

    bool isReplay() const { return command == QLatin1String("replay"); }
    // A send offers each frame once; a replay offers a held record again until it is written.
    qint64 framesNotSent() const { return isReplay() ? recordsNotSent : counts.notSent; }
    qint64 framesNotAnswered() const { return counts.sent - counts.answered; }
    // Every frame offered was either written or not: a replay's record held and offered again
    // is one frame.
    qint64 framesOffered() const { return counts.sent + framesNotSent(); }
    // Whether the run was cut short by a stop, a failed output or a read error.
    bool cutShort() const;
    // Whether a rate was asked and less than 90% of it held; a run with no rate held is not.
    bool rateNotHeld() const;
    // Whether every frame started was let go at the deadline, none written: a run in which the
    // receiver took nothing, whatever the thresholds say.
    bool nothingWritten() const { return counts.sent == 0 && counts.abandonedAtDeadline > 0; }
    // Whether a frame was not sent or not answered, a reply did not pass or the rate was not
    // held, each unless a threshold on its figure decides it; or a threshold failed.
    bool failed() const;
    // Whether the run fails on its frames alone: a frame not sent or not answered, a reply that did
    // not pass or the rate not held, that no threshold of its own decides, and none of its
    // thresholds failed. A merge counts such frames again and judges them itself.
    bool failsOnItsFramesAlone() const;
    std::vector<Threshold::Verdict> verdicts() const;

    // The closing lines: the rate, when one was asked; the round trips, when one was answered;
    // and the Summary line.
    QStringList closingLines() const;
    QString summaryLine() const;
    // The verdicts after the Summary line: the rate not held, unless a threshold decides it,
    // then one line per threshold.
    QStringList verdictLines() const;
    // The "Rate not held" line when the run fails on it: a rate not held that no threshold decides.
    std::optional<QString> rateVerdict() const;

    QJsonObject toJson() const;
    // A summary read back, or the reason it cannot be (set in error).
    static std::optional<RunSummary> fromJson(const QJsonObject &object, QString &error);

private:
    // Whether no threshold decides that failure, which then fails the run by default.
    bool undecided(Threshold::Failure failure) const;
    // A frame not sent or not answered, a reply that did not pass or the rate not held, that no
    // threshold decides.
    bool failsOnFrames() const;
    bool thresholdFailed() const;
};
