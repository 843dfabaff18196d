// send --shard I/N as three runners, processes side by side against one ipnd-receiver on
// 127.0.0.1: their shares add up to --count and to --rate, a share of 0 passes, and merge makes
// them the whole run, naming a runner that is missing.
#include "support/Processes.h"
#include "support/RunFiles.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

using namespace Programs;

namespace {

constexpr int Runners = 3;

// The lines, started together; what each printed once all have ended, or status -1 for one that
// had not within the time.
std::vector<Run> runTogether(const QList<QStringList> &lines, int timeoutMs = 30000)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList &line : lines) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(QStringLiteral(IPND_TESTGEN), line);
    }
    std::vector<Run> runs;
    for (const std::unique_ptr<QProcess> &process : processes) {
        Run run;
        if (process->waitForFinished(timeoutMs) && process->exitStatus() == QProcess::NormalExit)
            run.status = process->exitCode();
        run.out = QString::fromLocal8Bit(process->readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        run.err = QString::fromLocal8Bit(process->readAllStandardError());
        runs.push_back(run);
    }
    return runs;
}

// The names of a JUnit report's test cases, in file order.
QStringList testCases(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read ") + path};
    QXmlStreamReader xml(&file);
    QStringList names;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("testcase"))
            names.append(xml.attributes().value(QLatin1String("name")).toString());
    }
    return names;
}

QString summaryLine(int frames)
{
    return QStringLiteral("Summary: frames sent %1, replies %1, frames not sent 0, refused lines 0, run ended: count")
        .arg(frames);
}

void addLoadColumn()
{
    QTest::addColumn<QStringList>("load");
}

} // namespace

class tst_SendShards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sharesAddUpToTheCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("shares");
        addLoadColumn();
        QTest::newRow("10 frames, one link") << 10 << QList<int>{4, 3, 3} << QStringList{};
        QTest::newRow("10 frames, 3 connections on 2 threads")
            << 10 << QList<int>{4, 3, 3} << QStringList{"--connections", "3", "--threads", "2"};
        // The last runner has nothing to send, and passes.
        QTest::newRow("2 frames, a share of 0") << 2 << QList<int>{1, 1, 0} << QStringList{};
    }

    void sharesAddUpToTheCount()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, shares);
        QFETCH(QStringList, load);
        ReceiverProcess receiver({"--jsonl"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QStringList send =
            sendArguments("standard", receiver.port()) + QStringList{"--count", QString::number(count)} + load;
        QList<QStringList> lines;
        QStringList summaries;
        for (int runner = 0; runner < Runners; ++runner) {
            summaries.append(dir.filePath(QStringLiteral("shard%1.json").arg(runner)));
            lines.append(send
                         + QStringList{"--quiet", "--shard", QStringLiteral("%1/%2").arg(runner).arg(Runners), "--summary",
                                       summaries.last(), "--junit", dir.filePath(QStringLiteral("shard%1.xml").arg(runner))});
        }
        const std::vector<Run> runs = runTogether(lines);
        QStringList names;
        for (int runner = 0; runner < Runners; ++runner) {
            const Run &run = runs[size_t(runner)];
            QVERIFY2(run.status == 0, qPrintable(QStringLiteral("runner %1: %2").arg(runner).arg(run.status) + run.err));
            QCOMPARE(run.out.value(run.out.size() - 1), summaryLine(shares.at(runner)));
            const QJsonObject shard = readJson(summaries.at(runner)).value("shard").toObject();
            QCOMPARE(shard,
                     QJsonObject({{"index", runner},
                                  {"count", Runners},
                                  {"count_asked", shares.at(runner)},
                                  {"whole_count", count},
                                  {"whole_rate", QJsonValue::Null}}));
            names += testCases(dir.filePath(QStringLiteral("shard%1.xml").arg(runner)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(receiver.verdicts().size(), count, 10000);
        // The reports number each frame as the whole run does, once over all runners.
        QStringList wholeRun;
        for (int frame = 1; frame <= count; ++frame)
            wholeRun.append(QStringLiteral("standard %1").arg(frame));
        names.sort();
        wholeRun.sort();
        QCOMPARE(names, wholeRun);

        const Run whole = testgen(send + QStringList{"--quiet"});
        QCOMPARE(whole.status, 0);
        const Run merge = testgen(QStringList{"merge"} + summaries);
        QVERIFY2(merge.status == 0, qPrintable(merge.err));
        QCOMPARE(merge.out.last(), whole.out.last());
        QCOMPARE(merge.out.last(), summaryLine(count));

        const Run partial = testgen({"merge", summaries.at(0), summaries.at(1)});
        QCOMPARE(partial.status, 1);
        QVERIFY2(partial.err.contains(QStringLiteral("ipnd-testgen: merge: shards missing: 2/3\n")), qPrintable(partial.err));

        // A runner of another run's --count is no share of this one: three more frames give each
        // runner one more.
        QJsonObject other = readJson(summaries.at(2));
        QJsonObject otherShard = other.value("shard").toObject();
        otherShard.insert("whole_count", count + 3);
        otherShard.insert("count_asked", otherShard.value("count_asked").toInt() + 1);
        other.insert("shard", otherShard);
        const QString otherFile = dir.filePath("other.json");
        const auto write = [&otherFile](const QJsonObject &summary) {
            QFile file(otherFile);
            return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(summary).toJson()) > 0;
        };
        QVERIFY(write(other));
        const Run mixed = testgen({"merge", summaries.at(0), summaries.at(1), otherFile});
        QCOMPARE(mixed.status, 2);
        QCOMPARE(mixed.err,
                 QStringLiteral("ipnd-testgen: merge: '%1' and '%2' are shards of different runs (--count or --rate)\n")
                     .arg(summaries.at(0), otherFile));
        // A share that is not the runner's of the whole count is no runner's.
        otherShard.insert("whole_count", count);
        other.insert("shard", otherShard);
        QVERIFY(write(other));
        const Run unshared = testgen({"merge", summaries.at(0), summaries.at(1), otherFile});
        QCOMPARE(unshared.status, 2);
        QCOMPARE(unshared.err,
                 QStringLiteral("ipnd-testgen: merge: '%1': 'shard' asks a count that is not runner 2's share of %2\n")
                     .arg(otherFile)
                     .arg(count));
    }

    void sharesAddUpToTheRate_data()
    {
        addLoadColumn();
        QTest::newRow("one link") << QStringList{};
        QTest::newRow("3 connections on 2 threads") << QStringList{"--connections", "3", "--threads", "2"};
    }

    // Each runner runs for the whole time at a third of the rate; merged, the rate asked is the
    // whole rate and the rate held is the frames started over the runners' starts on the wall
    // clock. The rate held is measured, not judged.
    void sharesAddUpToTheRate()
    {
        QFETCH(QStringList, load);
        ReceiverProcess receiver({"--jsonl"}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        QList<QStringList> lines;
        QStringList summaries;
        for (int runner = 0; runner < Runners; ++runner) {
            summaries.append(dir.filePath(QStringLiteral("shard%1.json").arg(runner)));
            lines.append(sendArguments("standard", receiver.port()) + load
                         + QStringList{"--rate", "30", "--duration", "2", "--quiet", "--threshold", "rate>=0%", "--shard",
                                       QStringLiteral("%1/%2").arg(runner).arg(Runners), "--summary", summaries.last()});
        }
        const std::vector<Run> runs = runTogether(lines);
        qint64 startedInAll = 0;
        qint64 firstMs = std::numeric_limits<qint64>::max();
        QList<std::pair<qint64, double>> starts; // each runner's start and the span of its frames' starts
        for (int runner = 0; runner < Runners; ++runner) {
            const Run &run = runs[size_t(runner)];
            QVERIFY2(run.status == 0, qPrintable(QStringLiteral("runner %1: %2").arg(runner).arg(run.status) + run.err));
            QVERIFY2(run.out.value(0).startsWith(QStringLiteral("Rate: 10/s asked, ")), qPrintable(run.out.join(u'\n')));
            const QJsonObject summary = readJson(summaries.at(runner));
            QCOMPARE(summary.value("rate_asked").toDouble(), 10.0);
            QCOMPARE(summary.value("shard").toObject().value("whole_rate").toDouble(), 30.0);
            QVERIFY(summary.value("shard").toObject().value("whole_count").isNull());
            // Frames at 0, 0.1, ..., 1.9 s at most: a runner at the whole rate would start three times as many.
            const int started = summary.value("frames_started").toInt();
            QVERIFY2(started >= 1 && started <= 20, qPrintable(QString::number(started)));
            startedInAll += started;
            const qint64 startMs =
                QDateTime::fromString(summary.value("started").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
            firstMs = std::min(firstMs, startMs);
            starts.append({startMs, summary.value("starts_span_s").toDouble(-1)});
            QVERIFY(starts.last().second >= 0);
        }
        double lastStart = 0;
        for (const auto &[startMs, span] : starts)
            lastStart = std::max(lastStart, double(startMs - firstMs) / 1000 + span);
        const double held = std::min(30.0, double(startedInAll - 1) / lastStart);
        const QString merged = dir.filePath("merged.json");
        const Run merge = testgen(QStringList{"merge"} + summaries + QStringList{"--summary", merged});
        QVERIFY2(merge.out.value(0).startsWith(QStringLiteral("Rate: 30/s asked, ")), qPrintable(merge.out.join(u'\n')));
        QCOMPARE(readJson(merged).value("rate_asked").toDouble(), 30.0);
        QCOMPARE(readJson(merged).value("rate_held").toDouble(), held);
    }
};

QTEST_GUILESS_MAIN(tst_SendShards)
#include "tst_sendshards.moc"
