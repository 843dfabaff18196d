// The merge command run as a process: shards of one file replayed against ipnd-receiver on
// 127.0.0.1, run side by side by GNU parallel and merged into the whole file's run, and what merge
// refuses.
#include "support/DataFiles.h"
#include "support/Processes.h"
#include "support/RunFiles.h"

#include "report/RunSummary.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Programs;

Q_DECLARE_METATYPE(RunSummary)

namespace {

bool writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0;
}

// A send's summary of frames all answered but those given, with these round trips (in ms, each
// with how many took it) and the threshold judged on it.
RunSummary sendSummary(const QList<std::pair<double, int>> &roundTrips, qint64 notAnswered, const QString &threshold)
{
    RunSummary summary;
    summary.command = QStringLiteral("send");
    summary.runId = RunSummary::newRunId();
    summary.commandLine = QStringList{"send", "min"};
    summary.started = QDateTime::currentDateTimeUtc();
    summary.elapsedSeconds = 1;
    summary.runEnded = QStringLiteral("count");
    for (const auto &[milliseconds, count] : roundTrips) {
        for (int i = 0; i < count; ++i)
            summary.counts.roundTrips.add(qint64(milliseconds * 1e6));
    }
    summary.counts.answered = summary.counts.roundTrips.count();
    summary.counts.replies = summary.counts.answered;
    summary.counts.sent = summary.counts.answered + notAnswered;
    summary.framesStarted = summary.counts.sent;
    QString problem;
    summary.thresholds.append(*Threshold::parse(threshold, problem));
    return summary;
}

// The first run's start in the tables; the others start after it.
const QDateTime FirstStart = QDateTime::fromString(QStringLiteral("2027-01-02T14:00:00.120Z"), Qt::ISODateWithMs);

// A send of 10 frames a second asked, started afterMs after FirstStart and lasting elapsed
// seconds, whose seconds ended these exchanges, each sent and answered in 1 ms; its frames
// started over startsSpan seconds.
RunSummary timedSummary(qint64 afterMs, double elapsed, const QList<qint64> &perSecond, double startsSpan)
{
    RunSummary summary = sendSummary({}, 0, QStringLiteral("p99<1s"));
    summary.thresholds.clear();
    summary.started = FirstStart.addMSecs(afterMs);
    summary.elapsedSeconds = elapsed;
    summary.rateAsked = 10;
    summary.startsSpanSeconds = startsSpan;
    for (const qint64 exchanges : perSecond) {
        summary.seconds.push_back(RunSecond{exchanges, 0, exchanges > 0 ? 1000000 : -1, exchanges > 0 ? 1000000 : -1});
        for (qint64 frame = 0; frame < exchanges; ++frame)
            summary.counts.roundTrips.add(1000000);
    }
    summary.counts.answered = summary.counts.roundTrips.count();
    summary.counts.replies = summary.counts.answered;
    summary.counts.sent = summary.counts.answered;
    summary.framesStarted = summary.counts.sent;
    summary.rateHeld = 10;
    return summary;
}

// A run whose receiver took nothing: it started frames for 40 ms at 10 a second asked and sent none.
RunSummary tookNothing(qint64 afterMs)
{
    RunSummary summary = timedSummary(afterMs, 0.04, {0}, 0.038);
    summary.framesStarted = 20;
    summary.counts.notSent = 20;
    summary.rateHeld = 499.67;
    return summary;
}

// A run with what makes it alike to others: a send of standard over plain TCP, no --expect.
RunSummary setupSummary()
{
    RunSummary summary = sendSummary({{1, 3}}, 0, QStringLiteral("p99<1s"));
    summary.setup =
        RunSummary::Setup{QStringLiteral("standard"), false, std::nullopt, std::nullopt, QStringLiteral("127.0.0.1:50003"), 2};
    return summary;
}

RunSummary asReplayOf(RunSummary summary, const QString &dataFile)
{
    summary.command = QStringLiteral("replay");
    summary.setup->frame.clear();
    summary.dataFile = RunSummary::DataFile{dataFile, 10, QString(64, dataFile.at(0))};
    return summary;
}

} // namespace

class tst_MergeCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Three shards of one file, run side by side by GNU parallel as the README shows, merge into
    // the counts of the whole file's replay.
    void shardsMergeToTheWholeFile()
    {
        const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
        QVERIFY2(!parallel.isEmpty(), "GNU parallel is not installed; scripts/install-deps --test installs it");
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 100);
        QVERIFY(!dataFile.isEmpty());
        const QStringList replay{IPND_TESTGEN, "replay", dataFile,        "--period",      "0", "--address",
                                 "127.0.0.1",  "--port", receiver.port(), "--connections", "2", "--quiet"};
        const Run shards =
            run(parallel,
                QStringList{"--will-cite", "--halt", "never"} + replay
                    + QStringList{"--shard", "{}/3", "--summary", dir.filePath("shard{}.json"), ":::", "0", "1", "2"},
                60000);
        QVERIFY2(shards.status == 0, qPrintable(shards.out.join(u'\n') + shards.err));
        const Run whole = testgen(replay.mid(1));
        QCOMPARE(whole.status, 0);

        const QString merged = dir.filePath("merged.json");
        const QString plot = dir.filePath("merged.svg");
        const Run merge = testgen({"merge", dir.filePath("shard0.json"), dir.filePath("shard1.json"), dir.filePath("shard2.json"),
                                   "--summary", merged, "--plot", plot});
        QVERIFY2(merge.status == 0, qPrintable(merge.err));
        QCOMPARE(merge.out.size(), 2);
        QVERIFY2(isRoundTripLine(merge.out.first()), qPrintable(merge.out.first()));
        QCOMPARE(merge.out.last(), whole.out.last());
        QCOMPARE(merge.out.last(),
                 QStringLiteral("Summary: frames sent 100, replies 100, frames not sent 0, refused lines 0, "
                                "records not framed 0, lines read 100, run ended: end of file"));
        const QJsonObject histogram = readJson(merged).value("histogram").toObject();
        QCOMPARE(histogram.value("count").toInt(), 100);
        // The mean is the shards' exact sum over their count, not a mean of their means.
        qint64 sum = 0;
        for (const QString shard : {"0", "1", "2"})
            sum += readJson(dir.filePath("shard" + shard + ".json")).value("histogram").toObject().value("sum_ns").toInteger();
        QCOMPARE(histogram.value("sum_ns").toInteger(), sum);
        QCOMPARE(readJson(merged).value("round_trip_ms").toObject().value("mean").toDouble(), double((sum + 50) / 100) / 1e6);
        QCOMPARE(svgProblem(plot), QString());
    }

    // A summary written before the round trips' sum was kept merges with a newer one; the merge
    // then has no exact mean, and shows none rather than a wrong one.
    void summaryOfTheFirstFormatMergesWithoutAMean()
    {
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QStringList inputs{dir.filePath("old.json"), dir.filePath("new.json")};
        for (const QString &summary : inputs) {
            const Run send = testgen(
                {"send", "standard", "--count", "3", "--address", "127.0.0.1", "--port", receiver.port(), "--summary", summary});
            QCOMPARE(send.status, 0);
        }
        QJsonObject old = readJson(inputs.first());
        old.insert("format", 1);
        old.remove("run_id");
        QJsonObject histogram = old.value("histogram").toObject();
        histogram.remove("sum_ns");
        old.insert("histogram", histogram);
        QVERIFY(writeJson(inputs.first(), old));

        const QString merged = dir.filePath("merged.json");
        const Run merge = testgen(QStringList{"merge"} + inputs + QStringList{"--summary", merged});
        QVERIFY2(merge.status == 0, qPrintable(merge.err));
        QVERIFY2(QRegularExpression("^Round trip: min [\\d.]+ ms, p50 [\\d.]+ ms, p90 ").match(merge.out.first()).hasMatch(),
                 qPrintable(merge.out.first()));
        const QJsonObject summary = readJson(merged);
        QCOMPARE(summary.value("format").toInt(), 2);
        QCOMPARE(summary.value("histogram").toObject().value("count").toInt(), 6);
        QVERIFY(summary.value("histogram").toObject().value("sum_ns").isNull());
        QVERIFY(summary.value("round_trip_ms").toObject().value("mean").isNull());
        QVERIFY(!summary.value("run_id").toString().isEmpty());
        QVERIFY(summary.value("run_id") != readJson(inputs.last()).value("run_id"));

        // Such a merge merges again, and a threshold on the mean it does not have cannot pass.
        const Run again = testgen({"merge", merged, "--threshold", "mean<1s"});
        QCOMPARE(again.status, 1);
        QCOMPARE(again.out.last(),
                 QStringLiteral("Threshold mean<1s: failed (no mean: a summary merged kept no sum of its round trips)"));
    }

    // merge judges its thresholds on the merged histogram and counts, which the shards' own
    // verdicts cannot tell: each shard passes its threshold, the merged run may not.
    void mergeJudgesItsThresholds_data()
    {
        QTest::addColumn<RunSummary>("first");
        QTest::addColumn<RunSummary>("second");
        QTest::addColumn<QString>("threshold");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        // The first's p99 is its greatest round trip, 4.995 ms; the second's is 1 ms. Merged, the
        // p99 lies in the bucket of 4.995 ms, whose middle is 5.008 ms and lies within the merged
        // run's least and greatest.
        QTest::newRow("a p99 that only the merged histogram has")
            << sendSummary({{4.995, 100}}, 0, "p99<5ms") << sendSummary({{1, 99}, {50, 1}}, 0, "p99<5ms") << "p99<5ms" << 1
            << "Threshold p99<5ms: failed (p99 5.01 ms)";
        QTest::newRow("a count over both shards")
            << sendSummary({{1, 99}}, 1, "not-answered<=1") << sendSummary({{1, 99}}, 1, "not-answered<=1") << "not-answered<=1"
            << 1 << "Threshold not-answered<=1: failed (not-answered 2)";
        // The share decides the frames not answered, which would fail the merge without it.
        QTest::newRow("a share over both shards")
            << sendSummary({{1, 99}}, 1, "failed<=1%") << sendSummary({{1, 299}}, 1, "failed<=1%") << "failed<=1%" << 0
            << "Threshold failed<=1%: passed (failed 0.50%)";
    }

    void mergeJudgesItsThresholds()
    {
        QFETCH(RunSummary, first);
        QFETCH(RunSummary, second);
        QFETCH(QString, threshold);
        QFETCH(int, status);
        QFETCH(QString, line);
        for (const RunSummary *shard : {&first, &second})
            QVERIFY2(shard->verdicts().front().passed, qPrintable(shard->verdicts().front().line()));
        const QTemporaryDir dir;
        const QStringList inputs{dir.filePath("first.json"), dir.filePath("second.json")};
        QVERIFY(writeJson(inputs.first(), first.toJson()));
        QVERIFY(writeJson(inputs.last(), second.toJson()));
        const QString merged = dir.filePath("merged.json");
        const Run merge = testgen(QStringList{"merge"} + inputs + QStringList{"--threshold", threshold, "--summary", merged});
        QCOMPARE(merge.status, status);
        QVERIFY2(merge.out.size() >= 2, qPrintable(merge.err));
        QVERIFY2(merge.out.at(merge.out.size() - 2).startsWith(QStringLiteral("Summary: ")), qPrintable(merge.out.join(u'\n')));
        QCOMPARE(merge.out.last(), line);
        const QJsonObject summary = readJson(merged);
        QCOMPARE(summary.value("exit_status").toInt(-1), status);
        const QJsonArray thresholds = summary.value("thresholds").toArray();
        QCOMPARE(thresholds.size(), 1);
        QCOMPARE(thresholds.first().toObject().value("expression").toString(), threshold);
        QCOMPARE(thresholds.first().toObject().value("passed").toBool(), status == 0);
    }

    // A run's own exit status: a status 1 for its frames alone is judged again on the merged
    // counts, by the merge's thresholds; any other that is not 0 fails the merge, which says so.
    void mergeTakesEachRunsExitStatus_data()
    {
        QTest::addColumn<RunSummary>("second");
        QTest::addColumn<int>("exitStatus"); // the second's
        QTest::addColumn<QString>("threshold"); // the merge's
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The second's path goes in for %1.
        const QString said = QStringLiteral("ipnd-testgen: merge: '%1' exited with status %2\n");
        QTest::newRow("frames not answered, that the merge's share decides")
            << sendSummary({{1, 199}}, 1, "p99<1s") << 1 << "failed<1%" << 0 << QString();
        QTest::newRow("frames not answered, that no threshold of the merge decides")
            << sendSummary({{1, 199}}, 1, "p99<1s") << 1 << "p99<1s" << 1 << QString();
        QTest::newRow("its own threshold failed, beside frames not answered")
            << sendSummary({{1, 199}}, 1, "p99<0.5ms") << 1 << "failed<1%" << 1
            << said.arg(QStringLiteral("%1"), QStringLiteral("1"));
        QTest::newRow("a status 1 that its frames do not tell, as for nothing offered")
            << sendSummary({{1, 100}}, 0, "p99<1s") << 1 << "failed<1%" << 1
            << said.arg(QStringLiteral("%1"), QStringLiteral("1"));
        // Frames not answered beside them, which the merge's share would decide.
        QTest::newRow("its own refusal or error") << sendSummary({{1, 199}}, 1, "p99<1s") << 2 << "failed<1%" << 1
                                                  << said.arg(QStringLiteral("%1"), QStringLiteral("2"));
        QTest::newRow("stopped by a signal") << sendSummary({{1, 199}}, 1, "p99<1s") << 143 << "failed<1%" << 1
                                             << said.arg(QStringLiteral("%1"), QStringLiteral("143"));
    }

    void mergeTakesEachRunsExitStatus()
    {
        QFETCH(RunSummary, second);
        QFETCH(int, exitStatus);
        QFETCH(QString, threshold);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QTemporaryDir dir;
        RunSummary first = sendSummary({{1, 100}}, 0, "p99<1s");
        first.exitStatus = 0;
        second.exitStatus = exitStatus;
        QVERIFY(writeJson(dir.filePath("first.json"), first.toJson()));
        QVERIFY(writeJson(dir.filePath("second.json"), second.toJson()));
        const Run merge = testgen({"merge", dir.filePath("first.json"), dir.filePath("second.json"), "--threshold", threshold});
        QCOMPARE(merge.err, error.isEmpty() ? error : error.arg(dir.filePath("second.json")));
        QCOMPARE(merge.status, status);
        QVERIFY2(merge.out.last().startsWith(QStringLiteral("Threshold ")), qPrintable(merge.out.join(u'\n')));
    }

    // The runs on the wall clock: merged from the first start to the last end, the rate held over
    // the frames' starts of the runs that sent any, each run's seconds at its start's offset to
    // the nearest second, and runs started more than a second apart said before the Rate line.
    void mergePlacesRunsOnTheWallClock_data()
    {
        QTest::addColumn<QList<RunSummary>>("runs");
        QTest::addColumn<QString>("threshold");
        QTest::addColumn<QStringList>("lines"); // before the Round trip line; DIR/ is the summaries' folder
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("held");
        QTest::addColumn<QList<qint64>>("timeline");
        const QString notHeld = QStringLiteral("Rate not held: 10.0/s of 20/s asked");
        // 39 frames after the first over the 2.1 s from the first start to the last.
        QTest::newRow("started together") << QList<RunSummary>{timedSummary(0, 2, {10, 10}, 1.9),
                                                               timedSummary(200, 2, {10, 10}, 1.9)}
                                          << QString() << QStringList{"Rate: 20/s asked, 18.6/s held"} << QString() << 0 << 2.2
                                          << 39 / 2.1 << QList<qint64>{20, 20};
        QTest::newRow("started 2 s apart") << QList<RunSummary>{timedSummary(0, 2, {10, 10}, 1.9),
                                                                timedSummary(2000, 2, {10, 10}, 1.9)}
                                           << QString()
                                           << QStringList{"Runs did not start together: started over 2.00 s",
                                                          "  DIR/0.json: started 2027-01-02T14:00:00.120Z, 2.000 s",
                                                          "  DIR/1.json: started 2027-01-02T14:00:02.120Z, 2.000 s",
                                                          "Rate: 20/s asked, 10.0/s held"}
                                           << notHeld << 1 << 4.0 << 10.0 << QList<qint64>{10, 10, 10, 10};
        // 1.6 s is nearer the second second than the first.
        QTest::newRow("started 1.6 s apart, on the nearest second")
            << QList<RunSummary>{timedSummary(0, 2, {10, 10}, 1.9), timedSummary(1600, 2, {10, 10}, 1.9)} << QString()
            << QStringList{"Runs did not start together: started over 1.60 s",
                           "  DIR/0.json: started 2027-01-02T14:00:00.120Z, 2.000 s",
                           "  DIR/1.json: started 2027-01-02T14:00:01.720Z, 2.000 s", "Rate: 20/s asked, 11.1/s held"}
            << "Rate not held: 11.1/s of 20/s asked" << 1 << 3.6 << 39 / 3.5 << QList<qint64>{10, 10, 10, 10};
        QTest::newRow("a run that took nothing, in the counts and not in the rate")
            << QList<RunSummary>{timedSummary(0, 2, {10, 10}, 1.9), tookNothing(300)} << QString()
            << QStringList{"Rate: 20/s asked, 10.0/s held"} << notHeld << 1 << 2.0 << 10.0 << QList<qint64>{10, 10};
        QTest::newRow("a rate threshold judged on the span")
            << QList<RunSummary>{timedSummary(0, 2, {10, 10}, 1.9), timedSummary(2000, 2, {10, 10}, 1.9)} << "rate>=15"
            << QStringList{"Runs did not start together: started over 2.00 s",
                           "  DIR/0.json: started 2027-01-02T14:00:00.120Z, 2.000 s",
                           "  DIR/1.json: started 2027-01-02T14:00:02.120Z, 2.000 s", "Rate: 20/s asked, 10.0/s held"}
            << "Threshold rate>=15: failed (rate 10.00/s)" << 1 << 4.0 << 10.0 << QList<qint64>{10, 10, 10, 10};
        QTest::newRow("a rate threshold on runs started together")
            << QList<RunSummary>{timedSummary(0, 2, {10, 10}, 1.9), timedSummary(200, 2, {10, 10}, 1.9)} << "rate>=15"
            << QStringList{"Rate: 20/s asked, 18.6/s held"} << "Threshold rate>=15: passed (rate 18.57/s)" << 0 << 2.2 << 39 / 2.1
            << QList<qint64>{20, 20};
    }

    void mergePlacesRunsOnTheWallClock()
    {
        QFETCH(QList<RunSummary>, runs);
        QFETCH(QString, threshold);
        QFETCH(QStringList, lines);
        QFETCH(QString, last);
        QFETCH(int, status);
        QFETCH(double, elapsed);
        QFETCH(double, held);
        QFETCH(QList<qint64>, timeline);
        const QTemporaryDir dir;
        QStringList inputs;
        for (const RunSummary &summary : runs) {
            inputs.append(dir.filePath(QStringLiteral("%1.json").arg(inputs.size())));
            QVERIFY(writeJson(inputs.last(), summary.toJson()));
        }
        const QString merged = dir.filePath("merged.json");
        QStringList line = QStringList{"merge"} + inputs + QStringList{"--summary", merged};
        if (!threshold.isEmpty())
            line += QStringList{"--threshold", threshold};
        const Run merge = testgen(line);
        QVERIFY2(merge.err.isEmpty(), qPrintable(merge.err));
        QCOMPARE(merge.status, status);
        lines.replaceInStrings(QStringLiteral("DIR/"), dir.path() + u'/');
        QCOMPARE(merge.out.mid(0, lines.size()), lines);
        QVERIFY2(isRoundTripLine(merge.out.value(lines.size())), qPrintable(merge.out.join(u'\n')));
        if (!last.isEmpty())
            QCOMPARE(merge.out.last(), last);
        const QJsonObject summary = readJson(merged);
        QCOMPARE(summary.value("started").toString(), QStringLiteral("2027-01-02T14:00:00.120Z"));
        QCOMPARE(summary.value("elapsed_s").toDouble(), elapsed);
        QCOMPARE(summary.value("rate_held").toDouble(), held);
        QList<qint64> exchanges;
        for (const QJsonValue second : summary.value("seconds").toArray())
            exchanges.append(second.toArray().at(0).toInteger());
        QCOMPARE(exchanges, timeline);
    }

    // Two real sends against one receiver, the second started 1.5 s after the first by
    // --start-at, merge into one run from the first start to the second's end.
    void sendsStartedApartMerge()
    {
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch() + 500;
        QStringList inputs;
        for (const qint64 atMs : {startMs, startMs + 1500}) {
            inputs.append(dir.filePath(QStringLiteral("send%1.json").arg(inputs.size())));
            const Run send = testgen(
                {"send", "standard", "--count", "3", "--address", "127.0.0.1", "--port", receiver.port(), "--quiet", "--start-at",
                 QStringLiteral("@%1.%2").arg(atMs / 1000).arg(atMs % 1000, 3, 10, QChar(u'0')), "--summary", inputs.last()});
            QVERIFY2(send.status == 0, qPrintable(send.out.join(u'\n') + send.err));
        }
        const QJsonObject first = readJson(inputs.first());
        const QJsonObject second = readJson(inputs.last());
        QCOMPARE(first.value("run").toObject(),
                 QJsonObject({{"frame", QStringLiteral("standard")},
                              {"tls", false},
                              {"expect", QJsonValue::Null},
                              {"rate", QJsonValue::Null},
                              {"receiver", QString("127.0.0.1:" + receiver.port())},
                              {"threads", 1}}));
        const auto startOf = [](const QJsonObject &summary) {
            return QDateTime::fromString(summary.value("started").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
        };
        const QString merged = dir.filePath("merged.json");
        const Run merge = testgen(QStringList{"merge"} + inputs + QStringList{"--summary", merged});
        QVERIFY2(merge.status == 0, qPrintable(merge.out.join(u'\n') + merge.err));
        QVERIFY2(merge.out.size() == 5, qPrintable(merge.out.join(u'\n')));
        QCOMPARE(merge.out.at(0),
                 QStringLiteral("Runs did not start together: started over %1 s")
                     .arg(double(startOf(second) - startOf(first)) / 1000, 0, 'f', 2));
        for (int run = 0; run < 2; ++run) {
            const QJsonObject summary = readJson(inputs.at(run));
            QCOMPARE(merge.out.at(1 + run),
                     QStringLiteral("  %1: started %2, %3 s")
                         .arg(inputs.at(run), summary.value("started").toString())
                         .arg(summary.value("elapsed_s").toDouble(), 0, 'f', 3));
        }
        QCOMPARE(merge.out.last(),
                 QStringLiteral("Summary: frames sent 6, replies 6, frames not sent 0, refused lines 0, "
                                "run ended: count"));
        QCOMPARE(readJson(merged).value("elapsed_s").toDouble(),
                 std::max(first.value("elapsed_s").toDouble(),
                          double(startOf(second) - startOf(first)) / 1000 + second.value("elapsed_s").toDouble()));
        QCOMPARE(readJson(merged).value("started"), first.value("started"));
        // A merge of the merge holds the same rate: the merged span of starts is kept.
        const QString again = dir.filePath("again.json");
        const Run remerge = testgen({"merge", merged, "--summary", again});
        QVERIFY2(remerge.status == 0, qPrintable(remerge.out.join(u'\n') + remerge.err));
        QVERIFY(readJson(merged).value("starts_span_s").isDouble());
        QCOMPARE(readJson(again).value("rate_held"), readJson(merged).value("rate_held"));
    }

    // Runs that differ in command, frame, data file, TLS or --expect are refused, naming the key
    // and the two values; --mixed merges all but another command, says so and marks the merge.
    // The receiver, the rate, the threads and summaries that do not record the keys are no reason to
    // refuse.
    void mergeTakesLikeRunsOnly_data()
    {
        QTest::addColumn<RunSummary>("first");
        QTest::addColumn<RunSummary>("second");
        QTest::addColumn<bool>("mixed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // the first's path for %1, the second's for %2
        QTest::addColumn<bool>("mergedMixed");
        QTest::addColumn<QJsonValue>("receiver"); // the merged run's
        QTest::addColumn<QJsonValue>("threads"); // the merged run's
        const QString refused = QStringLiteral("ipnd-testgen: merge: '%1' and '%2' differ in %3\n");
        const QString taken = QStringLiteral("ipnd-testgen: merge: --mixed: '%1' and '%2' differ in %3: merged all the same\n");
        const QJsonValue receiver(QStringLiteral("127.0.0.1:50003"));
        const QJsonValue threads(2);
        RunSummary longFrame = setupSummary();
        longFrame.setup->frame = QStringLiteral("long");
        RunSummary tls = setupSummary();
        tls.setup->tls = true;
        RunSummary expect = setupSummary();
        expect.setup->expect = QStringLiteral("ACK");
        RunSummary otherReceiver = setupSummary();
        otherReceiver.setup->receiver = QStringLiteral("[::1]:50003");
        RunSummary otherThreads = setupSummary();
        otherThreads.setup->threads = 4;
        RunSummary otherRate = setupSummary();
        otherRate.setup->rate = 100;
        RunSummary noKeys = longFrame;
        noKeys.setup.reset();
        const RunSummary replayA = asReplayOf(setupSummary(), QStringLiteral("a.dat"));
        const RunSummary replayB = asReplayOf(setupSummary(), QStringLiteral("b.dat"));
        for (const bool mixed : {false, true}) {
            const char *with = mixed ? ", --mixed" : "";
            const auto said = [&](const QString &difference) {
                return (mixed ? taken : refused).arg(QStringLiteral("%1"), QStringLiteral("%2"), difference);
            };
            const int status = mixed ? 0 : 2;
            QTest::addRow("another frame%s", with)
                << setupSummary() << longFrame << mixed << status << said(QStringLiteral("frame: standard and long")) << mixed
                << receiver << threads;
            QTest::addRow("TLS%s", with) << setupSummary() << tls << mixed << status
                                         << said(QStringLiteral("tls: false and true")) << mixed << receiver << threads;
            QTest::addRow("--expect%s", with) << setupSummary() << expect << mixed << status
                                              << said(QStringLiteral("expect: none and ACK")) << mixed << receiver << threads;
            QTest::addRow("another data file%s", with)
                << replayA << replayB << mixed << status << said(QStringLiteral("data_file: a.dat and b.dat")) << mixed
                << receiver << threads;
            QTest::addRow("another command%s", with)
                << setupSummary() << replayA << mixed << 2 << refused.arg("%1", "%2", QStringLiteral("command: send and replay"))
                << false << receiver << threads;
            QTest::addRow("another receiver%s", with)
                << setupSummary() << otherReceiver << mixed << 0 << QString() << false << QJsonValue(QJsonValue::Null) << threads;
        }
        QTest::newRow("another rate") << setupSummary() << otherRate << false << 0 << QString() << false << receiver << threads;
        QTest::newRow("other threads") << setupSummary() << otherThreads << false << 0 << QString() << false << receiver
                                       << QJsonValue(QJsonValue::Null);
        QTest::newRow("a summary that does not record the keys")
            << setupSummary() << noKeys << false << 0 << QString() << false << QJsonValue(QJsonValue::Undefined)
            << QJsonValue(QJsonValue::Undefined);
    }

    void mergeTakesLikeRunsOnly()
    {
        QFETCH(RunSummary, first);
        QFETCH(RunSummary, second);
        QFETCH(bool, mixed);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, mergedMixed);
        QFETCH(QJsonValue, receiver);
        QFETCH(QJsonValue, threads);
        const QTemporaryDir dir;
        const QStringList inputs{dir.filePath("first.json"), dir.filePath("second.json")};
        QVERIFY(writeJson(inputs.first(), first.toJson()));
        QVERIFY(writeJson(inputs.last(), second.toJson()));
        const QString merged = dir.filePath("merged.json");
        QStringList line = QStringList{"merge"} + inputs + QStringList{"--summary", merged};
        if (mixed)
            line.append("--mixed");
        const Run merge = testgen(line);
        QCOMPARE(merge.err, error.isEmpty() ? error : error.arg(inputs.first(), inputs.last()));
        QCOMPARE(merge.status, status);
        QCOMPARE(merge.out.isEmpty(), status == 2);
        if (status == 2)
            return;
        const QJsonObject summary = readJson(merged);
        QCOMPARE(summary.value("mixed").toBool(), mergedMixed);
        QCOMPARE(summary.value("run").toObject().value("receiver"), receiver);
        QCOMPARE(summary.value("run").toObject().value("threads"), threads);
        // The first run's setup stands for the merge's.
        if (receiver.isString())
            QCOMPARE(summary.value("run").toObject().value("frame").toString(), first.setup->frame);
    }

    // What merge refuses, each with its reason and exit status 2, and a merge that lacks a shard,
    // which cannot pass for the whole file.
    void mergeRefuses_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("one shard twice") << "twice" << 2 << "are both shard 0/2";
        QTest::newRow("one file twice") << "same file" << 2 << "are one file";
        QTest::newRow("a count past 2^53") << "huge" << 2 << "'frames_sent' is not a count";
        QTest::newRow("a max outside the histogram")
            << "max_ns" << 2 << "min_ns and max_ns are not in its first and last buckets";
        QTest::newRow("an unknown ending") << "run_ended" << 2 << "'run_ended' is not a reason a run ends";
        QTest::newRow("a second that is not one") << "seconds" << 2 << "a second that is not [exchanges, failures";
        QTest::newRow("a shard stopped") << "stopped" << 1 << "did not finish: run ended: stopped";
        QTest::newRow("another data file") << "sha256" << 2 << "differ in data_file: ";
        QTest::newRow("another format") << "format" << 2 << "summary format 3; this program reads formats 1 to 2";
        QTest::newRow("a sum below min") << "sum_ns" << 2
                                         << "a histogram whose sum_ns is not a sum of values from min_ns to max_ns";
        QTest::newRow("no run id") << "run_id" << 2 << "'run_id' is not a run's id";
        QTest::newRow("mixed that is neither") << "mixed" << 2 << "'mixed' is not true or false";
        QTest::newRow("a frame that is no name")
            << "run.frame" << 2 << "'run' is not a run's frame, tls, expect, rate and receiver";
        QTest::newRow("threads that are none") << "run.threads" << 2 << "'run' has threads that are not a whole number from 1";
        QTest::newRow("runs a year apart") << "a year apart" << 2 << "more than a week: they are not parts of one run";
        QTest::newRow("starts past the run's time") << "starts_span_s" << 2 << "'starts_span_s' is longer than 'elapsed_s'";
        QTest::newRow("another bucket scheme") << "sub_buckets" << 2 << "a different bucket scheme (sub_buckets)";
        QTest::newRow("shards that disagree on the file") << "lines_read" << 2 << "disagree on the data file";
        QTest::newRow("not JSON") << "garbage" << 2 << "is not a run summary";
        QTest::newRow("a shard missing") << "alone" << 1 << "shards missing: 1/2";
        QTest::newRow("one run under two run ids' files") << "run id twice" << 2 << "are summaries of one run (run_id ";
        QTest::newRow("replies past frames sent") << "replies" << 2 << "impossible counts: replies 10 exceed frames_sent 2";
        QTest::newRow("frames answered past replies")
            << "frames_answered" << 2 << "impossible counts: frames_answered 10 exceeds replies 2";
        QTest::newRow("a histogram of other frames than those answered")
            << "histogram count" << 2 << "impossible counts: a histogram of 3 round trips for frames_answered 2";
        QTest::newRow("a key given twice") << "key twice" << 2 << "the key 'frames_sent' is given twice in one object";
        QTest::newRow("a second's p99 past what a summary holds")
            << "p99 huge" << 2 << "a second that is not [exchanges, failures, p50_ms, p99_ms]";
        QTest::newRow("a second's failures past its exchanges") << "failures" << 2 << "a second whose failures exceed";
        QTest::newRow("an exit status that is none") << "exit_status" << 2 << "'exit_status' is not an exit status";
    }

    void mergeRefuses()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        QFETCH(QString, error);
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 4);
        for (const QString shard : {"0", "1"}) {
            const Run replay = testgen({"replay", dataFile, "--period", "0", "--address", "127.0.0.1", "--port", receiver.port(),
                                        "--shard", shard + "/2", "--summary", dir.filePath(shard + ".json")});
            QCOMPARE(replay.status, 0);
        }
        QStringList inputs{dir.filePath("0.json"), dir.filePath("1.json")};
        QJsonObject second = readJson(inputs.last());
        if (change == QLatin1String("twice")) {
            // A copy of the first shard's summary under another name.
            inputs.last() = dir.filePath("0-copy.json");
            QVERIFY(QFile::copy(inputs.first(), inputs.last()));
        } else if (change == QLatin1String("same file")) {
            inputs.append(QStringLiteral("%1/./1.json").arg(dir.path()));
        } else if (change == QLatin1String("huge")) {
            second.insert("frames_sent", 1e300);
        } else if (change == QLatin1String("max_ns")) {
            QJsonObject histogram = second.value("histogram").toObject();
            histogram.insert("max_ns", qint64(100000000000));
            second.insert("histogram", histogram);
        } else if (change == QLatin1String("run_ended")) {
            second.insert("run_ended", "banana");
        } else if (change == QLatin1String("seconds")) {
            second.insert("seconds", QJsonArray{QJsonArray{1, -2, 0.5}});
        } else if (change == QLatin1String("stopped")) {
            second.insert("run_ended", "stopped");
        } else if (change == QLatin1String("sha256")) {
            QJsonObject file = second.value("data_file").toObject();
            file.insert("sha256", QString(64, u'0'));
            second.insert("data_file", file);
        } else if (change == QLatin1String("format")) {
            second.insert("format", 3);
        } else if (change == QLatin1String("sum_ns")) {
            QJsonObject histogram = second.value("histogram").toObject();
            histogram.insert("sum_ns", 1);
            second.insert("histogram", histogram);
        } else if (change == QLatin1String("mixed")) {
            second.insert("mixed", "maybe");
        } else if (change == QLatin1String("run.frame")) {
            QJsonObject run = second.value("run").toObject();
            run.insert("frame", 42);
            second.insert("run", run);
        } else if (change == QLatin1String("run.threads")) {
            QJsonObject run = second.value("run").toObject();
            run.insert("threads", 0);
            second.insert("run", run);
        } else if (change == QLatin1String("a year apart")) {
            second.insert("started",
                          QDateTime::fromString(second.value("started").toString(), Qt::ISODateWithMs)
                              .addDays(-365)
                              .toString(Qt::ISODateWithMs));
        } else if (change == QLatin1String("starts_span_s")) {
            second.insert("starts_span_s", second.value("elapsed_s").toDouble() + 100);
        } else if (change == QLatin1String("run_id")) {
            second.remove("run_id");
        } else if (change == QLatin1String("sub_buckets")) {
            QJsonObject histogram = second.value("histogram").toObject();
            histogram.insert("sub_buckets", 64);
            second.insert("histogram", histogram);
        } else if (change == QLatin1String("lines_read")) {
            second.insert("lines_read", second.value("lines_read").toInt() + 1);
        } else if (change == QLatin1String("alone")) {
            inputs.removeLast();
        } else if (change == QLatin1String("run id twice")) {
            second.insert("run_id", readJson(inputs.first()).value("run_id"));
        } else if (change == QLatin1String("replies")) {
            second.insert("replies", 10);
        } else if (change == QLatin1String("frames_answered")) {
            second.insert("frames_answered", 10);
        } else if (change == QLatin1String("histogram count")) {
            QJsonObject histogram = second.value("histogram").toObject();
            QJsonArray buckets = histogram.value("buckets").toArray();
            QJsonArray last = buckets.last().toArray();
            last.replace(1, last.at(1).toInt() + 1);
            buckets.replace(buckets.size() - 1, last);
            histogram.insert("buckets", buckets);
            histogram.insert("count", 3);
            second.insert("histogram", histogram);
        } else if (change == QLatin1String("p99 huge")) {
            second.insert("seconds", QJsonArray{QJsonArray{2, 0, 1, 1e300}});
        } else if (change == QLatin1String("failures")) {
            second.insert("seconds", QJsonArray{QJsonArray{2, 3, 1, 1}});
        } else if (change == QLatin1String("exit_status")) {
            second.insert("exit_status", 256);
        }
        if (change == QLatin1String("garbage")) {
            QFile file(inputs.last());
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{\"format\": 1,") > 0);
        } else if (change == QLatin1String("key twice")) {
            // The later count is the one QJsonDocument would keep.
            QFile file(inputs.last());
            QVERIFY(file.open(QIODevice::WriteOnly)
                    && file.write("{\"frames_sent\": 9007199254740992," + QJsonDocument(second).toJson().mid(1)) > 0);
        } else if (!QStringList{"twice", "same file", "alone"}.contains(change)) {
            QVERIFY(writeJson(inputs.last(), second));
        }
        // A refused merge leaves the file it would have written as it was.
        const QString kept = dir.filePath("kept.json");
        {
            QFile file(kept);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept\n") == 5);
        }
        const Run merge = testgen(QStringList{"merge"} + inputs + QStringList{"--summary", kept});
        QCOMPARE(merge.status, status);
        QVERIFY2(merge.err.startsWith(QStringLiteral("ipnd-testgen: merge: ")) && merge.err.contains(error),
                 qPrintable(merge.err));
        // A refused merge prints nothing on standard output; one that lacks a shard, or holds one
        // cut short, prints the sum.
        QCOMPARE(merge.out.isEmpty(), status == 2);
        if (status == 2) {
            QFile file(kept);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("kept\n"));
        }
    }
};

QTEST_GUILESS_MAIN(tst_MergeCommand)
#include "tst_mergecommand.moc"
