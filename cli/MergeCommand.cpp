#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/RunOutputs.h"
#include "core/FileIdentity.h"
#include "report/ClosingLines.h"
#include "report/RunReport.h"
#include "report/RunSummary.h"
#include "run/HeadlessSession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cmath>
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

// The first key in which two runs are not alike, "frame: standard and long", or empty. Summaries
// that do not record it are taken as alike.
QString setupDifference(const RunSummary &one, const RunSummary &other)
{
    if (one.dataFile && other.dataFile
        && (one.dataFile->sha256 != other.dataFile->sha256 || one.dataFile->size != other.dataFile->size)) {
        // Two files of one name are told apart by their contents.
        const bool sameName = one.dataFile->name == other.dataFile->name;
        return QStringLiteral("data_file: %1 and %2")
            .arg(sameName ? one.dataFile->sha256 : one.dataFile->name, sameName ? other.dataFile->sha256 : other.dataFile->name);
    }
    if (!one.setup || !other.setup)
        return {};
    const RunSummary::Setup &first = *one.setup;
    const RunSummary::Setup &second = *other.setup;
    const auto orNone = [](const std::optional<QString> &text) { return text.value_or(QStringLiteral("none")); };
    if (first.frame != second.frame)
        return QStringLiteral("frame: %1 and %2").arg(first.frame, second.frame);
    if (first.tls != second.tls)
        return QStringLiteral("tls: %1 and %2").arg(first.tls ? u"true" : u"false", second.tls ? u"true" : u"false");
    if (first.expect != second.expect)
        return QStringLiteral("expect: %1 and %2").arg(orNone(first.expect), orNone(second.expect));
    return {};
}

// Why the inputs cannot be merged into one run, or empty. With mixed, runs that are not alike
// are merged all the same, and what they differ in goes into differences.
QString mismatch(const std::vector<Input> &inputs, bool mixed, QStringList &differences)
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
        // A send's counts and a replay's do not mean the same: not even --mixed adds them up.
        if (summary.command != first.summary.command)
            return QStringLiteral("'%1' and '%2' differ in command: %3 and %4")
                .arg(first.path, input.path, first.summary.command, summary.command);
        if (const QString difference = setupDifference(first.summary, summary); !difference.isEmpty()) {
            QString said = QStringLiteral("'%1' and '%2' differ in %3").arg(first.path, input.path, difference);
            // Shards of two files are no one file's shards, whose file-wide counts are taken once.
            if (!mixed || (summary.shard && difference.startsWith(QLatin1String("data_file:"))))
                return said;
            differences.append(said);
        }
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

constexpr qint64 MaxStartsApartMs = qint64(7) * 24 * 3600 * 1000;

qint64 startOf(const Input &input)
{
    return input.summary.started.toMSecsSinceEpoch();
}

// The earliest start and the latest, in milliseconds since 1970.
std::pair<qint64, qint64> startsOf(const std::vector<Input> &inputs)
{
    const auto [first, last] = std::minmax_element(
        inputs.begin(), inputs.end(), [](const Input &one, const Input &other) { return startOf(one) < startOf(other); });
    return {startOf(*first), startOf(*last)};
}

// The frames started a second over the merged run, by the rule of a run's own rate held: the
// frames started less one over the time from the first start to the last, a run's starts lying
// from its start to starts_span_s after it on the wall clock. A run whose receiver took nothing
// started frames that went nowhere, and counts in neither. Without every run's starts_span_s (a
// summary written before it was kept), the frames started over the time from the first start to
// the last end.
struct MergedRate
{
    std::optional<double> held;
    std::optional<double> startsSpanSeconds; // from the merged run's start, when every run kept its own
};

MergedRate mergedRateHeld(const std::vector<Input> &inputs)
{
    std::vector<const Input *> took;
    for (const Input &input : inputs) {
        if (input.summary.counts.sent > 0)
            took.push_back(&input);
    }
    if (took.empty())
        return {};
    const bool everySpan =
        std::all_of(took.begin(), took.end(), [](const Input *input) { return input->summary.startsSpanSeconds.has_value(); });
    const qint64 firstMs = startOf(**std::min_element(
        took.begin(), took.end(), [](const Input *one, const Input *other) { return startOf(*one) < startOf(*other); }));
    qint64 started = 0;
    double last = 0;
    for (const Input *input : took) {
        const RunSummary &run = input->summary;
        const double from = double(startOf(*input) - firstMs) / 1000;
        last = std::max(last, from + (everySpan ? *run.startsSpanSeconds : run.elapsedSeconds));
        started += run.framesStarted;
    }
    if (everySpan) {
        // Kept in the merged summary, so that a merge of merges holds the same rate.
        const double fromStart = double(firstMs - startsOf(inputs).first) / 1000;
        return {heldRate(started, std::llround(last * 1e9)), fromStart + last};
    }
    if (started == 0 || last <= 0)
        return {};
    return {double(started) / last, std::nullopt};
}

// The lines that say the runs did not start together, when their starts lie more than a second
// apart, which clocks that agree do not make of runs started together; else none.
QStringList apartLines(const std::vector<Input> &inputs)
{
    const auto [firstMs, lastMs] = startsOf(inputs);
    if (lastMs - firstMs <= 1000)
        return {};
    QStringList lines{
        QStringLiteral("Runs did not start together: started over %1 s").arg(double(lastMs - firstMs) / 1000, 0, 'f', 2)};
    for (const Input &input : inputs)
        lines.append(QStringLiteral("  %1: started %2, %3 s")
                         .arg(input.path, input.summary.started.toUTC().toString(Qt::ISODateWithMs))
                         .arg(input.summary.elapsedSeconds, 0, 'f', 3));
    return lines;
}

RunSummary merged(const std::vector<Input> &inputs, const QStringList &arguments, bool mixed)
{
    const RunSummary &first = inputs.front().summary;
    RunSummary whole;
    whole.command = first.command;
    whole.runId = RunSummary::newRunId();
    whole.commandLine = arguments;
    // On the wall clock, the machines' clocks taken as agreeing: the run from the first start to
    // the last end.
    const qint64 firstMs = startsOf(inputs).first;
    whole.started = QDateTime::fromMSecsSinceEpoch(firstMs, Qt::UTC);
    whole.dataFile = first.dataFile;
    whole.mixed = mixed || std::any_of(inputs.begin(), inputs.end(), [](const Input &input) { return input.summary.mixed; });
    if (std::all_of(inputs.begin(), inputs.end(), [](const Input &input) { return input.summary.setup.has_value(); })) {
        // The first run's, as the runs are alike but for --mixed; the receiver and the threads, when
        // they agree.
        whole.setup = first.setup;
        if (std::any_of(inputs.begin(), inputs.end(),
                        [&first](const Input &input) { return input.summary.setup->receiver != first.setup->receiver; }))
            whole.setup->receiver.clear();
        if (std::any_of(inputs.begin(), inputs.end(),
                        [&first](const Input &input) { return input.summary.setup->threads != first.setup->threads; }))
            whole.setup->threads.reset();
    }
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
        const double from = double(startOf(input) - firstMs) / 1000;
        whole.elapsedSeconds = std::max(whole.elapsedSeconds, from + part.elapsedSeconds);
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
        if (!endings.contains(part.runEnded))
            endings.append(part.runEnded);
        // A run's second goes into the merged second that its start falls on, its start's offset
        // from the first start taken to the nearest second (a half up); a second's percentiles
        // are the highest of the runs', as percentiles of a second cannot be added up.
        const size_t offset = size_t(std::llround(from));
        if (whole.seconds.size() < offset + part.seconds.size())
            whole.seconds.resize(offset + part.seconds.size());
        for (size_t second = 0; second < part.seconds.size(); ++second) {
            RunSecond &into = whole.seconds[offset + second];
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
    // Never above the rate asked, as a run's own.
    const MergedRate rate = mergedRateHeld(inputs);
    whole.rateHeld = rate.held;
    whole.startsSpanSeconds = rate.startsSpanSeconds;
    if (whole.rateHeld && whole.rateAsked)
        whole.rateHeld = std::min(*whole.rateHeld, *whole.rateAsked);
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
    QStringList differences;
    if (const QString problem = mismatch(inputs, commandLine.mixed, differences); !problem.isEmpty())
        return refuse(problem);
    if (!countsFit(inputs))
        return refuse(QStringLiteral("the counts add up past %1").arg(RunSummary::MaxCount));
    // The merged timeline has a second for every second between the runs: runs a week apart are
    // no parts of one run, and a clock that far off is no clock to place them by.
    if (const auto [firstMs, lastMs] = startsOf(inputs); lastMs - firstMs > MaxStartsApartMs)
        return refuse(QStringLiteral("the runs started %1 s apart, more than a week: they are not parts of one run, or "
                                     "their machines' clocks do not agree")
                          .arg(double(lastMs - firstMs) / 1000, 0, 'f', 3));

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
    for (const QString &difference : differences)
        std::fprintf(stderr, "ipnd-testgen: merge: --mixed: %s: merged all the same\n", difference.toLocal8Bit().constData());
    // Before the closing lines, whose rate and timeline they explain.
    for (const QString &line : apartLines(inputs))
        session.printLine(line);
    RunSummary whole = merged(inputs, commandLine.arguments, !differences.isEmpty());
    // Judged on the merged histogram and counts, which no shard's own verdict can tell.
    whole.thresholds = commandLine.thresholds;
    return closeRun(session, report, std::move(whole), partial ? std::optional(ExitStatus::Failed) : std::nullopt);
}
