#include "cli/RunSummary.h"

#include "cli/RoundTrips.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>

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

// A whole number of the object, or none when it is missing or not one.
std::optional<qint64> count(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() != std::floor(value.toDouble()))
        return std::nullopt;
    return qint64(value.toDouble());
}

} // namespace

QString RunSummary::summaryLine() const
{
    QString line = QStringLiteral("Summary: frames sent %1, replies %2, frames not sent %3, refused lines %4")
                       .arg(framesSent)
                       .arg(replies)
                       .arg(framesNotSent)
                       .arg(refusedLines);
    if (framesNotAnswered() > 0)
        line += QStringLiteral(", frames not answered %1").arg(framesNotAnswered());
    if (repliesNotMatching > 0)
        line += QStringLiteral(", replies not matching %1").arg(repliesNotMatching);
    if (repliesNotJudged > 0)
        line += QStringLiteral(", replies not judged %1").arg(repliesNotJudged);
    if (isReplay()) {
        line += QStringLiteral(", records not framed %1, lines read %2").arg(recordsNotFramed).arg(linesRead);
        if (sendAttemptsFailed > 0)
            line += QStringLiteral(", send attempts failed %1").arg(sendAttemptsFailed);
        if (recordsNotRead)
            line += QStringLiteral(", records not read %1").arg(*recordsNotRead);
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
    if (!roundTrips.isEmpty())
        lines.append(roundTripLine(roundTrips));
    lines.append(summaryLine());
    return lines;
}

QJsonObject RunSummary::toJson() const
{
    QJsonArray buckets;
    for (int bucket = 0; bucket < LatencyHistogram::BucketCount; ++bucket) {
        if (const qint64 inBucket = roundTrips.bucketCount(bucket))
            buckets.append(QJsonArray{bucket, inBucket});
    }
    QJsonObject histogram = scheme();
    histogram.insert(QStringLiteral("count"), roundTrips.count());
    histogram.insert(QStringLiteral("min_ns"), roundTrips.min());
    histogram.insert(QStringLiteral("max_ns"), roundTrips.max());
    histogram.insert(QStringLiteral("buckets"), buckets);

    QJsonArray perSecond;
    for (const RunSecond &second : seconds)
        perSecond.append(QJsonArray{second.exchanges, second.failures, milliseconds(second.p50Ns), milliseconds(second.p99Ns)});

    QJsonObject roundTripMs;
    if (!roundTrips.isEmpty()) {
        roundTripMs = {{QStringLiteral("min"), milliseconds(roundTrips.min())},
                       {QStringLiteral("p50"), milliseconds(roundTrips.percentile(50))},
                       {QStringLiteral("p90"), milliseconds(roundTrips.percentile(90))},
                       {QStringLiteral("p99"), milliseconds(roundTrips.percentile(99))},
                       {QStringLiteral("p99.9"), milliseconds(roundTrips.percentile(99.9))},
                       {QStringLiteral("max"), milliseconds(roundTrips.max())}};
    }

    QJsonObject object{
        {QStringLiteral("format"), Format},
        {QStringLiteral("command"), command},
        {QStringLiteral("command_line"), QJsonArray::fromStringList(commandLine)},
        {QStringLiteral("started"), started.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("elapsed_s"), elapsedSeconds},
        {QStringLiteral("frames_sent"), framesSent},
        {QStringLiteral("replies"), replies},
        {QStringLiteral("frames_answered"), answered},
        {QStringLiteral("frames_not_sent"), framesNotSent},
        {QStringLiteral("frames_not_answered"), framesNotAnswered()},
        {QStringLiteral("refused_lines"), refusedLines},
        {QStringLiteral("replies_not_matching"), repliesNotMatching},
        {QStringLiteral("replies_not_judged"), repliesNotJudged},
        {QStringLiteral("frames_started"), framesStarted},
        {QStringLiteral("rate_asked"), optionalNumber(rateAsked)},
        {QStringLiteral("rate_held"), optionalNumber(rateHeld)},
        {QStringLiteral("round_trip_ms"), roundTrips.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(roundTripMs)},
        {QStringLiteral("run_ended"), runEnded},
        {QStringLiteral("histogram"), histogram},
        {QStringLiteral("seconds"), perSecond},
    };
    if (isReplay()) {
        object.insert(QStringLiteral("records_not_framed"), recordsNotFramed);
        object.insert(QStringLiteral("lines_read"), linesRead);
        object.insert(QStringLiteral("send_attempts_failed"), sendAttemptsFailed);
        object.insert(QStringLiteral("records_not_read"),
                      recordsNotRead ? QJsonValue(*recordsNotRead) : QJsonValue(QJsonValue::Null));
        object.insert(QStringLiteral("data_file"),
                      dataFile ? QJsonValue(QJsonObject{{QStringLiteral("name"), dataFile->name},
                                                        {QStringLiteral("size"), dataFile->size},
                                                        {QStringLiteral("sha256"), dataFile->sha256}})
                               : QJsonValue(QJsonValue::Null));
        object.insert(
            QStringLiteral("shard"),
            shard ? QJsonValue(QJsonObject{{QStringLiteral("index"), shard->index}, {QStringLiteral("count"), shard->count}})
                  : QJsonValue(QJsonValue::Null));
    }
    return object;
}

std::optional<RunSummary> RunSummary::fromJson(const QJsonObject &object, QString &error)
{
    const QJsonValue format = object.value(QStringLiteral("format"));
    if (!format.isDouble()) {
        error = QStringLiteral("not a run summary (no format number)");
        return std::nullopt;
    }
    if (format.toInt() != Format) {
        error = QStringLiteral("summary format %1; this program reads format %2").arg(format.toDouble()).arg(Format);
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
    for (const QJsonValue &word : object.value(QStringLiteral("command_line")).toArray())
        summary.commandLine.append(word.toString());
    summary.started = QDateTime::fromString(object.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs);
    summary.elapsedSeconds = object.value(QStringLiteral("elapsed_s")).toDouble();
    take(QStringLiteral("frames_sent"), summary.framesSent);
    take(QStringLiteral("replies"), summary.replies);
    take(QStringLiteral("frames_answered"), summary.answered);
    take(QStringLiteral("frames_not_sent"), summary.framesNotSent);
    take(QStringLiteral("refused_lines"), summary.refusedLines);
    take(QStringLiteral("replies_not_matching"), summary.repliesNotMatching);
    take(QStringLiteral("replies_not_judged"), summary.repliesNotJudged);
    take(QStringLiteral("frames_started"), summary.framesStarted);
    if (summary.isReplay()) {
        take(QStringLiteral("records_not_framed"), summary.recordsNotFramed);
        take(QStringLiteral("lines_read"), summary.linesRead);
        take(QStringLiteral("send_attempts_failed"), summary.sendAttemptsFailed);
        summary.recordsNotRead = count(object, QStringLiteral("records_not_read"));
        const QJsonObject dataFile = object.value(QStringLiteral("data_file")).toObject();
        if (!dataFile.isEmpty())
            summary.dataFile = DataFile{dataFile.value(QStringLiteral("name")).toString(),
                                        count(dataFile, QStringLiteral("size")).value_or(-1),
                                        dataFile.value(QStringLiteral("sha256")).toString()};
        const QJsonObject shard = object.value(QStringLiteral("shard")).toObject();
        if (!shard.isEmpty()) {
            const std::optional<qint64> index = count(shard, QStringLiteral("index"));
            const std::optional<qint64> of = count(shard, QStringLiteral("count"));
            if (!index || !of || *index >= *of) {
                error = QStringLiteral("'shard' is not I of N");
                return std::nullopt;
            }
            summary.shard = Shard{int(*index), int(*of)};
        }
    }
    if (!error.isEmpty())
        return std::nullopt;
    if (const QJsonValue rate = object.value(QStringLiteral("rate_asked")); rate.isDouble())
        summary.rateAsked = rate.toDouble();
    if (const QJsonValue rate = object.value(QStringLiteral("rate_held")); rate.isDouble())
        summary.rateHeld = rate.toDouble();
    summary.runEnded = object.value(QStringLiteral("run_ended")).toString();

    qint64 inBuckets = 0;
    for (const QJsonValue &entry : histogram.value(QStringLiteral("buckets")).toArray()) {
        const QJsonArray pair = entry.toArray();
        const int bucket = pair.at(0).toInt(-1);
        const double inBucket = pair.at(1).toDouble(-1);
        if (pair.size() != 2 || bucket < 0 || bucket >= LatencyHistogram::BucketCount || inBucket < 0
            || inBucket != std::floor(inBucket)) {
            error = QStringLiteral("a histogram bucket that is not [bucket, count]");
            return std::nullopt;
        }
        summary.roundTrips.addToBucket(bucket, qint64(inBucket));
        inBuckets += qint64(inBucket);
    }
    if (count(histogram, QStringLiteral("count")) != inBuckets) {
        error = QStringLiteral("a histogram whose buckets do not add up to its count");
        return std::nullopt;
    }
    if (inBuckets > 0)
        summary.roundTrips.setExtremes(qint64(histogram.value(QStringLiteral("min_ns")).toDouble()),
                                       qint64(histogram.value(QStringLiteral("max_ns")).toDouble()));
    for (const QJsonValue &entry : object.value(QStringLiteral("seconds")).toArray()) {
        const QJsonArray second = entry.toArray();
        summary.seconds.push_back(RunSecond{qint64(second.at(0).toDouble()), qint64(second.at(1).toDouble()),
                                            nanosecondsOf(second.at(2)), nanosecondsOf(second.at(3))});
    }
    return summary;
}

std::optional<RunSummary::DataFile> dataFileIdentity(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return RunSummary::DataFile{QFileInfo(path).fileName(), file.size(), QString::fromLatin1(hash.result().toHex())};
}
