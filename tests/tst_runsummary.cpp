// Runs of any length, as a user runs them against ipnd-receiver on 127.0.0.1: --duration,
// --quiet and --progress, and the --summary file and the reply lines against the exact round trips of
// --results.
#include "support/Processes.h"
#include "support/RunFiles.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <numeric>
#include <vector>

using namespace Programs;

namespace {

QStringList sendTo(const ReceiverProcess &receiver, const QString &frame = QStringLiteral("min"))
{
    return {"send", frame, "--address", "127.0.0.1", "--port", receiver.port()};
}

double exactPercentile(std::vector<double> sorted, double percent)
{
    std::sort(sorted.begin(), sorted.end());
    // In tenths of a percent, in whole numbers: 99.9 / 100 in doubles is a hair above 0.999.
    const qint64 rank = (qint64(std::llround(percent * 10)) * qint64(sorted.size()) + 999) / 1000;
    return sorted.at(size_t(std::clamp<qint64>(rank, 1, qint64(sorted.size())) - 1));
}

} // namespace

class tst_RunSummary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // With --duration no frame starts once the time is up; with --count too, whichever comes
    // first ends the run, and the summary says which.
    void duration_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("ended");
        QTest::addColumn<int>("framesSent"); // at most, for a time; exactly, for a count
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("verdict"); // the line after the Summary line, as a pattern; empty for none
        QTest::newRow("for a time, as fast as it goes")
            << QStringList{"--duration", "1.5", "--connections", "2"} << "duration" << 1000000 << 0 << QString();
        // Frames 0 to 19 are planned before 1 s, frame 20 at it: twenty, or fewer should one be
        // late past the deadline.
        QTest::newRow("for a time, at a rate")
            << QStringList{"--duration", "1", "--rate", "20"} << "duration" << 20 << 0 << QString();
        QTest::newRow("the count first") << QStringList{"--duration", "60", "--count", "3"} << "count" << 3 << 0 << QString();
        QTest::newRow("the time first") << QStringList{"--duration", "1", "--count", "1000000", "--rate", "10"} << "duration"
                                        << 10 << 0 << QString();
        // A rate that cannot be held does not stretch the run: nothing starts after the time; and
        // the run fails for it.
        QTest::newRow("a rate not held") << QStringList{"--duration", "1", "--rate", "1000000"} << "duration" << 1000000 << 1
                                         << "^Rate not held: \\d+/s of 1000000/s asked$";
    }

    // The summary names the threads that carried the links: --threads, or by default as many as
    // the machine has cores, at most one a link, and with --rate a thread for each 3000 frames a
    // second at the most.
    void threadsByDefault_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("threads"); // at most the machine's cores, unless given
        QTest::addColumn<bool>("given");
        QTest::newRow("one link") << QStringList{} << 1 << false;
        QTest::newRow("eight links") << QStringList{"--connections", "8"} << 8 << false;
        // Two frames at a rate of thousands are too few to judge it by.
        const QStringList anyRate{"--threshold", "rate>=0%"};
        QTest::newRow("eight links at a rate that one thread keeps")
            << QStringList{"--connections", "8", "--rate", "3000"} + anyRate << 1 << false;
        QTest::newRow("eight links at a rate for two threads")
            << QStringList{"--connections", "8", "--rate", "3001"} + anyRate << 2 << false;
        QTest::newRow("threads given, with a rate")
            << QStringList{"--connections", "8", "--threads", "3", "--rate", "10"} << 3 << true;
    }

    void threadsByDefault()
    {
        QFETCH(QStringList, options);
        QFETCH(int, threads);
        QFETCH(bool, given);
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString summaryFile = dir.filePath("summary.json");
        const Run result = testgen(sendTo(receiver) + options + QStringList{"--count", "2", "--quiet", "--summary", summaryFile});
        QVERIFY2(result.status == 0, qPrintable(result.out.join(u'\n') + result.err));
        QCOMPARE(readJson(summaryFile).value("run").toObject().value("threads"),
                 QJsonValue(given ? threads : std::min(threads, QThread::idealThreadCount())));
    }

    void duration()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, ended);
        QFETCH(int, framesSent);
        QFETCH(int, status);
        QFETCH(QString, verdict);
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString summaryFile = dir.filePath("summary.json");
        const QString resultsFile = dir.filePath("results.jsonl");
        const Run result = testgen(
            sendTo(receiver) + options + QStringList{"--quiet", "--summary", summaryFile, "--results", resultsFile}, 60000);
        QCOMPARE(result.status, status);
        QVERIFY(result.out.size() >= 2);
        if (!verdict.isEmpty())
            QVERIFY2(QRegularExpression(verdict).match(result.out.last()).hasMatch(), qPrintable(result.out.join(u'\n')));
        const QRegularExpressionMatch counts =
            QRegularExpression(QStringLiteral("^Summary: frames sent (\\d+), replies (\\d+), frames not sent 0, refused "
                                              "lines 0, run ended: (.*)$"))
                .match(result.out.at(result.out.size() - (verdict.isEmpty() ? 1 : 2)));
        QVERIFY2(counts.hasMatch(), qPrintable(result.out.join(u'\n')));
        QCOMPARE(counts.captured(3), ended);
        QCOMPARE(counts.captured(2), counts.captured(1));
        if (ended == QLatin1String("count"))
            QCOMPARE(counts.captured(1).toInt(), framesSent);
        else
            QVERIFY2(counts.captured(1).toInt() > 0 && counts.captured(1).toInt() <= framesSent, qPrintable(result.out.last()));
        const QJsonObject summary = readJson(summaryFile);
        QCOMPARE(summary.value("run_ended").toString(), ended);
        QCOMPARE(summary.value("exit_status").toInt(-1), status);
        QCOMPARE(summary.value("frames_sent").toInt(), counts.captured(1).toInt());
        if (ended != QLatin1String("duration"))
            return;
        const double duration = options.at(1).toDouble();
        QVERIFY2(summary.value("elapsed_s").toDouble() >= duration, qPrintable(result.out.last()));
        // No frame started after the time: the results hold the start of each one.
        QFile lines(resultsFile);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        const QDateTime runStart = QDateTime::fromString(summary.value("started").toString(), Qt::ISODateWithMs);
        QDateTime lastStart = runStart;
        while (!lines.atEnd()) {
            const QJsonObject line = QJsonDocument::fromJson(lines.readLine()).object();
            lastStart = std::max(lastStart, QDateTime::fromString(line.value("started").toString(), Qt::ISODateWithMs));
        }
        QVERIFY2(runStart.msecsTo(lastStart) <= qint64(duration * 1000) + 100,
                 qPrintable(QStringLiteral("a frame started %1 ms into the run").arg(runStart.msecsTo(lastStart))));
    }

    // A rate asked and not held to 90% fails the run, on one link and on several threads, with
    // its verdict after the Summary line, unless a rate threshold decides it: the receiver waits
    // 50 ms before each reply, so that one link holds 20 frames a second at most, three 60.
    void rateNotHeld_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("verdict"); // the last line, as a pattern
        const QStringList threeLinks{"--connections", "3", "--threads", "2"};
        QTest::newRow("one link") << QStringList{} << 1 << "^Rate not held: HELD/s of 100/s asked$";
        QTest::newRow("three links on two threads") << threeLinks << 1 << "^Rate not held: HELD/s of 100/s asked$";
        QTest::newRow("one link, a rate threshold decides")
            << QStringList{"--threshold", "rate >= 1%"} << 0 << "^Threshold rate >= 1%: passed \\(rate [0-9.]+%\\)$";
        QTest::newRow("three links, a rate threshold fails") << threeLinks + QStringList{"--threshold", "rate>=99/s"} << 1
                                                             << "^Threshold rate>=99/s: failed \\(rate [0-9.]+/s\\)$";
    }

    void rateNotHeld()
    {
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, verdict);
        ReceiverProcess receiver({"--delay-ms", "50"}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString summaryFile = dir.filePath("summary.json");
        const QString junitFile = dir.filePath("junit.xml");
        const Run result =
            testgen(sendTo(receiver)
                    + QStringList{"--rate", "100", "--duration", "1.5", "--quiet", "--summary", summaryFile, "--junit", junitFile}
                    + options);
        QCOMPARE(result.status, status);
        QVERIFY2(result.out.size() == 4, qPrintable(result.out.join(u'\n')));
        const QRegularExpressionMatch rate =
            QRegularExpression(QStringLiteral("^Rate: 100/s asked, ([0-9.]+)/s held$")).match(result.out.first());
        QVERIFY2(rate.hasMatch(), qPrintable(result.out.first()));
        QVERIFY2(rate.captured(1).toDouble() < 90, qPrintable(result.out.first()));
        QVERIFY2(result.out.at(2).startsWith(QStringLiteral("Summary: ")), qPrintable(result.out.at(2)));
        const QString pattern = QString(verdict).replace(QStringLiteral("HELD"), QRegularExpression::escape(rate.captured(1)));
        QVERIFY2(QRegularExpression(pattern).match(result.out.last()).hasMatch(), qPrintable(result.out.join(u'\n')));
        QCOMPARE(readJson(summaryFile).value("exit_status").toInt(-1), status);
        // A reader of the JUnit report alone sees the run fail as its exit status says.
        QString error;
        const QStringList failures = junitFailures(junitFile, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(failures.size(), status);
        if (status == 1)
            QVERIFY2(QRegularExpression(pattern).match(failures.constFirst()).hasMatch(), qPrintable(failures.join(u'\n')));
    }

    // Thresholds on a run: each judged after the Summary line in the order given, a failed one, or
    // one that cannot be judged, makes the exit status 1, and one on a figure decides it in place
    // of the default; the summary and the JUnit report keep every verdict.
    void thresholds_data()
    {
        QTest::addColumn<QStringList>("receiverOptions");
        QTest::addColumn<QStringList>("run");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("lines"); // after the Summary line, as patterns
        QTest::newRow("passed") << QStringList{}
                                << QStringList{"--count", "5", "--threshold", "p99<10s", "--threshold", "failed==0"} << 0
                                << QStringList{"^Threshold p99<10s: passed \\(p99 0\\.\\d\\d s\\)$",
                                               "^Threshold failed==0: passed \\(failed 0\\)$"};
        QTest::newRow("a round trip failed")
            << QStringList{"--delay-ms", "50"}
            << QStringList{"--count", "3", "--threshold", "max < 10ms", "--threshold", "p50>=50ms"} << 1
            << QStringList{"^Threshold max < 10ms: failed \\(max \\d+\\.\\d\\d ms\\)$",
                           "^Threshold p50>=50ms: passed \\(p50 \\d+\\.\\d\\d ms\\)$"};
        // No reply comes: the share of failures passes its bound, so the run passes.
        QTest::newRow("a share of failures decides")
            << QStringList{"--no-reply"} << QStringList{"--count", "2", "--reply-timeout", "0.2", "--threshold", "failed<=100%"}
            << 0 << QStringList{"^Threshold failed<=100%: passed \\(failed 100\\.00%\\)$"};
        QTest::newRow("a count of not answered fails")
            << QStringList{"--no-reply"} << QStringList{"--count", "2", "--reply-timeout", "0.2", "--threshold", "not-answered<2"}
            << 1 << QStringList{"^Threshold not-answered<2: failed \\(not-answered 2\\)$"};
        QTest::newRow("not judged") << QStringList{"--no-reply"}
                                    << QStringList{"--count",     "2",         "--reply-timeout", "0.2",
                                                   "--threshold", "failed<=2", "--threshold",     "p99<5ms"}
                                    << 1
                                    << QStringList{"^Threshold failed<=2: passed \\(failed 2\\)$",
                                                   "^Threshold p99<5ms: failed \\(no answered exchange\\)$"};
        QTest::newRow("replies not matching decided")
            << QStringList{} << QStringList{"--count", "2", "--expect", "NAK", "--threshold", "not-matched<=2"} << 0
            << QStringList{"^Threshold not-matched<=2: passed \\(not-matched 2\\)$"};
    }

    void thresholds()
    {
        QFETCH(QStringList, receiverOptions);
        QFETCH(QStringList, run);
        QFETCH(int, status);
        QFETCH(QStringList, lines);
        ReceiverProcess receiver(receiverOptions, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString summaryFile = dir.filePath("summary.json");
        const QString junitFile = dir.filePath("junit.xml");
        const Run result =
            testgen(sendTo(receiver) + run + QStringList{"--quiet", "--summary", summaryFile, "--junit", junitFile});
        QCOMPARE(result.status, status);
        const QString printed = result.out.join(u'\n');
        QVERIFY2(result.out.size() > lines.size(), qPrintable(printed));
        const QStringList verdicts = result.out.mid(result.out.size() - lines.size());
        QVERIFY2(result.out.at(result.out.size() - lines.size() - 1).startsWith(QStringLiteral("Summary: ")),
                 qPrintable(printed));
        QStringList failedLines;
        for (qsizetype index = 0; index < lines.size(); ++index) {
            QVERIFY2(QRegularExpression(lines.at(index)).match(verdicts.at(index)).hasMatch(), qPrintable(printed));
            if (verdicts.at(index).contains(QStringLiteral(": failed (")))
                failedLines.append(verdicts.at(index));
        }

        const QJsonObject summary = readJson(summaryFile);
        QCOMPARE(summary.value("exit_status").toInt(-1), status);
        const QJsonArray judged = summary.value("thresholds").toArray();
        QCOMPARE(judged.size(), lines.size());
        for (qsizetype index = 0; index < lines.size(); ++index) {
            const QJsonObject threshold = judged.at(index).toObject();
            QVERIFY2(
                verdicts.at(index).startsWith(QStringLiteral("Threshold %1: ").arg(threshold.value("expression").toString())),
                qPrintable(verdicts.at(index)));
            QCOMPARE(threshold.value("passed").toBool(), !failedLines.contains(verdicts.at(index)));
            QCOMPARE(threshold.value("value").isNull(), threshold.contains("reason"));
        }

        // One test case per threshold after the exchanges', the failed ones with their verdict.
        QString error;
        const QStringList failures = junitFailures(junitFile, error);
        QCOMPARE(error, QString());
        QCOMPARE(failures.mid(failures.size() - failedLines.size()), failedLines);
        QFile junit(junitFile);
        QVERIFY(junit.open(QIODevice::ReadOnly));
        QCOMPARE(junit.readAll().count("<testcase name=\"Threshold "), lines.size());
    }

    // --quiet prints the lines of the exchanges that failed and the closing lines, nothing else;
    // the same on every path.
    void quiet_data()
    {
        QTest::addColumn<QStringList>("receiverOptions");
        QTest::addColumn<QStringList>("run");
        QTest::addColumn<QStringList>("expected"); // patterns, line by line
        const QString roundTrip = QStringLiteral(
            "^Round trip: min .* ms, mean .* ms, p50 .* ms, p90 .* ms, p95 .* ms, p99 .* ms, p99.9 .* ms, max .* ms$");
        QTest::newRow("send, every frame answered")
            << QStringList{} << QStringList{"send", "min", "--count", "20", "--connections", "3"}
            << QStringList{roundTrip,
                           "^Summary: frames sent 20, replies 20, frames not sent 0, refused lines 0, run ended: count$"};
        QTest::newRow("replay, every record answered")
            << QStringList{} << QStringList{"replay", IPND_SOURCE_DIR "/examples/sample.dat", "--period", "0"}
            << QStringList{roundTrip,
                           "^Summary: frames sent 4, replies 4, frames not sent 0, refused lines 4, records not "
                           "framed 0, lines read 15, run ended: end of file$"};
        QTest::newRow("send, no reply: the failures' lines")
            << QStringList{"--no-reply"} << QStringList{"send", "min", "--count", "2", "--reply-timeout", "0.2"}
            << QStringList{"TCP TCP Originate",
                           "^Event: Connected$",
                           "^Event: No reply within",
                           "TCP TCP Originate",
                           "^Event: Connected$",
                           "^Event: No reply within",
                           "^Summary: frames sent 2, replies 0, frames not sent 0, refused lines 0, frames not answered 2, "
                           "run ended: count$"};
    }

    void quiet()
    {
        QFETCH(QStringList, receiverOptions);
        QFETCH(QStringList, run);
        QFETCH(QStringList, expected);
        ReceiverProcess receiver(receiverOptions);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const Run result = testgen(run + QStringList{"--address", "127.0.0.1", "--port", receiver.port(), "--quiet"});
        QCOMPARE(result.out.size(), expected.size());
        for (qsizetype line = 0; line < expected.size(); ++line)
            QVERIFY2(QRegularExpression(expected.at(line)).match(result.out.at(line)).hasMatch(),
                     qPrintable(result.out.join(u'\n')));
        QCOMPARE(result.status, receiverOptions.isEmpty() ? 0 : 1);
    }

    // Asked for, progress goes to standard error once a second while the run goes, never to
    // standard output; into a pipe it is off unless asked.
    void progress_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("shown");
        QTest::newRow("asked") << QStringList{"--progress"} << true;
        QTest::newRow("into a pipe, not asked") << QStringList{} << false;
        QTest::newRow("quiet and asked not to") << QStringList{"--quiet", "--no-progress"} << false;
    }

    void progress()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, shown);
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const Run result = testgen(sendTo(receiver) + QStringList{"--duration", "3.5", "--rate", "40"} + options);
        QCOMPARE(result.status, 0);
        static const QRegularExpression line(QStringLiteral("^elapsed \\d+ s, frames sent \\d+, replies \\d+, not answered 0, "
                                                            "rate [\\d.]+/s, mean ([\\d.]+ ms|-), p95 ([\\d.]+ ms|-), "
                                                            "p99 ([\\d.]+ ms|-)$"));
        const QStringList errorLines = result.err.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(errorLines.size() >= 2, shown);
        for (const QString &each : errorLines)
            QVERIFY2(line.match(each).hasMatch(), qPrintable(result.err));
        QVERIFY(result.out.filter(QStringLiteral("elapsed ")).isEmpty());
    }

    // A stop signal ends a run for a time early; its summary is written all the same.
    void summaryAfterAStopSignal()
    {
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString summaryFile = dir.filePath("summary.json");
        QProcess process;
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendTo(receiver) + QStringList{"--duration", "600", "--rate", "50", "--summary", summaryFile});
        QVERIFY2(process.waitForStarted(10000), "the run did not start");
        // Stopped once some frames are answered.
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).count("Reply: ACK") >= 3, 20000);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY2(process.waitForFinished(20000), "the run went on after SIGINT");
        QCOMPARE(process.exitCode(), 130);
        out += process.readAllStandardOutput();
        const QStringList lines = QString::fromLocal8Bit(out).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.last().endsWith(QStringLiteral(", run ended: stopped")), qPrintable(lines.last()));
        const QJsonObject summary = readJson(summaryFile);
        QCOMPARE(summary.value("run_ended").toString(), QStringLiteral("stopped"));
        QVERIFY(summary.value("frames_sent").toInt() >= 3);
        QVERIFY2(lines.last().startsWith(QStringLiteral("Summary: frames sent %1,").arg(summary.value("frames_sent").toInt())),
                 qPrintable(lines.last()));
    }

    // An output that fails ends the run, and its summary says so, apart from a stop signal: a
    // closed standard output pipe (exit status 141) or a file that cannot be written (2).
    void summaryAfterAnOutputFailed_data()
    {
        QTest::addColumn<bool>("closedPipe"); // standard output's reader leaves, else --results /dev/full
        QTest::addColumn<int>("status");
        QTest::newRow("standard output's reader leaves") << true << 141;
        QTest::newRow("--results cannot be written") << false << 2;
    }

    void summaryAfterAnOutputFailed()
    {
        QFETCH(bool, closedPipe);
        QFETCH(int, status);
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString summaryFile = dir.filePath("summary.json");
        const int count = 1000000; // more than the run sends before its output fails
        const QStringList send = sendTo(receiver) + QStringList{"--count", QString::number(count), "--summary", summaryFile};
        const Run result = closedPipe ? run(QStringLiteral("bash"),
                                            QStringList{"-c", "\"$@\" | head -n 1 >/dev/null; echo \"status ${PIPESTATUS[0]}\"",
                                                        "bash", QStringLiteral(IPND_TESTGEN)}
                                                + send)
                                      : testgen(send + QStringList{"--results", "/dev/full"});
        if (closedPipe) {
            QCOMPARE(result.out, QStringList{QStringLiteral("status %1").arg(status)});
        } else {
            QCOMPARE(result.status, status);
            QVERIFY2(!result.out.isEmpty() && result.out.last().endsWith(QStringLiteral(", run ended: output failed")),
                     qPrintable(result.out.join(u'\n').right(500)));
        }
        const QJsonObject summary = readJson(summaryFile);
        QCOMPARE(summary.value("run_ended").toString(), QStringLiteral("output failed"));
        QVERIFY2(summary.value("frames_sent").toInt() < count, qPrintable(QString::number(summary.value("frames_sent").toInt())));
    }

    // The summary's percentiles lie within 1% of the exact ones of the run's own round trips, and
    // its counts are those of the Summary line.
    void summaryAgreesWithResults()
    {
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString results = dir.filePath("results.jsonl");
        const QString summaryFile = dir.filePath("summary.json");
        const QString plot = dir.filePath("run.svg");
        const Run result = testgen(sendTo(receiver)
                                   + QStringList{"--count", "400", "--connections", "4", "--results", results, "--summary",
                                                 summaryFile, "--plot", plot, "--quiet"});
        QCOMPARE(result.status, 0);
        std::vector<double> roundTrips;
        QFile lines(results);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        while (!lines.atEnd())
            roundTrips.push_back(QJsonDocument::fromJson(lines.readLine()).object().value("rtt_ms").toDouble());
        QCOMPARE(roundTrips.size(), size_t(400));

        const QJsonObject summary = readJson(summaryFile);
        QCOMPARE(summary.value("format").toInt(), 2);
        QVERIFY2(!QUuid::fromString(summary.value("run_id").toString()).isNull(), qPrintable(summary.value("run_id").toString()));
        QCOMPARE(summary.value("command_line").toArray().first().toString(), QStringLiteral("send"));
        QCOMPARE(summary.value("frames_sent").toInt(), 400);
        QCOMPARE(summary.value("replies").toInt(), 400);
        QCOMPARE(summary.value("frames_not_answered").toInt(), 0);
        QCOMPARE(summary.value("run_ended").toString(), QStringLiteral("count"));
        QCOMPARE(summary.value("histogram").toObject().value("count").toInt(), 400);
        qint64 perSecond = 0;
        for (const QJsonValue &second : summary.value("seconds").toArray())
            perSecond += second.toArray().at(0).toInteger();
        QCOMPARE(perSecond, 400);
        const QJsonObject percentiles = summary.value("round_trip_ms").toObject();
        QCOMPARE(percentiles.value("min").toDouble(), *std::min_element(roundTrips.begin(), roundTrips.end()));
        QCOMPARE(percentiles.value("max").toDouble(), *std::max_element(roundTrips.begin(), roundTrips.end()));
        for (const auto &[key, percent] :
             {std::pair{"p50", 50.0}, {"p90", 90.0}, {"p95", 95.0}, {"p99", 99.0}, {"p99.9", 99.9}}) {
            const double exact = exactPercentile(roundTrips, percent);
            const double counted = percentiles.value(QLatin1String(key)).toDouble();
            QVERIFY2(std::abs(counted - exact) <= exact / 100,
                     qPrintable(QStringLiteral("%1: %2 ms against %3 ms").arg(QLatin1String(key)).arg(counted).arg(exact)));
        }
        // The mean is exact: the results' round trips are whole nanoseconds, and so is the mean.
        const double exactMean = std::accumulate(roundTrips.begin(), roundTrips.end(), 0.0) / double(roundTrips.size());
        QVERIFY2(std::abs(percentiles.value("mean").toDouble() - exactMean) <= 0.000001,
                 qPrintable(QStringLiteral("mean %1 ms against %2 ms").arg(percentiles.value("mean").toDouble()).arg(exactMean)));
        QCOMPARE(svgProblem(plot), QString());
    }

    // Each reply's line shows the round trip that the results file has for its exchange: one
    // reading of the clock, not one for the line and another for the file.
    void replyLinesShowTheResultsRoundTrips()
    {
        ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, ReceiverProcess::Verdicts::Discarded);
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString results = dir.filePath("results.jsonl");
        const Run result = testgen(sendTo(receiver) + QStringList{"--count", "200", "--results", results});
        QCOMPARE(result.status, 0);
        static const QRegularExpression replyLine(QStringLiteral("^Reply: ACK \\(round trip ([0-9.]+) ms\\)$"));
        QStringList printed;
        for (const QString &line : result.out) {
            if (const QRegularExpressionMatch match = replyLine.match(line); match.hasMatch())
                printed.append(match.captured(1));
        }
        QStringList recorded;
        QFile lines(results);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        while (!lines.atEnd()) {
            const double milliseconds = QJsonDocument::fromJson(lines.readLine()).object().value("rtt_ms").toDouble();
            // As the reply's line writes it: in microseconds below a millisecond, in tenths above.
            recorded.append(QString::number(milliseconds, 'f', milliseconds < 1 ? 3 : 1));
        }
        QCOMPARE(printed.size(), 200);
        QCOMPARE(printed, recorded);
    }
};

QTEST_GUILESS_MAIN(tst_RunSummary)
#include "tst_runsummary.moc"
