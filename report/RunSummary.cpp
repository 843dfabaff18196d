#include "report/RunSummary.h"

#include "report/ClosingLines.h"

#include <QJsonArray>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The bucket scheme, written with every histogram so that merge adds only like to like.
QJsonObject scheme()
{
    return {{QStringLiteral("kind"), QStringLiteral("log-linear")},
            {QStringLiteral("unit"), QStringLiteral("ns")},
            {QStringLiteral("lowest"), LatencyHistogram::LowestNs},
            {QStringLiteral("sub_buckets"), LatencyHistogram::SubBuckets},
            {QStringLiteral("powers"), LatencyHistogram::Powers}};
}

QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue milliseconds(qint64 nanoseconds)
{
    return nanoseconds < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(double(nanoseconds) / 1e6);
}

qint64 nanosecondsOf(const QJsonValue &milliseconds)
{
    return milliseconds.isDouble() ? qint64(std::llround(milliseconds.toDouble() * 1e6)) : -1;
}

// A whole number from 0 to MaxCount, or none.
std::optional<qint64> countOf(const QJsonValue &value)
{
    const double number = value.toDouble(-1);
    if (!value.isDouble() || !(number >= 0) || number > double(RunSummary::MaxCount) || number != std::floor(number))
        return std::nullopt;
    return qint64(number);
}

// A whole number of the object, or none when it is missing or not one.
std::optional<qint64> count(const QJsonObject &object, const QString &key)
{
    return countOf(object.value(key));
}

// A number of milliseconds or a rate: finite and not below 0, or null.
bool isMeasure(const QJsonValue &value)
{
    return value.isNull() || (value.isDouble() && std::isfinite(value.toDouble()) && value.toDouble() >= 0);
}

// A second's percentile in milliseconds: null, or from 0 to the greatest count of nanoseconds that
// a summary holds; past that it would turn into null when read.
bool isRoundTrip(const QJsonValue &value)
{
    return value.isNull() || (isMeasure(value) && value.toDouble() * 1e6 <= double(RunSummary::MaxCount));
}

// Which relation of the counts does not hold, or empty.
QString impossibleCounts(const RunSummary &summary)
{
    const RunCounts &counts = summary.counts;
    if (counts.answered > counts.replies)
        return QStringLiteral("frames_answered %1 exceeds replies %2").arg(counts.answered).arg(counts.replies);
    if (counts.replies > counts.sent)
        return QStringLiteral("replies %1 exceed frames_sent %2").arg(counts.replies).arg(counts.sent);
    if (counts.sent > summary.framesStarted)
        return QStringLiteral("frames_sent %1 exceeds frames_started %2").arg(counts.sent).arg(summary.framesStarted);
    if (counts.mismatches + counts.notJudged > counts.answered)
        return QStringLiteral("replies_not_matching %1 and replies_not_judged %2 exceed frames_answered %3")
            .arg(counts.mismatches)
            .arg(counts.notJudged)
            .arg(counts.answered);
    if (summary.refusedLines > summary.linesRead && summary.isReplay())
        return QStringLiteral("refused_lines %1 exceed lines_read %2").arg(summary.refusedLines).arg(summary.linesRead);
    return {};
}

// The reasons a run ends, alone or, in a merged run, joined by " and ".
bool isRunEnded(const QString &text)
{
    static const QStringList reasons{QStringLiteral("count"),       QStringLiteral("duration"),
                                     QStringLiteral("stopped"),     QStringLiteral("output failed"),
                                     QStringLiteral("end of file"), QStringLiteral("packets"),
                                     QStringLiteral("read error"),  QStringLiteral("receiver took nothing")};
    const QStringList parts = text.split(QStringLiteral(" and "));
    return std::all_of(parts.begin(), parts.end(), [](const QString &part) { return reasons.contains(part); });
}

} // namespace

QString RunSummary::newRunId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool RunSummary::cutShort() const
{
    const QStringList parts = runEnded.split(QStringLiteral(" and "));
    return std::any_of(parts.begin(), parts.end(), [](const QString &part) {
        return part == QLatin1String("stopped") || part == QLatin1String("output failed") || part == QLatin1String("read error");
    });
}

bool RunSummary::rateNotHeld() const
{
    return rateAsked && rateHeld && std::min(*rateHeld, *rateAsked) < 0.9 * *rateAsked;
}

bool RunSummary::undecided(Threshold::Failure failure) const
{
    return std::none_of(thresholds.begin(), thresholds.end(),
                        [failure](const Threshold &threshold) { return threshold.decides(failure); });
}

bool RunSummary::failsOnFrames() const
{
    return (framesNotSent() > 0 && undecided(Threshold::Failure::NotSent))
        || (framesNotAnswered() > 0 && undecided(Threshold::Failure::NotAnswered))
        || (counts.mismatches + counts.notJudged > 0 && undecided(Threshold::Failure::NotMatched))
        || (rateNotHeld() && undecided(Threshold::Failure::RateNotHeld)) || nothingWritten();
}

bool RunSummary::thresholdFailed() const
{
    const std::vector<Threshold::Verdict> judged = verdicts();
    return std::any_of(judged.begin(), judged.end(), [](const Threshold::Verdict &verdict) { return !verdict.passed; });
}

bool RunSummary::failed() const
{
    return failsOnFrames() || thresholdFailed();
}

bool RunSummary::failsOnItsFramesAlone() const
{
    return failsOnFrames() && !thresholdFailed();
}

std::vector<Threshold::Verdict> RunSummary::verdicts() const
{
    std::vector<Threshold::Verdict> judged;
    for (const Threshold &threshold : thresholds)
        judged.push_back(threshold.judge(*this));
    return judged;
}

std::optional<QString> RunSummary::rateVerdict() const
{
    if (!rateNotHeld() || !undecided(Threshold::Failure::RateNotHeld))
        return std::nullopt;
    return rateNotHeldLine(*rateAsked, *rateHeld);
}

QStringList RunSummary::verdictLines() const
{
    QStringList lines;
    if (nothingWritten())
        lines.append(
            QStringLiteral("No frame written: the %1 started were let go at the deadline").arg(counts.abandonedAtDeadline));
    if (const std::optional<QString> rate = rateVerdict())
        lines.append(*rate);
    for (const Threshold::Verdict &verdict : verdicts())
        lines.append(verdict.line());
    return lines;
}

QString RunSummary::summaryLine() const
{
    QString line = QStringLiteral("Summary: frames sent %1, replies %2, frames not sent %3, refused lines %4")
                       .arg(counts.sent)
                       .arg(counts.replies)
                       .arg(framesNotSent())
                       .arg(refusedLines);
    if (framesNotAnswered() > 0)
        line += QStringLiteral(", frames not answered %1").arg(framesNotAnswered());
    if (counts.mismatches > 0)
        line += QStringLiteral(", replies not matching %1").arg(counts.mismatches);
    if (counts.notJudged > 0)
        line += QStringLiteral(", replies not judged %1").arg(counts.notJudged);
    if (counts.abandonedAtDeadline > 0)
        line += QStringLiteral(", abandoned at the deadline %1").arg(counts.abandonedAtDeadline);
    if (isReplay()) {
        line += QStringLiteral(", records not framed %1, lines read %2").arg(recordsNotFramed).arg(linesRead);
        if (counts.notSent > 0)
            line += QStringLiteral(", send attempts failed %1").arg(counts.notSent);
        if (recordsNotRead)
            line += QStringLiteral(", records not read %1").arg(*recordsNotRead);
        else if (recordsNotReadUnknown)
            line += QStringLiteral(", records not read unknown");
    }
    if (!runEnded.isEmpty())
        line += QStringLiteral(", run ended: ") + runEnded;
    return line;
}

QStringList RunSummary::closingLines() const
{
    QStringList lines;
    if (rateAsked)
        lines.append(rateLine(*rateAsked, rateHeld));
    if (!counts.roundTrips.isEmpty())
        lines.append(roundTripLine(counts.roundTrips));
    lines.append(summaryLine());
    return lines;
}

QJsonObject RunSummary::toJson() const
{
    const LatencyHistogram &roundTrips = counts.roundTrips;
    QJsonArray buckets;
    for (int bucket = 0; bucket < LatencyHistogram::BucketCount; ++bucket) {
        if (const qint64 inBucket = roundTrips.bucketCount(bucket))
            buckets.append(QJsonArray{bucket, inBucket});
    }
    QJsonObject histogram = scheme();
    histogram.insert(QStringLiteral("count"), roundTrips.count());
    histogram.insert(QStringLiteral("min_ns"), roundTrips.min());
    histogram.insert(QStringLiteral("max_ns"), roundTrips.max());
    // Exact in the file (Qt writes a 64-bit integer as its digits), for an exact mean of a merge.
    if (const std::optional<qint64> sum = roundTrips.sum())
        histogram.insert(QStringLiteral("sum_ns"), *sum);
    else
        histogram.insert(QStringLiteral("sum_ns"), QJsonValue(QJsonValue::Null));
    histogram.insert(QStringLiteral("buckets"), buckets);

    QJsonArray perSecond;
    for (const RunSecond &second : seconds)
        perSecond.append(QJsonArray{second.exchanges, second.failures, milliseconds(second.p50Ns), milliseconds(second.p99Ns)});

    QJsonObject roundTripMs;
    if (!roundTrips.isEmpty()) {
        roundTripMs = {{QStringLiteral("min"), milliseconds(roundTrips.min())},
                       {QStringLiteral("mean"), milliseconds(roundTrips.mean())},
                       {QStringLiteral("p50"), milliseconds(roundTrips.percentile(50))},
                       {QStringLiteral("p90"), milliseconds(roundTrips.percentile(90))},
                       {QStringLiteral("p95"), milliseconds(roundTrips.percentile(95))},
                       {QStringLiteral("p99"), milliseconds(roundTrips.percentile(99))},
                       {QStringLiteral("p99.9"), milliseconds(roundTrips.percentile(99.9))},
                       {QStringLiteral("max"), milliseconds(roundTrips.max())}};
    }

    QJsonArray judgedThresholds;
    for (const Threshold::Verdict &verdict : verdicts())
        judgedThresholds.append(verdict.toJson());

    QJsonObject object{
        {QStringLiteral("format"), Format},
        {QStringLiteral("run_id"), runId},
        {QStringLiteral("command"), command},
        {QStringLiteral("command_line"), QJsonArray::fromStringList(commandLine)},
        {QStringLiteral("started"), started.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("start_late_s"), optionalNumber(startLateSeconds)},
        {QStringLiteral("elapsed_s"), elapsedSeconds},
        {QStringLiteral("frames_sent"), counts.sent},
        {QStringLiteral("replies"), counts.replies},
        {QStringLiteral("frames_answered"), counts.answered},
        {QStringLiteral("frames_not_sent"), framesNotSent()},
        {QStringLiteral("frames_not_answered"), framesNotAnswered()},
        {QStringLiteral("refused_lines"), refusedLines},
        {QStringLiteral("replies_not_matching"), counts.mismatches},
        {QStringLiteral("replies_not_judged"), counts.notJudged},
        {QStringLiteral("frames_started"), framesStarted},
        {QStringLiteral("starts_span_s"), optionalNumber(startsSpanSeconds)},
        {QStringLiteral("abandoned_at_deadline"), counts.abandonedAtDeadline},
        {QStringLiteral("rate_asked"), optionalNumber(rateAsked)},
        {QStringLiteral("rate_held"), optionalNumber(rateHeld)},
        {QStringLiteral("round_trip_ms"), roundTrips.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(roundTripMs)},
        {QStringLiteral("run_ended"), runEnded},
        {QStringLiteral("histogram"), histogram},
        {QStringLiteral("seconds"), perSecond},
        {QStringLiteral("thresholds"), judgedThresholds},
        {QStringLiteral("exit_status"), exitStatus ? QJsonValue(*exitStatus) : QJsonValue(QJsonValue::Null)},
    };
    if (isReplay()) {
        object.insert(QStringLiteral("records_not_framed"), recordsNotFramed);
        object.insert(QStringLiteral("lines_read"), linesRead);
        object.insert(QStringLiteral("send_attempts_failed"), counts.notSent);
        object.insert(QStringLiteral("records_not_read"),
                      recordsNotRead ? QJsonValue(*recordsNotRead) : QJsonValue(QJsonValue::Null));
        object.insert(QStringLiteral("data_file"),
                      dataFile ? QJsonValue(QJsonObject{{QStringLiteral("name"), dataFile->name},
                                                        {QStringLiteral("size"), dataFile->size},
                                                        {QStringLiteral("sha256"), dataFile->sha256}})
                               : QJsonValue(QJsonValue::Null));
    }
    QJsonValue setupValue(QJsonValue::Null);
    if (setup) {
        const auto text = [](const QString &value) { return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value); };
        setupValue =
            QJsonObject{{QStringLiteral("frame"), text(setup->frame)},
                        {QStringLiteral("tls"), setup->tls},
                        {QStringLiteral("expect"), setup->expect ? QJsonValue(*setup->expect) : QJsonValue(QJsonValue::Null)},
                        {QStringLiteral("rate"), optionalNumber(setup->rate)},
                        {QStringLiteral("receiver"), text(setup->receiver)},
                        {QStringLiteral("threads"), setup->threads ? QJsonValue(*setup->threads) : QJsonValue(QJsonValue::Null)}};
    }
    object.insert(QStringLiteral("run"), setupValue);
    object.insert(QStringLiteral("mixed"), mixed);
    QJsonValue shardValue(QJsonValue::Null);
    if (shard) {
        QJsonObject of{{QStringLiteral("index"), shard->index}, {QStringLiteral("count"), shard->count}};
        if (!isReplay()) {
            const auto countValue = [](const std::optional<qint64> &count) {
                return count ? QJsonValue(*count) : QJsonValue(QJsonValue::Null);
            };
            of.insert(QStringLiteral("count_asked"), countValue(shard->countAsked));
            of.insert(QStringLiteral("whole_count"), countValue(shard->wholeCount));
            of.insert(QStringLiteral("whole_rate"), optionalNumber(shard->wholeRate));
        }
        shardValue = of;
    }
    object.insert(QStringLiteral("shard"), shardValue);
    return object;
}

std::optional<RunSummary> RunSummary::fromJson(const QJsonObject &object, QString &error)
{
    const QJsonValue format = object.value(QStringLiteral("format"));
    if (!format.isDouble()) {
        error = QStringLiteral("not a run summary (no format number)");
        return std::nullopt;
    }
    const int formatNumber = format.toInt();
    if (format.toDouble() != formatNumber || formatNumber < OldestFormat || formatNumber > Format) {
        error = QStringLiteral("summary format %1; this program reads formats %2 to %3")
                    .arg(format.toDouble())
                    .arg(OldestFormat)
                    .arg(Format);
        return std::nullopt;
    }
    const QJsonObject histogram = object.value(QStringLiteral("histogram")).toObject();
    const QJsonObject wanted = scheme();
    for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it) {
        if (histogram.value(it.key()) != it.value()) {
            error = QStringLiteral("a different bucket scheme (%1)").arg(it.key());
            return std::nullopt;
        }
    }

    RunSummary summary;
    if (formatNumber >= 2) {
        summary.runId = object.value(QStringLiteral("run_id")).toString();
        if (summary.runId.isEmpty()) {
            error = QStringLiteral("'run_id' is not a run's id");
            return std::nullopt;
        }
    }
    if (formatNumber >= 2) {
        const QJsonValue status = object.value(QStringLiteral("exit_status"));
        const std::optional<qint64> number = countOf(status);
        if (!status.isNull() && (!number || *number > 255)) {
            error = QStringLiteral("'exit_status' is not an exit status");
            return std::nullopt;
        }
        if (number)
            summary.exitStatus = int(*number);
    }
    // The run's thresholds, so that what it was judged on can be told from what it counted.
    for (const QJsonValue judged : object.value(QStringLiteral("thresholds")).toArray()) {
        QString problem;
        const std::optional<Threshold> threshold =
            Threshold::parse(judged.toObject().value(QStringLiteral("expression")).toString(), problem);
        if (!threshold) {
            error = QStringLiteral("'thresholds' holds one that is not a threshold: ") + problem;
            return std::nullopt;
        }
        summary.thresholds.append(*threshold);
    }
    const auto take = [&](const QString &key, qint64 &into) {
        const std::optional<qint64> value = count(object, key);
        if (!value && error.isEmpty())
            error = QStringLiteral("'%1' is not a count").arg(key);
        into = value.value_or(0);
    };
    summary.command = object.value(QStringLiteral("command")).toString();
    if (summary.command != QLatin1String("send") && summary.command != QLatin1String("replay")) {
        error = QStringLiteral("'command' is neither send nor replay");
        return std::nullopt;
    }
    for (const QJsonValue word : object.value(QStringLiteral("command_line")).toArray())
        summary.commandLine.append(word.toString());
    summary.started = QDateTime::fromString(object.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs);
    summary.elapsedSeconds = object.value(QStringLiteral("elapsed_s")).toDouble(-1);
    if (!summary.started.isValid() || !isMeasure(object.value(QStringLiteral("elapsed_s"))) || summary.elapsedSeconds < 0) {
        error = QStringLiteral("'started' or 'elapsed_s' is not a time");
        return std::nullopt;
    }
    RunCounts &counts = summary.counts;
    take(QStringLiteral("frames_sent"), counts.sent);
    take(QStringLiteral("replies"), counts.replies);
    take(QStringLiteral("frames_answered"), counts.answered);
    take(QStringLiteral("frames_not_sent"), summary.isReplay() ? summary.recordsNotSent : counts.notSent);
    take(QStringLiteral("refused_lines"), summary.refusedLines);
    take(QStringLiteral("replies_not_matching"), counts.mismatches);
    take(QStringLiteral("replies_not_judged"), counts.notJudged);
    take(QStringLiteral("frames_started"), summary.framesStarted);
    // A summary written before the count was kept abandoned none.
    if (object.contains(QStringLiteral("abandoned_at_deadline")))
        take(QStringLiteral("abandoned_at_deadline"), counts.abandonedAtDeadline);
    counts.notAnswered = summary.framesNotAnswered();
    if (summary.isReplay()) {
        take(QStringLiteral("records_not_framed"), summary.recordsNotFramed);
        take(QStringLiteral("lines_read"), summary.linesRead);
        take(QStringLiteral("send_attempts_failed"), counts.notSent);
        summary.recordsNotRead = count(object, QStringLiteral("records_not_read"));
        const QJsonObject dataFile = object.value(QStringLiteral("data_file")).toObject();
        if (!dataFile.isEmpty())
            summary.dataFile = DataFile{dataFile.value(QStringLiteral("name")).toString(),
                                        count(dataFile, QStringLiteral("size")).value_or(-1),
                                        dataFile.value(QStringLiteral("sha256")).toString()};
    }
    if (const QJsonObject shard = object.value(QStringLiteral("shard")).toObject(); !shard.isEmpty()) {
        const std::optional<qint64> index = count(shard, QStringLiteral("index"));
        const std::optional<qint64> of = count(shard, QStringLiteral("count"));
        if (!index || !of || *index >= *of) {
            error = QStringLiteral("'shard' is not I of N");
            return std::nullopt;
        }
        summary.shard = Shard{int(*index), int(*of)};
        if (!summary.isReplay()) {
            summary.shard->countAsked = count(shard, QStringLiteral("count_asked"));
            summary.shard->wholeCount = count(shard, QStringLiteral("whole_count"));
            // A runner's share of the whole count is the one rule gives it: the first whole % N
            // runners take one more.
            const std::optional<qint64> &whole = summary.shard->wholeCount;
            if (whole && summary.shard->countAsked != *whole / *of + (*index < *whole % *of ? 1 : 0)) {
                error = QStringLiteral("'shard' asks a count that is not runner %1's share of %2").arg(*index).arg(*whole);
                return std::nullopt;
            }
            if (const QJsonValue rate = shard.value(QStringLiteral("whole_rate")); rate.isDouble())
                summary.shard->wholeRate = rate.toDouble();
        }
    }
    if (const QJsonValue late = object.value(QStringLiteral("start_late_s")); late.isDouble())
        summary.startLateSeconds = late.toDouble();
    if (const QJsonValue span = object.value(QStringLiteral("starts_span_s")); !span.isUndefined()) {
        if (!isMeasure(span)) {
            error = QStringLiteral("'starts_span_s' is not a time");
            return std::nullopt;
        }
        // The starts lie within the run's time.
        if (span.isDouble() && span.toDouble() > summary.elapsedSeconds + 0.001) {
            error = QStringLiteral("'starts_span_s' is longer than 'elapsed_s'");
            return std::nullopt;
        }
        if (span.isDouble())
            summary.startsSpanSeconds = span.toDouble();
    }
    if (const QJsonValue setup = object.value(QStringLiteral("run")); setup.isObject()) {
        const QJsonObject keys = setup.toObject();
        const QJsonValue expect = keys.value(QStringLiteral("expect"));
        const QJsonValue rate = keys.value(QStringLiteral("rate"));
        const auto isText = [](const QJsonValue &value) { return value.isNull() || value.isString(); };
        if (!keys.value(QStringLiteral("tls")).isBool() || !isText(expect) || !isMeasure(rate)
            || !isText(keys.value(QStringLiteral("frame"))) || !isText(keys.value(QStringLiteral("receiver")))) {
            error = QStringLiteral("'run' is not a run's frame, tls, expect, rate and receiver");
            return std::nullopt;
        }
        // Absent from a summary written before it was kept.
        const QJsonValue threads = keys.value(QStringLiteral("threads"));
        const std::optional<qint64> threadCount = countOf(threads);
        const bool threadsKnown = threadCount && *threadCount >= 1 && *threadCount <= std::numeric_limits<int>::max();
        if (!threadsKnown && !threads.isNull() && !threads.isUndefined()) {
            error = QStringLiteral("'run' has threads that are not a whole number from 1");
            return std::nullopt;
        }
        summary.setup = Setup{keys.value(QStringLiteral("frame")).toString(),
                              keys.value(QStringLiteral("tls")).toBool(),
                              expect.isString() ? std::optional(expect.toString()) : std::nullopt,
                              rate.isDouble() ? std::optional(rate.toDouble()) : std::nullopt,
                              keys.value(QStringLiteral("receiver")).toString(),
                              threadsKnown ? std::optional(int(*threadCount)) : std::nullopt};
    }
    const QJsonValue mixed = object.value(QStringLiteral("mixed"));
    if (!mixed.isUndefined() && !mixed.isBool()) {
        error = QStringLiteral("'mixed' is not true or false");
        return std::nullopt;
    }
    summary.mixed = mixed.toBool();
    if (!error.isEmpty())
        return std::nullopt;
    // What always holds of a run's counts: each answered frame was sent and had its reply; a
    // reply that came outside an exchange follows a frame of its link sent, which it was the only
    // reply to; a frame sent was started first; a reply that did not pass was one of the answered.
    if (const QString problem = impossibleCounts(summary); !problem.isEmpty()) {
        error = QStringLiteral("impossible counts: ") + problem;
        return std::nullopt;
    }
    for (const QString &key : {QStringLiteral("rate_asked"), QStringLiteral("rate_held")}) {
        if (!isMeasure(object.value(key))) {
            error = QStringLiteral("'%1' is not a rate").arg(key);
            return std::nullopt;
        }
    }
    if (const QJsonValue rate = object.value(QStringLiteral("rate_asked")); rate.isDouble())
        summary.rateAsked = rate.toDouble();
    if (const QJsonValue rate = object.value(QStringLiteral("rate_held")); rate.isDouble())
        summary.rateHeld = rate.toDouble();
    summary.runEnded = object.value(QStringLiteral("run_ended")).toString();
    if (!isRunEnded(summary.runEnded)) {
        error = QStringLiteral("'run_ended' is not a reason a run ends");
        return std::nullopt;
    }

    qint64 inBuckets = 0;
    int lowest = -1;
    int highest = -1;
    int previous = -1;
    for (const QJsonValue entry : histogram.value(QStringLiteral("buckets")).toArray()) {
        const QJsonArray pair = entry.toArray();
        const int bucket = pair.at(0).toInt(-1);
        const std::optional<qint64> inBucket = countOf(pair.at(1));
        if (pair.size() != 2 || bucket <= previous || bucket >= LatencyHistogram::BucketCount || !inBucket
            || *inBucket > MaxCount - inBuckets) {
            error = QStringLiteral("a histogram bucket that is not [bucket, count], in order");
            return std::nullopt;
        }
        counts.roundTrips.addToBucket(bucket, *inBucket);
        inBuckets += *inBucket;
        previous = bucket;
        if (*inBucket > 0) {
            lowest = lowest < 0 ? bucket : lowest;
            highest = bucket;
        }
    }
    if (count(histogram, QStringLiteral("count")) != inBuckets) {
        error = QStringLiteral("a histogram whose buckets do not add up to its count");
        return std::nullopt;
    }
    // One round trip for each frame answered.
    if (inBuckets != counts.answered) {
        error = QStringLiteral("impossible counts: a histogram of %1 round trips for frames_answered %2")
                    .arg(inBuckets)
                    .arg(counts.answered);
        return std::nullopt;
    }
    if (inBuckets > 0) {
        // The least and the greatest lie in the first and the last bucket that are not empty.
        const std::optional<qint64> least = count(histogram, QStringLiteral("min_ns"));
        const std::optional<qint64> greatest = count(histogram, QStringLiteral("max_ns"));
        if (!least || !greatest || LatencyHistogram::bucketOf(*least) != lowest
            || LatencyHistogram::bucketOf(*greatest) != highest) {
            error = QStringLiteral("a histogram whose min_ns and max_ns are not in its first and last buckets");
            return std::nullopt;
        }
        counts.roundTrips.setExtremes(*least, *greatest);
    }
    const QJsonValue sum = histogram.value(QStringLiteral("sum_ns"));
    // A merge that took a summary of the first format writes a null sum: it has no mean either.
    if (formatNumber >= 2 && !sum.isNull()) {
        // Every value lies from min to max, and so does their mean.
        const qint64 nanoseconds = sum.toInteger(-1);
        const LatencyHistogram &roundTrips = counts.roundTrips;
        if (!sum.isDouble() || nanoseconds < 0 || double(nanoseconds) != sum.toDouble()
            || (inBuckets > 0
                && (nanoseconds / inBuckets < roundTrips.min()
                    || nanoseconds / inBuckets + (nanoseconds % inBuckets > 0 ? 1 : 0) > roundTrips.max()))
            || (inBuckets == 0 && nanoseconds != 0)) {
            error = QStringLiteral("a histogram whose sum_ns is not a sum of values from min_ns to max_ns");
            return std::nullopt;
        }
        counts.roundTrips.setSum(nanoseconds);
    } else {
        counts.roundTrips.setSum(inBuckets > 0 ? std::nullopt : std::optional<qint64>(0));
    }
    for (const QJsonValue entry : object.value(QStringLiteral("seconds")).toArray()) {
        const QJsonArray second = entry.toArray();
        const std::optional<qint64> exchanges = countOf(second.at(0));
        const std::optional<qint64> failures = countOf(second.at(1));
        if (second.size() != 4 || !exchanges || !failures || !isRoundTrip(second.at(2)) || !isRoundTrip(second.at(3))) {
            error = QStringLiteral("a second that is not [exchanges, failures, p50_ms, p99_ms]");
            return std::nullopt;
        }
        const qint64 p50 = nanosecondsOf(second.at(2));
        const qint64 p99 = nanosecondsOf(second.at(3));
        // A second's failures are among its exchanges, and its p50 lies at or below its p99.
        if (*failures > *exchanges || (p50 >= 0 && p99 >= 0 && p50 > p99) || ((p50 < 0) != (p99 < 0))) {
            error = QStringLiteral("a second whose failures exceed its exchanges or whose p50_ms exceeds its p99_ms");
            return std::nullopt;
        }
        summary.seconds.push_back(RunSecond{*exchanges, *failures, p50, p99});
        // Each is MaxCount at most, and so is what they add up to, which cannot overflow.
        counts.exchanges = std::min(MaxCount, counts.exchanges + *exchanges);
        counts.failures = std::min(MaxCount, counts.failures + *failures);
    }
    return summary;
}
