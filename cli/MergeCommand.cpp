#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/RunOutputs.h"
#include "core/FileIdentity.h"
#include "report/RunReport.h"
#include "report/RunSummary.h"
#include "run/HeadlessSession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

struct Input
{
    QString path;
    RunSummary summary;
};

QString shardText(const RunSummary::Shard &shard)
{
    return QStringLiteral("%1/%2").arg(shard.index).arg(shard.count);
}

// The first key that an object of the text holds twice, or none. QJsonDocument keeps only one of
// them, so that a count given twice would be read as either; the text is known to be JSON.
std::optional<QString> duplicateKey(const QByteArray &text)
{
    struct Level
    {
        bool object = false;
        bool atKey = false;
        QSet<QString> keys;
    };
    std::vector<Level> levels;
    for (qsizetype at = 0; at < text.size(); ++at) {
        switch (text.at(at)) {
        case '{': levels.push_back({true, true, {}}); break;
        case '[': levels.push_back({false, false, {}}); break;
        case '}':
        case ']': levels.pop_back(); break;
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().atKey = true;
            break;
        case '"': {
            const qsizetype start = at;
            for (++at; text.at(at) != '"'; ++at) {
                if (text.at(at) == '\\')
                    ++at;
            }
            if (levels.empty() || !levels.back().atKey)
                break;
            levels.back().atKey = false;
            // A key's escapes are read as the parser reads them: "a" and "\u0061" are one key.
            const QString key = QJsonDocument::fromJson("[" + text.mid(start, at + 1 - start) + "]").array().first().toString();
            if (levels.back().keys.contains(key))
                return key;
            levels.back().keys.insert(key);
            break;
        }
        default: break;
        }
    }
    return std::nullopt;
}

std::optional<Input> readSummary(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QByteArray text = file.readAll();
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (!document.isObject()) {
        error = QStringLiteral("'%1' is not a run summary: %2")
                    .arg(path,
                         parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                      : QStringLiteral("not a JSON object"));
        return std::nullopt;
    }
    if (const std::optional<QString> key = duplicateKey(text)) {
        error = QStringLiteral("'%1' is not a run summary: the key '%2' is given twice in one object").arg(path, *key);
        return std::nullopt;
    }
    QString problem;
    std::optional<RunSummary> summary = RunSummary::fromJson(document.object(), problem);
    if (!summary) {
        error = QStringLiteral("'%1': %2").arg(path, problem);
        return std::nullopt;
    }
    return Input{path, std::move(*summary)};
}

// Whether the shard read the data file to its end, so that its counts of the file are the whole
// file's.
bool readToTheEnd(const RunSummary &summary)
{
    return summary.runEnded == QLatin1String("end of file");
}

// Why the inputs cannot be merged into one run, or empty.
QString mismatch(const std::vector<Input> &inputs)
{
    const Input &first = inputs.front();
    QHash<int, QString> shardPaths;
    const Input *wholeFile = nullptr; // a shard that read the file to its end
    for (size_t index = 0; index < inputs.size(); ++index) {
        const Input &input = inputs[index];
        const RunSummary &summary = input.summary;
        // One run counted twice would pass for two.
        for (size_t other = 0; other < index; ++other) {
            if (FileIdentity::of(inputs[other].path).sameAs(FileIdentity::of(input.path)))
                return QStringLiteral("'%1' and '%2' are one file").arg(inputs[other].path, input.path);
        }
        if (summary.command != first.summary.command)
            return QStringLiteral("'%1' is a %2 and '%3' a %4")
                .arg(first.path, first.summary.command, input.path, summary.command);
        if (summary.dataFile && first.summary.dataFile
            && (summary.dataFile->sha256 != first.summary.dataFile->sha256
                || summary.dataFile->size != first.summary.dataFile->size))
            return QStringLiteral("'%1' and '%2' are summaries of different data files").arg(first.path, input.path);
        if (summary.shard.has_value() != first.summary.shard.has_value()) {
            const Input &sharded = summary.shard ? input : first;
            const Input &whole = summary.shard ? first : input;
            return QStringLiteral("'%1' is shard %2 and '%3' is not a shard")
                .arg(sharded.path, shardText(*sharded.summary.shard), whole.path);
        }
        if (!summary.shard)
            continue;
        if (summary.shard->count != first.summary.shard->count)
            return QStringLiteral("'%1' is shard %2 and '%3' shard %4")
                .arg(first.path, shardText(*first.summary.shard), input.path, shardText(*summary.shard));
        if (const QString other = shardPaths.value(summary.shard->index); !other.isEmpty())
            return QStringLiteral("'%1' and '%2' are both shard %3").arg(other, input.path, shardText(*summary.shard));
        shardPaths.insert(summary.shard->index, input.path);
        // A send's runners share one --count and one --rate.
        if (!summary.isReplay()
            && (summary.shard->wholeCount != first.summary.shard->wholeCount
                || summary.shard->wholeRate != first.summary.shard->wholeRate))
            return QStringLiteral("'%1' and '%2' are shards of different runs (--count or --rate)").arg(first.path, input.path);
        if (!summary.isReplay())
            continue;
        if (!summary.dataFile)
            return QStringLiteral("'%1' names no data file: it cannot be told a shard of the others' file").arg(input.path);
        // Every shard that reads the whole file says the same of it; one that ended before the
        // end read less.
        if (!readToTheEnd(summary))
            continue;
        if (wholeFile
            && (summary.linesRead != wholeFile->summary.linesRead || summary.refusedLines != wholeFile->summary.refusedLines))
            return QStringLiteral("'%1' and '%2' disagree on the data file: lines read %3 and %4, refused lines %5 and %6")
                .arg(wholeFile->path, input.path)
                .arg(wholeFile->summary.linesRead)
                .arg(summary.linesRead)
                .arg(wholeFile->summary.refusedLines)
                .arg(summary.refusedLines);
        wholeFile = &input;
    }
    // A copy of a summary is one run under two names.
    QHash<QString, QString> runPaths;
    for (const Input &input : inputs) {
        const QString &runId = input.summary.runId;
        if (runId.isEmpty()) // a summary of the first format
            continue;
        if (const QString other = runPaths.value(runId); !other.isEmpty())
            return QStringLiteral("'%1' and '%2' are summaries of one run (run_id %3)").arg(other, input.path, runId);
        runPaths.insert(runId, input.path);
    }
    return {};
}

// Whether a run's own exit status fails the merge: any but 0, unless it is 1 for frames alone
// (not sent, not answered, not matching, the rate not held), which the merge counts again and
// judges on the merged counts and its own thresholds. A status 1 for anything else (nothing
// offered, a threshold of the run's own that failed, a merge that lacked a shard), 2 (the run's
// refusal or error) and 128 + n (a signal) fail it.
bool statusFailsTheMerge(const RunSummary &summary)
{
    if (!summary.exitStatus || *summary.exitStatus == 0)
        return false;
    return *summary.exitStatus != 1 || !summary.failsOnItsFramesAlone();
}

// Whether the counts add up within what a summary holds.
bool countsFit(const std::vector<Input> &inputs)
{
    const auto fits = [&inputs](const auto &countOf) {
        qint64 total = 0;
        for (const Input &input : inputs) {
            const qint64 count = countOf(input.summary);
            if (count > RunSummary::MaxCount - total)
                return false;
            total += count;
        }
        return true;
    };
    for (qint64 RunCounts::*count : {&RunCounts::sent, &RunCounts::replies, &RunCounts::answered, &RunCounts::notSent,
                                     &RunCounts::mismatches, &RunCounts::notJudged}) {
        if (!fits([count](const RunSummary &summary) { return summary.counts.*count; }))
            return false;
    }
    for (qint64 RunSummary::*member : {&RunSummary::recordsNotSent, &RunSummary::refusedLines, &RunSummary::recordsNotFramed,
                                       &RunSummary::linesRead, &RunSummary::framesStarted}) {
        if (!fits([member](const RunSummary &summary) { return summary.*member; }))
            return false;
    }
    // The round trips' sum is in nanoseconds, past 2^53 in a long run, and exact in 64 bits.
    qint64 sum = 0;
    for (const Input &input : inputs) {
        const qint64 part = input.summary.counts.roundTrips.sum().value_or(0);
        if (part > std::numeric_limits<qint64>::max() - sum)
            return false;
        sum += part;
    }
    return true;
}

RunSummary merged(const std::vector<Input> &inputs, const QStringList &arguments)
{
    const RunSummary &first = inputs.front().summary;
    RunSummary whole;
    whole.command = first.command;
    whole.runId = RunSummary::newRunId();
    whole.commandLine = arguments;
    whole.started = first.started;
    whole.dataFile = first.dataFile;
    const bool sharded = first.shard.has_value();
    // A shard's file-wide counts are the file's, once, as a shard that read it to the end counted
    // them (else the one that read the most); runs of their own add up.
    if (sharded) {
        const auto mostRead = std::max_element(inputs.begin(), inputs.end(), [](const Input &one, const Input &other) {
            return std::pair(readToTheEnd(one.summary), one.summary.linesRead)
                < std::pair(readToTheEnd(other.summary), other.summary.linesRead);
        });
        whole.linesRead = mostRead->summary.linesRead;
        whole.refusedLines = mostRead->summary.refusedLines;
    }
    QStringList endings;
    bool everyRateAsked = true;
    for (const Input &input : inputs) {
        const RunSummary &part = input.summary;
        if (part.started.isValid() && (!whole.started.isValid() || part.started < whole.started))
            whole.started = part.started;
        whole.elapsedSeconds = std::max(whole.elapsedSeconds, part.elapsedSeconds);
        // The runs that waited for a start time started as late as the latest of them.
        if (part.startLateSeconds)
            whole.startLateSeconds = std::max(whole.startLateSeconds.value_or(0), *part.startLateSeconds);
        whole.counts += part.counts;
        whole.recordsNotSent += part.recordsNotSent;
        whole.recordsNotFramed += part.recordsNotFramed;
        whole.framesStarted += part.framesStarted;
        if (!sharded) {
            whole.linesRead += part.linesRead;
            whole.refusedLines += part.refusedLines;
        }
        if (part.recordsNotRead)
            whole.recordsNotRead = whole.recordsNotRead.value_or(0) + *part.recordsNotRead;
        everyRateAsked = everyRateAsked && part.rateAsked;
        if (part.rateAsked)
            whole.rateAsked = whole.rateAsked.value_or(0) + *part.rateAsked;
        if (part.rateHeld)
            whole.rateHeld = whole.rateHeld.value_or(0) + *part.rateHeld;
        if (!endings.contains(part.runEnded))
            endings.append(part.runEnded);
        // Second by second from each run's start; a second's percentiles are the highest of the
        // runs', as percentiles of a second cannot be added up.
        if (whole.seconds.size() < part.seconds.size())
            whole.seconds.resize(part.seconds.size());
        for (size_t second = 0; second < part.seconds.size(); ++second) {
            RunSecond &into = whole.seconds[second];
            into.exchanges += part.seconds[second].exchanges;
            into.failures += part.seconds[second].failures;
            into.p50Ns = std::max(into.p50Ns, part.seconds[second].p50Ns);
            into.p99Ns = std::max(into.p99Ns, part.seconds[second].p99Ns);
        }
    }
    if (!everyRateAsked)
        whole.rateAsked.reset();
    // A send's runners each asked for their share: the whole run asked for the rate itself.
    if (sharded && !first.isReplay())
        whole.rateAsked = first.shard->wholeRate;
    whole.runEnded = endings.join(QLatin1String(" and "));
    return whole;
}

ExitStatus refuse(const QString &problem)
{
    std::fprintf(stderr, "ipnd-testgen: merge: %s\n", problem.toLocal8Bit().constData());
    return ExitStatus::Error;
}

} // namespace

Outcome runMerge(const CommandLine &commandLine)
{
    std::vector<Input> inputs;
    for (const QString &path : commandLine.summaries) {
        QString error;
        std::optional<Input> input = readSummary(path, error);
        if (!input)
            return refuse(error);
        inputs.push_back(std::move(*input));
    }
    if (const QString problem = mismatch(inputs); !problem.isEmpty())
        return refuse(problem);
    if (!countsFit(inputs))
        return refuse(QStringLiteral("the counts add up past %1").arg(RunSummary::MaxCount));

    HeadlessSession session(linesDescriptorOf(commandLine));
    RunReport report(QStringLiteral("ipnd-testgen merge"));
    if (!openRunOutputs(commandLine, session, report))
        return ExitStatus::Error;
    bool partial = false;
    if (const std::optional<RunSummary::Shard> shard = inputs.front().summary.shard;
        shard && qsizetype(inputs.size()) < shard->count) {
        // The whole file's counts need every shard: the merge says so, and does not pass.
        QStringList missing;
        for (int index = 0; index < shard->count; ++index) {
            if (std::none_of(inputs.begin(), inputs.end(),
                             [index](const Input &input) { return input.summary.shard->index == index; }))
                missing.append(QStringLiteral("%1/%2").arg(index).arg(shard->count));
        }
        std::fprintf(stderr, "ipnd-testgen: merge: shards missing: %s\n",
                     missing.join(QLatin1String(", ")).toLocal8Bit().constData());
        partial = true;
    }
    for (const Input &input : inputs) {
        if (statusFailsTheMerge(input.summary)) {
            std::fprintf(stderr, "ipnd-testgen: merge: '%s' exited with status %d\n", input.path.toLocal8Bit().constData(),
                         *input.summary.exitStatus);
            partial = true;
        }
    }
    // A run cut short is not a pass, merged or not.
    for (const Input &input : inputs) {
        if (input.summary.cutShort()) {
            std::fprintf(stderr, "ipnd-testgen: merge: '%s' did not finish: run ended: %s\n",
                         input.path.toLocal8Bit().constData(), input.summary.runEnded.toLocal8Bit().constData());
            partial = true;
        }
    }
    RunSummary whole = merged(inputs, commandLine.arguments);
    // Judged on the merged histogram and counts, which no shard's own verdict can tell.
    whole.thresholds = commandLine.thresholds;
    return closeRun(session, report, std::move(whole), partial ? std::optional(ExitStatus::Failed) : std::nullopt);
}
