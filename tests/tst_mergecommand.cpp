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
        const Run merge = testgen(QStringList{"merge"} + inputs);
        QCOMPARE(merge.status, status);
        QVERIFY2(merge.err.startsWith(QStringLiteral("ipnd-testgen: merge: ")) && merge.err.contains(error),
                 qPrintable(merge.err));
        // A refused merge prints nothing on standard output; one that lacks a shard, or holds one
        // cut short, prints the sum.
        QCOMPARE(merge.out.isEmpty(), status == 2);
    }
};

QTEST_GUILESS_MAIN(tst_MergeCommand)
#include "tst_mergecommand.moc"
