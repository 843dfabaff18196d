// The replay command run as a process, every case on one link and over three connections on one
// thread and on three: the same frames on the wire (in file order on one link), the same lines and
// the same summary, all on 127.0.0.1.
#include "support/DataFiles.h"
#include "support/Processes.h"
#include "support/RunFiles.h"
#include "support/TestReceiver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace Programs;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return file.fileName();
}

// ipnd-testgen with a standard input that the test writes as a producer would, over time.
class Fed
{
public:
    // inputFile: standard input is that file itself, rather than a pipe.
    explicit Fed(const QStringList &arguments, const QString &workingDirectory = {}, const QString &inputFile = {})
    {
        if (!workingDirectory.isEmpty())
            m_process.setWorkingDirectory(workingDirectory);
        if (!inputFile.isEmpty())
            m_process.setStandardInputFile(inputFile);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_out += m_process.readAllStandardOutput(); });
        m_process.start(QStringLiteral(IPND_TESTGEN), arguments);
    }
    ~Fed()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Fed(const Fed &) = delete;
    Fed &operator=(const Fed &) = delete;

    QProcess &process() { return m_process; }
    void write(const QByteArray &bytes) { m_process.write(bytes); }
    void closeInput() { m_process.closeWriteChannel(); }
    // Whether standard output has said text within the time.
    bool waitForOutput(const QByteArray &text, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return m_out.contains(text); }, timeoutMs);
    }
    // Waits for the program to end, with a warning and a kill if it has not within the time; what
    // it printed, as Programs::run() gives it.
    Run finish(int timeoutMs = 10000)
    {
        // The event loop goes on serving the test's receivers meanwhile.
        if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs)) {
            qWarning("ipnd-testgen did not end within %d ms; killed", timeoutMs);
            m_process.kill();
            m_process.waitForFinished();
        }
        Run result;
        result.status = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        m_out += m_process.readAllStandardOutput();
        static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
        for (QString line : QString::fromLocal8Bit(m_out).split(u'\n', Qt::SkipEmptyParts))
            result.out.append(line.remove(time));
        result.err = QString::fromLocal8Bit(m_process.readAllStandardError());
        return result;
    }

private:
    QProcess m_process;
    QByteArray m_out;
};

QByteArray recordLine(int record)
{
    return QStringLiteral("00101013|42|record %1\n").arg(record, 5, 10, QLatin1Char('0')).toLatin1();
}

QByteArray recordFrame(int record)
{
    return QStringLiteral("04200173|42|record %1").arg(record, 5, 10, QLatin1Char('0')).toLatin1();
}

} // namespace

class tst_ReplayCommand : public QObject
{
    Q_OBJECT

    // The replay of the file to that port, on the row's links.
    static Run replay(const QString &dataFile, const QString &port, const QStringList &options = {}, int timeoutMs = 30000)
    {
        QFETCH_GLOBAL(QStringList, links);
        return testgen(QStringList{"replay", dataFile, "--period", "0", "--address", "127.0.0.1", "--port", port} + options
                           + links,
                       timeoutMs);
    }

    static QStringList replayArguments(const QString &dataFile, const QString &port, const QStringList &options = {})
    {
        QFETCH_GLOBAL(QStringList, links);
        return QStringList{"replay", dataFile, "--period", "0", "--address", "127.0.0.1", "--port", port} + options + links;
    }

    // What two runs of one data file say alike: every line but the round trips, which vary, in
    // the order the row can promise.
    static QStringList comparable(QStringList lines)
    {
        QFETCH_GLOBAL(QStringList, links);
        static const QRegularExpression varies(QStringLiteral("^(Reply: .* \\(round trip .*\\)|Round trip: .*)$"));
        lines.removeIf([](const QString &line) { return varies.match(line).hasMatch(); });
        if (!links.isEmpty())
            lines.sort();
        return lines;
    }

    // Frames as the row can promise them: in file order on one link, in any order over several.
    static QList<QByteArray> asOrdered(const QList<QByteArray> &frames)
    {
        QFETCH_GLOBAL(QStringList, links);
        return links.isEmpty() ? frames : sorted(frames);
    }

private Q_SLOTS:
    void initTestCase_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::newRow("one link") << QStringList();
        QTest::newRow("three connections on one thread") << QStringList{"--connections", "3", "--threads", "1"};
        QTest::newRow("three connections on three threads") << QStringList{"--connections", "3", "--threads", "3"};
    }

    void recordsGoOnTheWireAsCheckListsThem()
    {
        const QString sample = QStringLiteral(IPND_SOURCE_DIR "/examples/sample.dat");
        const Run check = testgen({"check", sample});
        QCOMPARE(check.status, 1); // the sample has faulty lines on purpose
        const QList<QByteArray> listed = framesListedByCheck(sample);
        QCOMPARE(listed.size(), 4);

        TestReceiver receiver;
        const Run result = replay(sample, receiver.portText());
        QCOMPARE(result.status, 0);
        QCOMPARE(asOrdered(receiver.received()), asOrdered(listed));
        QCOMPARE(result.out.count(QStringLiteral("Event: Connected")), 4);
        QCOMPARE(result.out.count(QStringLiteral("SFIP: End of data file")), 1);
        QVERIFY2(isRoundTripLine(result.out.at(result.out.size() - 2)), qPrintable(result.out.join(u'\n')));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 4, replies 4, frames not sent 0, refused lines 4, "
                                "records not framed 0, lines read 15, run ended: end of file"));
    }

    // Each link's lines of an exchange come out together and in the order of one link's.
    void eachExchangeSaysItsLinesInOrder()
    {
        QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 6);
        TestReceiver receiver;
        const Run result = replay(dataFile, receiver.portText());
        QCOMPARE(result.status, 0);
        const QString originate =
            QStringLiteral("TCP TCP Originate: Local port <%1> Local IP <127.0.0.1 > ").arg(receiver.port());
        for (int record = 0; record < 6; ++record) {
            const QString sent = QStringLiteral("RSFP: Data Sent: 3|42|record %1").arg(record, 5, 10, QLatin1Char('0'));
            const qsizetype at = result.out.indexOf(sent);
            QVERIFY2(at >= 2, qPrintable(result.out.join(u'\n')));
            QCOMPARE(result.out.mid(at - 2, 2), QStringList({originate, "Event: Connected"}));
        }
        QCOMPARE(result.out.count(QStringLiteral("SFIP: Packet sequence complete")), 6);
        QCOMPARE(result.out.count(QStringLiteral("Event: <127.0.0.1> Data Pkt Rxd")), 6);
        QCOMPARE(result.out.filter(QRegularExpression(QStringLiteral("^Reply: ACK \\(round trip \\d+\\.\\d+ ms\\)$"))).size(), 6);
    }

    // --packets counts distinct records offered: a record too short to frame between them does
    // not count, and the rest of the file is counted, not read.
    void budgetCountsFramedRecords()
    {
        QTemporaryDir dir;
        const QString dataFile = writeFile(dir, QStringLiteral("budget.dat"),
                                           "00101013|42|alpha record\n"
                                           "0010101short\n"
                                           "00101013|43|bravo record\n"
                                           "00101013|44|charlie record\n");
        TestReceiver receiver;
        const Run result = replay(dataFile, receiver.portText(), {"--packets", "2"});
        QCOMPARE(result.status, 0);
        QCOMPARE(asOrdered(receiver.received()), asOrdered({"04200173|42|alpha record", "04300173|43|bravo record"}));
        QVERIFY(!result.out.contains(QStringLiteral("SFIP: End of data file")));
        QCOMPARE(result.out.at(result.out.size() - 3),
                 QStringLiteral("SFIP: Budget of 2 records spent before the end of the data file"));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 2, replies 2, frames not sent 0, refused lines 0, "
                                "records not framed 1, lines read 3, records not read 1, run ended: packets"));
    }

    void budgetAndCleanCheck()
    {
        QTemporaryDir dir;
        const QString clean = writeFile(dir, QStringLiteral("clean.dat"),
                                        "00101013|42|alpha|beta|gamma\n0010201"
                                        "3|43|delta\n0010202|epsilon\n00101013|44|zeta|eta|theta\n");
        // Part 1 of a two-part record, then a one-part record that starts afresh: the first line
        // goes into no record.
        const QString lost = writeFile(dir, QStringLiteral("lost.dat"),
                                       "0010201"
                                       "3|43|delta\n00101013|44|zeta|eta|theta\n");
        const Run lostCheck = testgen({"check", lost});
        QCOMPARE(lostCheck.status, 1);
        QCOMPARE(lostCheck.out.last(),
                 QStringLiteral("Summary: lines 2, frames that would be sent 1, refused lines 0, "
                                "records not sent 0, lines in no record sent 1"));
        const Run check = testgen({"check", clean});
        QCOMPARE(check.status, 0);
        QCOMPARE(check.out.filter(QStringLiteral("Line ")),
                 QStringList({"Line 1: frame 04200213|42|alpha|beta|gamma", "Line 3: frame 04300183|43|delta|epsilon",
                              "Line 4: frame 04400193|44|zeta|eta|theta"}));

        TestReceiver receiver;
        const Run result = replay(clean, receiver.portText(), {"--packets", "2"});
        QCOMPARE(result.status, 0);
        QCOMPARE(asOrdered(receiver.received()), asOrdered({"04200213|42|alpha|beta|gamma", "04300183|43|delta|epsilon"}));
        QVERIFY(!result.out.contains(QStringLiteral("SFIP: End of data file")));
        QCOMPARE(result.out.count(QStringLiteral("SFIP: Budget of 2 records spent before the end of the data file")), 1);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 2, replies 2, frames not sent 0, refused lines 0, "
                                "records not framed 0, lines read 3, records not read 1, run ended: packets"));
    }

    void withoutABudgetTheReplayRunsToTheEndOfALongFile()
    {
        QTemporaryDir dir;
        const int records = 10001; // one more than the window's budget
        const QString dataFile = writeRecords(dir, records);
        ReceiverProcess receiver;
        const Run result = replay(dataFile, receiver.port(), {}, 120000);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.count(QStringLiteral("SFIP: End of data file")), 1);
        QCOMPARE(result.out.count(QStringLiteral("Event: Connected")), records);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 10001, replies 10001, frames not sent 0, "
                                "refused lines 0, records not framed 0, lines read 10001, run ended: end of file"));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.verdicts().size(), records, 10000);
    }

    // Against a port where nothing listens: the held record goes again before any other, the
    // budget counting it once, until no record has been taken for the give-up time.
    void heldRecordIsGivenUpAfterTheGiveUpTime()
    {
        QTemporaryDir dir;
        const QString dataFile = writeFile(dir, QStringLiteral("held.dat"), "00101013|42|alpha|beta\n00101013|43|bravo|beta\n");
        const QString closed = QString::number(TestReceiver::closedPort());
        const Run result = replay(dataFile, closed, {"--packets", "1", "--give-up-after", "0.3"});
        QCOMPARE(result.status, 1);
        const int held = int(result.out.count(QStringLiteral("RSFP: Data Held: 3|42|alpha|beta")));
        QVERIFY2(held >= 2, qPrintable(result.out.join(u'\n')));
        QCOMPARE(result.out.at(result.out.size() - 2),
                 QStringLiteral("RSFP: Replay stopped: the receiver took no frame for 0.3 seconds"));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 0, replies 0, frames not sent 1, refused lines 0, "
                                "records not framed 0, lines read 1, send attempts failed %1, "
                                "records not read 1, run ended: receiver took nothing")
                     .arg(held));
    }

    // Without a budget, too, the replay does not go on for ever; every record is accounted for,
    // held or not read. Over several connections, the sends under way when the replay gives up
    // are held too.
    void replayWithoutABudgetGivesUpOnAReceiverThatTakesNothing()
    {
        QTemporaryDir dir;
        const Run result = replay(writeRecords(dir, 50), QString::number(TestReceiver::closedPort()), {"--give-up-after", "0.3"});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out.count(QStringLiteral("RSFP: Replay stopped: the receiver took no frame for 0.3 seconds")), 1);
        static const QRegularExpression counts(QStringLiteral(
            "^Summary: frames sent 0, replies 0, frames not sent (\\d+), refused lines 0, records not framed 0, "
            "lines read (\\d+), send attempts failed (\\d+), records not read (\\d+), run ended: receiver took nothing$"));
        const QRegularExpressionMatch match = counts.match(result.out.last());
        QVERIFY2(match.hasMatch(), qPrintable(result.out.last()));
        QCOMPARE(match.captured(1).toInt() + match.captured(4).toInt(), 50);
        QCOMPARE(match.captured(1), match.captured(2)); // each record read is held
        const int attempts = match.captured(3).toInt();
        QCOMPARE(result.out.filter(QStringLiteral("RSFP: Data Held: ")).size(), attempts);
        QVERIFY2(attempts >= 2, qPrintable(result.out.last()));
    }

    void filesWithNothingToSendExitWithOne_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("replaySummary");
        const QString summary = QStringLiteral("Summary: frames sent 0, replies 0, frames not sent 0, "
                                               "refused lines %1, records not framed %2, lines read %3, run ended: end of file");
        QTest::newRow("empty") << QByteArray() << summary.arg(0).arg(0).arg(0);
        QTest::newRow("every line refused") << QByteArray("a comment\n\n0010201half of a record\n")
                                            << summary.arg(2).arg(0).arg(3);
        QTest::newRow("records too short to send") << QByteArray("0010101short\n") << summary.arg(0).arg(1).arg(1);
    }

    void filesWithNothingToSendExitWithOne()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, replaySummary);
        QTemporaryDir dir;
        const QString dataFile = writeFile(dir, QStringLiteral("nothing.dat"), content);
        QCOMPARE(testgen({"check", dataFile}).status, 1);
        TestReceiver receiver;
        const Run result = replay(dataFile, receiver.portText());
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out.last(), replaySummary);
        QCOMPARE(receiver.connectionCount(), 0);
    }

    void dataFileReadErrorExitsWithTwo()
    {
        // The file opens, but reading its first byte fails.
        const Run result = replay(QStringLiteral("/proc/self/mem"), QString::number(TestReceiver::closedPort()));
        QCOMPARE(result.status, 2);
        QCOMPARE(result.out,
                 QStringList({"SFIP: Data file read error: " + qt_error_string(EIO),
                              "Summary: frames sent 0, replies 0, frames not sent 0, refused lines 0, "
                              "records not framed 0, lines read 0, run ended: read error"}));
    }

    void shardsSplitAFileWithoutOverlap()
    {
        QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 10);
        const QList<QByteArray> listed = framesListedByCheck(dataFile);
        QList<QByteArray> all;
        for (int shard = 0; shard < 3; ++shard) {
            TestReceiver receiver;
            const Run result = replay(dataFile, receiver.portText(), {"--shard", QStringLiteral("%1/3").arg(shard)});
            QCOMPARE(result.status, 0);
            QList<QByteArray> expected;
            for (qsizetype record = shard; record < listed.size(); record += 3)
                expected.append(listed.at(record));
            QCOMPARE(asOrdered(receiver.received()), asOrdered(expected));
            QCOMPARE(result.out.last(),
                     QStringLiteral("Summary: frames sent %1, replies %1, frames not sent 0, refused lines 0, "
                                    "records not framed 0, lines read 10, run ended: end of file")
                         .arg(expected.size()));
            all += receiver.received();
        }
        QCOMPARE(sorted(all), sorted(listed));
    }

    // `-` reads standard input as the file would be read: the same frames on the wire, the same
    // lines and the same summary; check lists the same.
    void standardInputReadsAsTheFileDoes_data()
    {
        QTest::addColumn<QString>("dataFile");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("throughAPipe"); // or standard input is the file itself
        const QString sample = QStringLiteral(IPND_SOURCE_DIR "/examples/sample.dat");
        QTest::newRow("sample through a pipe") << sample << QStringList() << true;
        QTest::newRow("sample as the file itself") << sample << QStringList() << false;
        QTest::newRow("shard through a pipe") << writeRecords(m_dir, 10) << QStringList{"--shard", "1/3"} << true;
        QTest::newRow("read error") << QStringLiteral("/proc/self/mem") << QStringList() << false;
    }

    void standardInputReadsAsTheFileDoes()
    {
        QFETCH(QString, dataFile);
        QFETCH(QStringList, options);
        QFETCH(bool, throughAPipe);
        const auto withInput = [&](const QStringList &arguments) {
            Fed fed(arguments, {}, throughAPipe ? QString() : dataFile);
            if (throughAPipe) {
                QFile file(dataFile);
                if (file.open(QIODevice::ReadOnly))
                    fed.write(file.readAll());
                fed.closeInput();
            }
            return fed.finish();
        };

        const Run checkFile = testgen(QStringList{"check", dataFile});
        const Run checkInput = withInput({"check", "-"});
        QCOMPARE(checkInput.status, checkFile.status);
        QCOMPARE(checkInput.out, checkFile.out);

        TestReceiver receiver;
        const Run fromFile = testgen(replayArguments(dataFile, receiver.portText(), options));
        const QList<QByteArray> fileFrames = receiver.received();
        const Run fromInput = withInput(replayArguments("-", receiver.portText(), options));
        const QList<QByteArray> inputFrames = receiver.received().mid(fileFrames.size());
        QCOMPARE(fromInput.status, fromFile.status);
        QCOMPARE(asOrdered(inputFrames), asOrdered(fileFrames));
        QCOMPARE(comparable(fromInput.out), comparable(fromFile.out));
        QCOMPARE(fromInput.err, fromFile.err);
    }

    // A producer that writes a line at a time holds up nothing: each record goes out as its line
    // comes, a line that has not come whole waits for the rest, and the end of the input ends
    // the replay.
    void framesGoOutAsLinesCome()
    {
        TestReceiver receiver;
        Fed fed(replayArguments("-", receiver.portText()));
        for (int record = 0; record < 4; ++record) {
            const QByteArray line = recordLine(record);
            fed.write(line.left(10));
            QTest::qWait(50);
            QCOMPARE(receiver.connectionCount(), record);
            fed.write(line.mid(10));
            QVERIFY2(receiver.waitForFrames(record + 1, 5000),
                     qPrintable(QStringLiteral("record %1 not sent within 5 s").arg(record)));
        }
        QVERIFY2(fed.waitForOutput("Reply: ACK", 5000), "no reply within 5 s");
        fed.closeInput();
        const Run result = fed.finish();
        QCOMPARE(result.status, 0);
        QCOMPARE(receiver.received(), QList<QByteArray>({recordFrame(0), recordFrame(1), recordFrame(2), recordFrame(3)}));
        QCOMPARE(result.out.count(QStringLiteral("SFIP: End of data file")), 1);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 4, replies 4, frames not sent 0, refused lines 0, "
                                "records not framed 0, lines read 4, run ended: end of file"));
    }

    // A stop signal while standard input is open and says nothing ends the replay at once, with
    // its summary; standard input names no data file in the summary file.
    void stopSignalEndsAReplayOfIdleStandardInput()
    {
        QTemporaryDir dir;
        const QString summaryFile = dir.filePath(QStringLiteral("summary.json"));
        TestReceiver receiver;
        Fed fed(replayArguments("-", receiver.portText(), {"--summary", summaryFile}));
        fed.write(recordLine(0));
        QVERIFY2(fed.waitForOutput("Reply: ACK", 5000), "the first record was not answered within 5 s");
        QElapsedTimer sinceStop;
        sinceStop.start();
        fed.process().terminate();
        const Run result = fed.finish(5000);
        QVERIFY2(sinceStop.elapsed() < 3000, qPrintable(QStringLiteral("ended %1 ms after SIGTERM").arg(sinceStop.elapsed())));
        QCOMPARE(result.status, 143);
        QCOMPARE(receiver.received(), QList<QByteArray>({recordFrame(0)}));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0, refused lines 0, "
                                "records not framed 0, lines read 1, run ended: stopped"));
        const QJsonObject summary = readJson(summaryFile);
        QCOMPARE(summary.value(QLatin1String("run_ended")).toString(), QStringLiteral("stopped"));
        QVERIFY(summary.value(QLatin1String("records_not_read")).isNull());
        QVERIFY(summary.value(QLatin1String("data_file")).isNull());
    }

    // A budget spent on standard input that stays open ends the replay without waiting for its
    // end: what it still holds is neither read nor counted.
    void budgetEndsAReplayOfStandardInputThatStaysOpen()
    {
        QTemporaryDir dir;
        const QString summaryFile = dir.filePath(QStringLiteral("summary.json"));
        TestReceiver receiver;
        Fed fed(replayArguments("-", receiver.portText(), {"--packets", "1", "--summary", summaryFile}));
        fed.write(recordLine(0) + recordLine(1));
        const Run result = fed.finish(10000);
        QCOMPARE(result.status, 0);
        QCOMPARE(receiver.received(), QList<QByteArray>({recordFrame(0)}));
        QCOMPARE(result.out.count(QStringLiteral("SFIP: Budget of 1 record spent before the end of the data file")), 1);
        QVERIFY(!result.out.contains(QStringLiteral("SFIP: End of data file")));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0, refused lines 0, "
                                "records not framed 0, lines read 1, records not read unknown, run ended: packets"));
        const QJsonObject summary = readJson(summaryFile);
        QCOMPARE(summary.value(QLatin1String("run_ended")).toString(), QStringLiteral("packets"));
        QCOMPARE(summary.value(QLatin1String("lines_read")).toInt(), 1);
        QVERIFY(summary.value(QLatin1String("records_not_read")).isNull());
        QVERIFY(summary.value(QLatin1String("data_file")).isNull());
    }

    // A data file renamed over while the replay goes: the summary names the bytes that the records
    // came from, read through the descriptor the replay opened, not what the path holds by the
    // end; one that ends early reads the rest of that descriptor too. The file is larger than one
    // read of the reader, so that a replay stopped at its first frame has most of it still unread.
    void summaryNamesTheDataFileAsItWasRead_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<int>("status");
        QTest::newRow("read to its end") << QStringList{} << false << 0;
        QTest::newRow("ended by its budget") << QStringList{"--packets", "2"} << false << 0;
        QTest::newRow("stopped at its first frame") << QStringList{"--reply-timeout", "60"} << true << 143;
    }

    void summaryNamesTheDataFileAsItWasRead()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, stopped);
        QFETCH(int, status);
        const QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, stopped ? 24000 : 40);
        QFile read(dataFile);
        QVERIFY(read.open(QIODevice::ReadOnly));
        const QByteArray bytes = read.readAll();
        QVERIFY2(!stopped || bytes.size() > 2 * 256 * 1024, qPrintable(QString::number(bytes.size())));
        const QString other = writeFile(dir, QStringLiteral("other.dat"), recordLine(7));
        QVERIFY(!other.isEmpty());
        const QString summaryFile = dir.filePath(QStringLiteral("summary.json"));

        TestReceiver receiver(stopped ? TestReceiver::Behaviour::NeverReply : TestReceiver::Behaviour::Reply);
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        // Before the first frame is read, and so before its reply: the replay is still going.
        bool renamed = false;
        connect(&receiver, &QTcpServer::newConnection, &process, [&] {
            if (renamed)
                return;
            renamed = std::rename(QFile::encodeName(other).constData(), QFile::encodeName(dataFile).constData()) == 0;
            if (stopped)
                process.terminate();
        });
        process.start(QStringLiteral(IPND_TESTGEN),
                      replayArguments(dataFile, receiver.portText(), options + QStringList{"--summary", summaryFile}));
        QVERIFY2(finished.wait(30000), "the replay went on");
        QVERIFY(renamed);
        QCOMPARE(process.exitCode(), status);
        const QJsonObject file = readJson(summaryFile).value(QLatin1String("data_file")).toObject();
        QCOMPARE(file.value(QLatin1String("name")).toString(), QStringLiteral("records.dat"));
        QCOMPARE(file.value(QLatin1String("size")).toInteger(), bytes.size());
        QCOMPARE(file.value(QLatin1String("sha256")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }

    // A file named "-" is reached as "./-"; standard input, open and silent, is not read.
    void fileNamedDashIsReachedAsDotSlashDash()
    {
        QTemporaryDir dir;
        QVERIFY(!writeFile(dir, QStringLiteral("-"), recordLine(0) + recordLine(1)).isEmpty());
        Fed check({"check", "./-"}, dir.path());
        const Run listed = check.finish();
        QCOMPARE(listed.status, 0);
        QCOMPARE(listed.out.filter(QStringLiteral("Line ")),
                 QStringList({"Line 1: frame " + QString::fromLatin1(recordFrame(0)),
                              "Line 2: frame " + QString::fromLatin1(recordFrame(1))}));

        TestReceiver receiver;
        Fed replay(replayArguments("./-", receiver.portText()), dir.path());
        const Run result = replay.finish();
        QCOMPARE(result.status, 0);
        QCOMPARE(asOrdered(receiver.received()), asOrdered({recordFrame(0), recordFrame(1)}));
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 2, replies 2, frames not sent 0, refused lines 0, "
                                "records not framed 0, lines read 2, run ended: end of file"));
    }

    // Without standard input, descriptor 0 is whatever the program opens first: not read as data.
    void closedStandardInputCannotBeOpened()
    {
        for (const QStringList &arguments :
             {QStringList{"check", "-"}, replayArguments("-", QString::number(TestReceiver::closedPort()))}) {
            QProcess process;
            process.setChildProcessModifier([] { ::close(STDIN_FILENO); });
            process.start(QStringLiteral(IPND_TESTGEN), arguments);
            QVERIFY2(process.waitForFinished(10000), "ipnd-testgen did not end within 10 s");
            QCOMPARE(process.exitCode(), 2);
            QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
                     QStringLiteral("ipnd-testgen: cannot open the data file '-'\n"));
        }
    }

    // An output that is the file on standard input would destroy the data: refused.
    void outputThatIsStandardInputIsRefused()
    {
        QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 2);
        Fed fed(replayArguments("-", QString::number(TestReceiver::closedPort()), {"--summary", dataFile}), {}, dataFile);
        const Run result = fed.finish();
        QCOMPARE(result.status, 2);
        QCOMPARE(result.err, QStringLiteral("ipnd-testgen: --summary: '%1' is the data file\n").arg(dataFile));
        QCOMPARE(framesListedByCheck(dataFile).size(), 2);
    }

    void replayReportsEveryFrameOffered()
    {
        // Records of 53 fields are answered ACK by the reference receiver, those of 52 NAK.
        QTemporaryDir dir;
        QByteArray content;
        for (const int count : {53, 52, 53, 52, 52})
            content += "0010101" + QByteArray("3|42") + QByteArray("|f").repeated(count - 2) + '\n';
        const QString dataFile = writeFile(dir, QStringLiteral("mixed.dat"), content);
        const QString junit = dir.filePath(QStringLiteral("report.xml"));
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        ReceiverProcess receiver;
        const Run result = replay(dataFile, receiver.port(), {"--expect", "ACK", "--junit", junit, "--results", results});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out.count(QStringLiteral("Event: Reply does not match ACK: NAK")), 3);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 5, replies 5, frames not sent 0, refused lines 0, "
                                "replies not matching 3, records not framed 0, lines read 5, run ended: end of file"));

        QFile report(junit);
        QVERIFY(report.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&report);
        QStringList cases;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("testsuite")) {
                QCOMPARE(xml.attributes().value(QLatin1String("name")),
                         QString(QStringLiteral("ipnd-testgen replay ") + dataFile));
                QCOMPARE(xml.attributes().value(QLatin1String("tests")), QLatin1String("5"));
                QCOMPARE(xml.attributes().value(QLatin1String("failures")), QLatin1String("3"));
            } else if (xml.name() == QLatin1String("testcase")) {
                cases.append(xml.attributes().value(QLatin1String("name")).toString());
            } else if (xml.name() == QLatin1String("failure")) {
                QCOMPARE(xml.attributes().value(QLatin1String("message")), QLatin1String("reply does not match"));
                QVERIFY(xml.readElementText().endsWith(QLatin1String("Event: Reply does not match ACK: NAK")));
                cases.last() += QLatin1String(": failed");
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // Over several connections the exchanges end in any order.
        cases.sort();
        QCOMPARE(cases,
                 QStringList({"record 1 (line 1)", "record 2 (line 2): failed", "record 3 (line 3)", "record 4 (line 4): failed",
                              "record 5 (line 5): failed"}));

        QFile lines(results);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        QStringList verdicts;
        for (const QByteArray &line : lines.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            verdicts.append(
                QStringLiteral("%1 line %2 %3 %4 sent %5")
                    .arg(object.value(QLatin1String("n")).toInt())
                    .arg(object.value(QLatin1String("line")).toInt())
                    .arg(object.value(QLatin1String("reply")).toString(), object.value(QLatin1String("verdict")).toString())
                    .arg(object.value(QLatin1String("sent")).toBool() ? QLatin1String("true") : QLatin1String("false")));
            QVERIFY(object.value(QLatin1String("rtt_ms")).toDouble() >= 0);
            QVERIFY(QDateTime::fromString(object.value(QLatin1String("started")).toString(), Qt::ISODateWithMs).isValid());
        }
        verdicts.sort();
        QCOMPARE(
            verdicts,
            QStringList({"1 line 1 ACK answered sent true", "2 line 2 NAK mismatch sent true", "3 line 3 ACK answered sent true",
                         "4 line 4 NAK mismatch sent true", "5 line 5 NAK mismatch sent true"}));
    }

private:
    QTemporaryDir m_dir; // data files that table rows name
};

QTEST_GUILESS_MAIN(tst_ReplayCommand)
#include "tst_replaycommand.moc"
