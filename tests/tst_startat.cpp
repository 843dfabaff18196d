// --start-at as a process against ipnd-receiver on 127.0.0.1: a run waits for its time and sends
// nothing before it, a run whose time has passed starts at once and says how late, a stop signal
// ends the wait with nothing sent, and a time too far ahead or not one is refused.
#include "support/DataFiles.h"
#include "support/Processes.h"
#include "support/RunFiles.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Programs;

namespace {

// A wall-clock time in whole milliseconds as --start-at takes it.
QString epochText(qint64 msecs)
{
    return QStringLiteral("@%1.%2").arg(msecs / 1000).arg(msecs % 1000, 3, 10, QLatin1Char('0'));
}

qint64 msecsOf(const QString &isoTime)
{
    return QDateTime::fromString(isoTime, Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// The run's line: a send of three frames or a replay of three records, one link or three on two
// threads.
void addRunRows()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("load");
    for (const char *command : {"send", "replay"}) {
        QTest::addRow("%s, one link", command) << command << QStringList{};
        QTest::addRow("%s, 3 connections on 2 threads", command)
            << command << QStringList{"--connections", "3", "--threads", "2"};
    }
}

QStringList runLine(const QString &command, const QTemporaryDir &dir, const QString &port)
{
    const QStringList head = command == QLatin1String("send") ? QStringList{"send", "standard", "--count", "3"}
                                                              : QStringList{"replay", writeRecords(dir, 3), "--period", "0"};
    return head + QStringList{"--address", "127.0.0.1", "--port", port};
}

} // namespace

class tst_StartAt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waitsForItsTime_data() { addRunRows(); }

    // No frame starts before the time, and the run starts soon after it.
    void waitsForItsTime()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, load);
        ReceiverProcess receiver({"--jsonl"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const qint64 at = QDateTime::currentMSecsSinceEpoch() + 1000;
        const Run run = testgen(runLine(command, dir, receiver.port()) + load
                                + QStringList{"--start-at", epochText(at), "--summary", dir.filePath("summary.json"), "--results",
                                              dir.filePath("results.jsonl")});
        QVERIFY2(run.status == 0, qPrintable(run.out.join(u'\n') + run.err));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.verdicts().size(), 3, 10000);

        const QJsonObject summary = readJson(dir.filePath("summary.json"));
        const qint64 started = msecsOf(summary.value("started").toString());
        QVERIFY2(started >= at, qPrintable(QStringLiteral("started %1 ms before the time").arg(at - started)));
        // Far more than a timer's lateness on any machine, far less than a run that did not wait.
        QVERIFY2(started - at < 5000, qPrintable(QStringLiteral("started %1 ms after the time").arg(started - at)));
        QVERIFY(summary.value("start_late_s").isDouble());
        QFile results(dir.filePath("results.jsonl"));
        QVERIFY(results.open(QIODevice::ReadOnly));
        int frames = 0;
        for (const QByteArray &line : results.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const qint64 frameStarted = msecsOf(QJsonDocument::fromJson(line).object().value("started").toString());
            QVERIFY2(frameStarted >= at, line.constData());
            ++frames;
        }
        QCOMPARE(frames, 3);
    }

    void saysHowLateItStarted_data() { addRunRows(); }

    // A time past, as the second wave of a job array meets it: the run starts at once, and says
    // how late before its first frame.
    void saysHowLateItStarted()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, load);
        ReceiverProcess receiver({"--jsonl"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const qint64 at = QDateTime::currentMSecsSinceEpoch() - 2500;
        const QString time = QDateTime::fromMSecsSinceEpoch(at, Qt::OffsetFromUTC, 3600).toString(Qt::ISODateWithMs);
        QVERIFY(time.endsWith(QLatin1String("+01:00")));
        const Run run = testgen(runLine(command, dir, receiver.port()) + load
                                + QStringList{"--start-at", time, "--summary", dir.filePath("summary.json")});
        QVERIFY2(run.status == 0, qPrintable(run.out.join(u'\n') + run.err));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.verdicts().size(), 3, 10000);

        static const QRegularExpression late(QStringLiteral("^Started (\\d+\\.\\d{3}) s after --start-at$"));
        const QRegularExpressionMatch match = late.match(run.out.value(0));
        QVERIFY2(match.hasMatch(), qPrintable(run.out.join(u'\n')));
        QVERIFY2(match.captured(1).toDouble() >= 2.5, qPrintable(run.out.first()));
        const double lateSeconds = readJson(dir.filePath("summary.json")).value("start_late_s").toDouble();
        QVERIFY2(lateSeconds >= 2.5, qPrintable(QString::number(lateSeconds)));
        QCOMPARE(QString::number(lateSeconds, 'f', 3), match.captured(1));
        QCOMPARE(run.out.filter(QStringLiteral("after --start-at")).size(), 1);
    }

    void stopEndsTheWait_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("load");
        QTest::newRow("SIGINT, one link") << int(SIGINT) << QStringList{};
        QTest::newRow("SIGTERM, 3 connections on 2 threads")
            << int(SIGTERM) << QStringList{"--connections", "3", "--threads", "2"};
    }

    // A stop signal while the run waits ends it at once, as a stop does, with nothing sent.
    void stopEndsTheWait()
    {
        QFETCH(int, signal);
        QFETCH(QStringList, load);
        ReceiverProcess receiver({"--jsonl"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const QString summaryFile = dir.filePath("summary.json");
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(
            QStringLiteral(IPND_TESTGEN),
            sendArguments("standard", receiver.port()) + load
                + QStringList{"--start-at", epochText(QDateTime::currentMSecsSinceEpoch() + 600000), "--summary", summaryFile});
        // The summary file is opened once the stop signals are caught, just before the wait.
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(summaryFile), "the run did not open its summary", 10000);
        ::kill(pid_t(process.processId()), signal);
        QVERIFY2(finished.wait(30000), "the run went on waiting");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        const QStringList out = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(out, QStringList{"Summary: frames sent 0, replies 0, frames not sent 0, refused lines 0, run ended: stopped"});
        const QJsonObject summary = readJson(summaryFile);
        QCOMPARE(summary.value("exit_status").toInt(), 128 + signal);
        QCOMPARE(summary.value("start_late_s").toDouble(-1), 0.0);
        QCOMPARE(receiver.verdicts(), QStringList{});
    }

    void refused_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("error");
        const QString dayAndAMinute = epochText(QDateTime::currentMSecsSinceEpoch() + (86400 + 60) * 1000);
        QTest::newRow("more than 24 h ahead")
            << dayAndAMinute << QStringLiteral("--start-at: '%1' is not a time at most 24 h ahead").arg(dayAndAMinute);
        QTest::newRow("no zone") << "2027-01-02T14:00:00"
                                 << "--start-at: '2027-01-02T14:00:00' is not an RFC 3339 time with its zone "
                                    "(2027-01-02T14:00:00Z) or @EPOCH_SECONDS";
    }

    // Refused as any option's value is, before anything is opened or sent.
    void refused()
    {
        QFETCH(QString, time);
        QFETCH(QString, error);
        ReceiverProcess receiver({"--jsonl"});
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const QTemporaryDir dir;
        const Run run = testgen(sendArguments("standard", receiver.port())
                                + QStringList{"--start-at", time, "--summary", dir.filePath("summary.json")});
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err.split(u'\n').first(), QStringLiteral("ipnd-testgen: ") + error);
        QVERIFY(!QFileInfo::exists(dir.filePath("summary.json")));
        QCOMPARE(receiver.verdicts(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(tst_StartAt)
#include "tst_startat.moc"
