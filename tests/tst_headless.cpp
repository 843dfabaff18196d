// The headless commands and ipnd-receiver, run as processes against each other and against
// receivers of the test's own, all on 127.0.0.1.
#include "support/TestReceiver.h"
#include "testframes/TestFrames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// What a program left behind when it ended. The status stays -1 if the program crashed or was
// killed for taking too long, so no test that expects a real exit status can pass on such a run.
struct Run
{
    int status = -1;
    QStringList out; // without the time of day in front of log lines
    QString err;
};

// Runs the program while this process's event loop keeps serving the test's receivers.
Run run(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    // In place before the start, so the signal is recorded however soon the program ends. Its wait
    // runs the event loop, whereas waitForFinished would block it and leave a TestReceiver in this
    // process unable to accept or reply.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    // A program that overruns its time is killed and then waited for, so that what it had printed
    // can still be read and no running process is left when the QProcess goes out of scope.
    if (!finished.wait(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    Run result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    // The line is a copy because remove changes it in place. Empty lines are skipped, so positions
    // and sizes taken from out do not count them.
    for (QString line : out.split(u'\n', Qt::SkipEmptyParts))
        result.out.append(line.remove(time));
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

Run testgen(const QStringList &arguments, int timeoutMs = 30000)
{
    return run(QStringLiteral(IPND_TESTGEN), arguments, timeoutMs);
}

// ipnd-receiver on 127.0.0.1 on a port of its own choosing.
class ReceiverProcess
{
public:
    // Starts the receiver on port 0, where the system picks a free port, and waits until standard
    // error names it. Without that wait a test could connect before anything listens. If the line
    // does not come in time, the check records a failure and leaves the constructor, with the port
    // still empty.
    explicit ReceiverProcess(const QStringList &options = {}, const QStringList &listen = {"--listen", "127.0.0.1:0"})
    {
        m_process.start(QStringLiteral(IPND_RECEIVER), listen + options);
        // The append is part of the polled expression on purpose. Reading empties the pipe, so a
        // line that arrives in two pieces is found only if the first piece is kept from one try to
        // the next.
        QTRY_VERIFY_WITH_TIMEOUT(m_stderr.append(m_process.readAllStandardError()).contains("listening on"), 10000);
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("listening on 127.0.0.1:(\\d+)")).match(QString::fromLatin1(m_stderr));
        m_port = match.captured(1);
    }
    ~ReceiverProcess()
    {
        // A receiver without --exit-after runs until it is stopped, so the tests rely on this to
        // end it. Waiting after the kill makes sure that the process is gone before the QProcess
        // member is destroyed.
        m_process.kill();
        m_process.waitForFinished();
    }
    QString port() const { return m_port; }
    QStringList verdicts()
    {
        // New output is added to what came before and the whole of it is split again, so a test
        // can poll this and later calls still include earlier verdicts. A line that is only partly
        // in shows as a shorter last entry until its rest arrives.
        m_stdout += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_stdout).split(u'\n', Qt::SkipEmptyParts);
    }
    // Stops it as a user would and returns its exit status and standard error.
    std::pair<int, QString> stop(int signal)
    {
        ::kill(pid_t(m_process.processId()), signal);
        // Waiting comes before reading, because the receiver prints its summary on the way out and
        // the exit status is known only after the end.
        m_process.waitForFinished(10000);
        m_stderr += m_process.readAllStandardError();
        return {m_process.exitCode(), QString::fromLatin1(m_stderr)};
    }
    QString errorOutput()
    {
        m_stderr += m_process.readAllStandardError();
        return QString::fromLatin1(m_stderr);
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_stderr;
    QByteArray m_stdout;
    QString m_port;
};

QStringList sendArguments(const QString &frame, const QString &port)
{
    return {"send", frame, "--address", "127.0.0.1", "--port", port};
}

// A data file of one-part records, each with its own number.
QString writeRecords(const QTemporaryDir &dir, int records)
{
    QFile file(dir.filePath(QStringLiteral("records.dat")));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The line is 0010101 followed by the text, here 3|42|record 00000. That text is 17 bytes long
    // and its second field is 42, so it goes out as 04200173|42|record 00000. The running number
    // makes each frame different, which is how the tests notice one that was sent twice or left
    // out.
    for (int i = 0; i < records; ++i)
        file.write(QStringLiteral("00101013|42|record %1\n").arg(i, 5, 10, QLatin1Char('0')).toLatin1());
    return file.fileName();
}

// The frames that check lists for a data file, in file order.
QList<QByteArray> framesListedByCheck(const QString &dataFile)
{
    // Asks the check command instead of framing the records here. A comparison with what a
    // receiver got then shows that check and replay agree with each other; that the framing itself
    // is right is pinned by the literal frames in replayBudgetAndCleanCheck.
    QList<QByteArray> listed;
    static const QRegularExpression frameLine(QStringLiteral("^Line \\d+: frame (.*)$"));
    for (const QString &line : testgen({"check", dataFile}).out) {
        const QRegularExpressionMatch match = frameLine.match(line);
        if (match.hasMatch())
            listed.append(match.captured(1).toLatin1());
    }
    return listed;
}

// Works on a copy. Over several connections the order of arrival is open, so both lists are sorted
// before they are compared. Duplicates stay in, and a frame that came twice or never still makes
// the lists differ.
QList<QByteArray> sorted(QList<QByteArray> frames)
{
    std::sort(frames.begin(), frames.end());
    return frames;
}

// The captures 1 to 5 are min, p50, p90, p99 and max in that order, and isRoundTripLine depends on
// it when it compares neighbours.
const QRegularExpression
    roundTripLine(QStringLiteral("^Round trip: min (\\d+\\.\\d+) ms, p50 (\\d+\\.\\d+) ms, p90 (\\d+\\.\\d+) ms, "
                                 "p99 (\\d+\\.\\d+) ms, max (\\d+\\.\\d+) ms$"));

// The round-trip line's five figures, which never go down from min to max.
bool isRoundTripLine(const QString &line)
{
    const QRegularExpressionMatch match = roundTripLine.match(line);
    if (!match.hasMatch())
        return false;
    // Compares 1 with 2, 2 with 3, 3 with 4 and 4 with 5. Equal figures pass, as they must when a
    // run has few frames and several percentiles fall on the same one.
    for (int figure = 1; figure < 5; ++figure) {
        if (match.captured(figure).toDouble() > match.captured(figure + 1).toDouble())
            return false;
    }
    return true;
}

} // namespace

// A test starts its own programs and does not build on the state of another. ReceiverProcess sets
// the two programs against each other, while TestReceiver lives in this process, so the test can
// see the bytes as they came and make the receiver misbehave. Of the exit statuses of
// ipnd-testgen, 1 stands for frames not sent, not answered or not matching and for files with
// nothing to send, 2 for bad usage and for input or output errors, and 128 plus the signal for a
// stopped run.
class tst_Headless : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void builtInFramesAreAcceptedByTheReferenceReceiver_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("verdict");
        // In these verdicts bytes is the length plus the seven bytes of the header, three for the
        // code and four for the length: 304 + 7 = 311.
        QTest::newRow("standard") << "standard"
                                  << "accepted code=089 length=304 bytes=311 fields=53 peer=127.0.0.1";
        QTest::newRow("long") << "long"
                              << "accepted code=999 length=688 bytes=695 fields=53 peer=127.0.0.1";
        QTest::newRow("noadd") << "noadd"
                               << "accepted code=001 length=157 bytes=164 fields=53 peer=127.0.0.1";
        QTest::newRow("min") << "min"
                             << "accepted code=099 length=113 bytes=120 fields=53 peer=127.0.0.1";
        QTest::newRow("max") << "max"
                             << "accepted code=999 length=706 bytes=713 fields=53 peer=127.0.0.1";
    }

    void builtInFramesAreAcceptedByTheReferenceReceiver()
    {
        QFETCH(QString, frame);
        QFETCH(QString, verdict);
        ReceiverProcess receiver({"--reply", "0001 OK"});
        const Run result = testgen(sendArguments(frame, receiver.port()));
        QCOMPARE(result.status, 0);
        // The size is checked first because the lines are then taken by position, and because an
        // extra line would mean that the run logged something it should not have.
        QCOMPARE(result.out.size(), 5);
        // The line speaks of a local port, but the number is the one given with --port, the
        // receiver's. The blanks before and after the closing bracket are part of the text.
        QCOMPARE(result.out.at(0),
                 QStringLiteral("TCP TCP Originate: Local port <%1> Local IP <127.0.0.1 > ").arg(receiver.port()));
        QCOMPARE(result.out.at(1), QStringLiteral("Event: Connected"));
        QCOMPARE(result.out.at(2), QStringLiteral("Event: <127.0.0.1> Data Pkt Rxd"));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^Reply: 0001 OK \\(round trip \\d+ ms\\)$")).match(result.out.at(3)).hasMatch(),
            qPrintable(result.out.at(3)));
        QCOMPARE(result.out.at(4), QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0, refused lines 0"));
        // The verdict comes through the receiver's own pipe and may arrive after ipnd-testgen has
        // ended, so it is waited for.
        QTRY_COMPARE(receiver.verdicts(), QStringList({verdict}));
    }

    void negativeFramesAreRefusedByTheReferenceReceiver_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("verdict");
        // The frame announces one byte more than it has. The receiver waits for it until its frame
        // timeout and then judges what is there; a body that is not complete is not split, hence
        // fields=0.
        QTest::newRow("bad-length") << "bad-length"
                                    << "rejected code=089 length=305 bytes=311 fields=0 peer=127.0.0.1 reason=\"body shorter "
                                       "than its length: 304 of 305 bytes\"";
        // Here bytes covers the header and the stated body only, 7 + 303 = 310, although 311 were
        // sent. The byte left over is told in the reason.
        QTest::newRow("short-length")
            << "short-length"
            << "rejected code=089 length=303 bytes=310 fields=53 peer=127.0.0.1 reason=\"1 bytes after the body\"";
        QTest::newRow("fields-52")
            << "fields-52"
            << "rejected code=089 length=302 bytes=309 fields=52 peer=127.0.0.1 reason=\"body has 52 fields, not 53\"";
        QTest::newRow("fields-54")
            << "fields-54"
            << "rejected code=089 length=306 bytes=313 fields=54 peer=127.0.0.1 reason=\"body has 54 fields, not 53\"";
        // All 311 bytes are in, but after a bad code the header is not read any further, so the
        // length is shown as -1 and the fields as 0.
        QTest::newRow("bad-code")
            << "bad-code"
            << "rejected code=08X length=-1 bytes=311 fields=0 peer=127.0.0.1 reason=\"frame code is not three digits\"";
        // An empty body still counts as one field, the empty one between no bars.
        QTest::newRow("empty-body") << "empty-body"
                                    << "rejected code=089 length=0 bytes=7 fields=1 peer=127.0.0.1 reason=\"body is empty\"";
    }

    void negativeFramesAreRefusedByTheReferenceReceiver()
    {
        QFETCH(QString, frame);
        QFETCH(QString, verdict);
        // The bad-length frame never becomes complete. The short timeout brings its verdict after
        // 300 ms without the test having to sit out the default.
        ReceiverProcess receiver({"--frame-timeout-ms", "300"});
        // With NAK as the expected reply a refusal is the wanted outcome, so status 0 shows that
        // the receiver did refuse the frame and that its answer came back.
        const Run result = testgen(sendArguments(frame, receiver.port()) + QStringList{"--expect", "NAK"});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.filter(QRegularExpression(QStringLiteral("^Reply: NAK \\(round trip \\d+ ms\\)$"))).size(), 1);
        QCOMPARE(result.out.last(), QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0, refused lines 0"));
        QTRY_COMPARE(receiver.verdicts(), QStringList({verdict}));
    }

    // Taken as a pattern to be found anywhere, A.K would match this reply. The test wants a
    // mismatch, and it wants the control character shown as \x01 in the log line instead of
    // reaching the output as it is.
    void replyThatDoesNotMatchFailsTheRun()
    {
        ReceiverProcess receiver({"--reply", "ACK\x01"});
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--expect", "A.K"});
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out.count(QStringLiteral("Event: Reply does not match A.K: ACK\\x01")), 1);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0, refused lines 0, "
                                "replies not matching 1"));
    }

    void replayReportsEveryFrameOffered_data()
    {
        QTest::addColumn<QStringList>("load");
        QTest::newRow("one link") << QStringList();
        QTest::newRow("three connections") << QStringList{"--connections", "3"};
    }

    void replayReportsEveryFrameOffered()
    {
        QFETCH(QStringList, load);
        // Records of 53 fields are answered ACK by the reference receiver, those of 52 NAK.
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("mixed.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QList<int> fields = {53, 52, 53, 52, 52};
        // The text 3|42 already holds two fields, so count - 2 repeats of |f complete it: 51
        // repeats for 53 fields. With the list above, records 2, 4 and 5 are the short ones, and
        // the reports below must name exactly those.
        for (const int count : fields)
            file.write("0010101" + QByteArray("3|42") + QByteArray("|f").repeated(count - 2) + '\n');
        file.close();
        const QString junit = dir.filePath(QStringLiteral("report.xml"));
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        ReceiverProcess receiver;
        const Run result = testgen(QStringList{"replay", file.fileName(), "--period", "0", "--address", "127.0.0.1", "--port",
                                               receiver.port(), "--expect", "ACK", "--junit", junit, "--results", results}
                                   + load);
        // The program must end with 1 although every frame was sent and answered, because three
        // replies were not the expected ACK.
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out.count(QStringLiteral("Event: Reply does not match ACK: NAK")), 3);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 5, replies 5, frames not sent 0, refused lines 0, "
                                "replies not matching 3, records not framed 0, lines read 5"));

        QFile report(junit);
        QVERIFY(report.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&report);
        QStringList cases;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("testsuite")) {
                QCOMPARE(xml.attributes().value(QLatin1String("name")),
                         QString(QStringLiteral("ipnd-testgen replay ") + file.fileName()));
                QCOMPARE(xml.attributes().value(QLatin1String("tests")), QLatin1String("5"));
                QCOMPARE(xml.attributes().value(QLatin1String("failures")), QLatin1String("3"));
            } else if (xml.name() == QLatin1String("testcase")) {
                cases.append(xml.attributes().value(QLatin1String("name")).toString());
            } else if (xml.name() == QLatin1String("failure")) {
                QCOMPARE(xml.attributes().value(QLatin1String("message")), QLatin1String("reply does not match"));
                QVERIFY(xml.readElementText().endsWith(QLatin1String("Event: Reply does not match ACK: NAK")));
                // Elements are read in document order and a failure stands inside its testcase, so
                // the last case in the list is the one it belongs to. Reading the text has also
                // moved the reader past the end of the failure element.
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
            // The line end after the last object leaves an empty piece, which is not JSON.
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            // Checked here because a line that does not parse gives an empty object, whose missing
            // values would turn into zeros and empty texts and hide the cause.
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
        // Over three connections the exchanges may end in any order. The entries start with a
        // one-digit number, so sorting them as text puts them back in record order.
        verdicts.sort();
        QCOMPARE(
            verdicts,
            QStringList({"1 line 1 ACK answered sent true", "2 line 2 NAK mismatch sent true", "3 line 3 ACK answered sent true",
                         "4 line 4 NAK mismatch sent true", "5 line 5 NAK mismatch sent true"}));
    }

    void reportsOfFramesNotAnsweredAndNotSent()
    {
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        const QString junit = dir.filePath(QStringLiteral("report.xml"));
        // This receiver takes the frame, keeps the connection open and stays silent, so the wait
        // ends by the reply timeout of 0.3 seconds. Both reports must still hold the frame.
        ReceiverProcess receiver({"--no-reply"});
        QCOMPARE(testgen(sendArguments(QStringLiteral("min"), receiver.port())
                         + QStringList{"--reply-timeout", "0.3", "--results", results, "--junit", junit})
                     .status,
                 1);
        QFile lines(results);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        const QJsonObject object = QJsonDocument::fromJson(lines.readLine()).object();
        QCOMPARE(object.value(QLatin1String("verdict")).toString(), QStringLiteral("not-answered"));
        // The key has to be there with a JSON null. A missing key would give an undefined value,
        // for which isNull is false, and an empty string would look like an empty reply.
        QVERIFY(object.value(QLatin1String("reply")).isNull());
        QFile report(junit);
        QVERIFY(report.open(QIODevice::ReadOnly));
        QVERIFY(report.readAll().contains("<failure message=\"frame not answered\""));
    }

    void logFileKeepsEveryLogLine()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("run.log"));
        ReceiverProcess receiver;
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--log-file", logFile});
        QCOMPARE(result.status, 0);
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList kept = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
        QStringList messages;
        for (QString line : kept) {
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
            messages.append(line.remove(stamp));
        }
        // The log file stamps its lines with date and time and the output with the time alone,
        // which run has already removed. With both stamps gone the file must hold the TCP and
        // Event lines of the output in the same order, without the reply and summary lines.
        QCOMPARE(messages, result.out.filter(QRegularExpression(QStringLiteral("^(TCP|Event)"))));

        // The path of a directory stands in for a log file that cannot be opened. The run has to
        // end with 2, the status for wrong usage, and must name the option.
        const Run refused =
            testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--log-file", dir.path()});
        QCOMPARE(refused.status, 2);
        QVERIFY2(refused.err.startsWith(QStringLiteral("ipnd-testgen: --log-file: cannot open the log file")),
                 qPrintable(refused.err));
    }

    void countSendsOneConnectionEach()
    {
        TestReceiver receiver;
        const Run result = testgen({"send", "long", "--count", "3", "--address", "127.0.0.1", "--port", receiver.portText()});
        QCOMPARE(result.status, 0);
        const QByteArray frame = TestFrames::Long().toLatin1();
        QCOMPARE(receiver.received(), QList<QByteArray>({frame, frame, frame}));
        QCOMPARE(result.out.last(), QStringLiteral("Summary: frames sent 3, replies 3, frames not sent 0, refused lines 0"));
    }

    void replayPutsTheRecordsOnTheWireAsCheckListsThem()
    {
        const QString sample = QStringLiteral(IPND_SOURCE_DIR "/examples/sample.dat");
        const Run check = testgen({"check", sample});
        QCOMPARE(check.status, 1); // the sample has faulty lines on purpose
        QList<QByteArray> listed;
        for (const QString &line : check.out) {
            const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^Line \\d+: frame (.*)$")).match(line);
            if (match.hasMatch())
                listed.append(match.captured(1).toLatin1());
        }
        // Fixes the number before the lists are compared. If check listed nothing and replay sent
        // nothing, the two empty lists would be equal and the test would show nothing.
        QCOMPARE(listed.size(), 4);
        QCOMPARE(check.out.last(),
                 QStringLiteral("Summary: lines 15, frames that would be sent 4, refused lines 4, "
                                "records not sent 0, lines in no record sent 5"));

        TestReceiver receiver;
        const Run replay = testgen({"replay", sample, "--period", "0", "--address", "127.0.0.1", "--port", receiver.portText()});
        // The four refused lines that make check end with 1 do not count against replay, which
        // goes by the frames it offered: all four were sent and answered.
        QCOMPARE(replay.status, 0);
        // Compared without sorting, since a single link sends the records one after another in
        // file order.
        QCOMPARE(receiver.received(), listed);
        QCOMPARE(replay.out.count(QStringLiteral("Event: Connected")), 4);
        QCOMPARE(replay.out.at(replay.out.size() - 2), QStringLiteral("SFIP: End of data file"));
        QCOMPARE(replay.out.last(),
                 QStringLiteral("Summary: frames sent 4, replies 4, frames not sent 0, refused lines 4, "
                                "records not framed 0, lines read 15"));
    }

    void replayBudgetAndCleanCheck()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("clean.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Four lines, but three records: 0010201 and 0010202 start the first and second part of
        // one record, whose texts are joined to 3|43|delta|epsilon.
        file.write("00101013|42|alpha|beta|gamma\n0010201"
                   "3|43|delta\n0010202|epsilon\n00101013|44|zeta|eta|theta\n");
        file.close();
        QFile lost(dir.filePath(QStringLiteral("lost.dat")));
        QVERIFY(lost.open(QIODevice::WriteOnly));
        // Part 1 of a two-part record, then a one-part record that starts afresh: the first line
        // goes into no record.
        lost.write("0010201"
                   "3|43|delta\n00101013|44|zeta|eta|theta\n");
        lost.close();
        const Run lostCheck = testgen({"check", lost.fileName()});
        QCOMPARE(lostCheck.status, 1);
        QCOMPARE(lostCheck.out.last(),
                 QStringLiteral("Summary: lines 2, frames that would be sent 1, refused lines 0, "
                                "records not sent 0, lines in no record sent 1"));
        file.close();
        const Run check = testgen({"check", file.fileName()});
        QCOMPARE(check.status, 0);
        QCOMPARE(check.out.filter(QStringLiteral("Line ")),
                 QStringList({"Line 1: frame 04200213|42|alpha|beta|gamma", "Line 3: frame 04300183|43|delta|epsilon",
                              "Line 4: frame 04400193|44|zeta|eta|theta"}));

        TestReceiver receiver;
        const Run replay = testgen({"replay", file.fileName(), "--period", "0", "--packets", "2", "--address", "127.0.0.1",
                                    "--port", receiver.portText()});
        // Running out of budget is a normal end. What was offered has been answered, so the status
        // is 0 although a record is left in the file.
        QCOMPARE(replay.status, 0);
        QCOMPARE(receiver.received(), QList<QByteArray>({"04200213|42|alpha|beta|gamma", "04300183|43|delta|epsilon"}));
        QVERIFY(!replay.out.contains(QStringLiteral("SFIP: End of data file")));
        QCOMPARE(replay.out.count(QStringLiteral("SFIP: Budget of 2 cycles spent before the end of the data file")), 1);
        QCOMPARE(replay.out.last(),
                 QStringLiteral("Summary: frames sent 2, replies 2, frames not sent 0, refused lines 0, "
                                "records not framed 0, lines read 3, records not read 1"));
    }

    void replayWithoutABudgetRunsToTheEndOfALongFile()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("long.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const int records = 10001; // one more than the window's budget
        for (int i = 0; i < records; ++i)
            file.write(QStringLiteral("00101013|42|record %1\n").arg(i, 5, 10, QLatin1Char('0')).toLatin1());
        file.close();
        ReceiverProcess receiver;
        // No --packets here, so nothing but the end of the file may stop the replay. The longer
        // limit leaves time for 10001 exchanges one after another.
        const Run replay =
            testgen({"replay", file.fileName(), "--period", "0", "--address", "127.0.0.1", "--port", receiver.port()}, 120000);
        QCOMPARE(replay.status, 0);
        QCOMPARE(replay.out.at(replay.out.size() - 2), QStringLiteral("SFIP: End of data file"));
        QCOMPARE(replay.out.last(),
                 QStringLiteral("Summary: frames sent 10001, replies 10001, frames not sent 0, "
                                "refused lines 0, records not framed 0, lines read 10001"));
        // Only the number of verdicts is compared. They pass through the pipe of another process,
        // and the last ones may lag behind the end of the replay.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.verdicts().size(), records, 10000);
    }

    void recordHeldOverTwentyCyclesIsOneFrameNotSent()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("held.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("00101013|42|alpha|beta\n00101013|43|bravo|beta\n");
        file.close();
        // Nothing listens on this port, so each attempt is refused at once. The replay keeps the
        // first record and offers it again in each of the 20 cycles instead of going on to the
        // second.
        const Run replay = testgen({"replay", file.fileName(), "--period", "0", "--packets", "20", "--address", "127.0.0.1",
                                    "--port", QString::number(TestReceiver::closedPort())});
        QCOMPARE(replay.status, 1);
        QCOMPARE(replay.out.count(QStringLiteral("RSFP: Data Held: 3|42|alpha|beta")), 20);
        QCOMPARE(replay.out.at(replay.out.size() - 2),
                 QStringLiteral("SFIP: Budget of 20 cycles spent before the end of the data file"));
        QCOMPARE(replay.out.last(),
                 QStringLiteral("Summary: frames sent 0, replies 0, frames not sent 1, refused lines 0, "
                                "records not framed 0, lines read 1, send attempts failed 20, "
                                "records not read 1"));

        // Without a budget the replay does not offer the held record for ever.
        const Run unbudgeted = testgen({"replay", file.fileName(), "--period", "0", "--address", "127.0.0.1", "--port",
                                        QString::number(TestReceiver::closedPort())});
        QCOMPARE(unbudgeted.status, 1);
        QCOMPARE(unbudgeted.out.count(QStringLiteral("RSFP: Data Held: 3|42|alpha|beta")), 20);
        QCOMPARE(unbudgeted.out.at(unbudgeted.out.size() - 2),
                 QStringLiteral("RSFP: Replay stopped: the receiver took no frame in 20 cycles"));
        // The two runs stop for different reasons, the spent budget and the limit of 20 cycles
        // without a frame taken, but the counts must come out the same.
        QCOMPARE(unbudgeted.out.last(), replay.out.last());

        // Over several connections, too, every record is accounted for: held, or not read.
        QTemporaryDir more;
        const Run load = testgen({"replay", writeRecords(more, 50), "--period", "0", "--connections", "3", "--address",
                                  "127.0.0.1", "--port", QString::number(TestReceiver::closedPort())});
        QCOMPARE(load.status, 1);
        QVERIFY(load.out.contains(QStringLiteral("RSFP: Replay stopped: the receiver took no frame in 20 cycles")));
        static const QRegularExpression counts(QStringLiteral("frames not sent (\\d+),.* records not read (\\d+)$"));
        const QRegularExpressionMatch match = counts.match(load.out.last());
        QVERIFY2(match.hasMatch(), qPrintable(load.out.last()));
        // How many records the three connections hold when the replay stops depends on timing.
        // Only the sum is fixed: each of the 50 is either held and not sent, or not read.
        QCOMPARE(match.captured(1).toInt() + match.captured(2).toInt(), 50);
    }

    void filesWithNothingToSendExitWithOne_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("replaySummary");
        const QString summary = QStringLiteral("Summary: frames sent 0, replies 0, frames not sent 0, "
                                               "refused lines %1, records not framed %2, lines read %3");
        QTest::newRow("empty") << QByteArray() << summary.arg(0).arg(0).arg(0);
        // The comment and the blank line are the two refused ones. The third line is a proper
        // first part whose second part never comes, so it is read but counts neither as refused
        // nor as a record that could not be framed.
        QTest::newRow("every line refused") << QByteArray("a comment\n\n0010201half of a record\n")
                                            << summary.arg(2).arg(0).arg(3);
        // The line is accepted as a whole record and not refused, but no frame can be made from
        // its text, so it is counted under records not framed.
        QTest::newRow("records too short to send") << QByteArray("0010101short\n") << summary.arg(0).arg(1).arg(1);
    }

    void filesWithNothingToSendExitWithOne()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, replaySummary);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("nothing.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(testgen({"check", file.fileName()}).status, 1);
        TestReceiver receiver;
        const Run replay =
            testgen({"replay", file.fileName(), "--period", "0", "--address", "127.0.0.1", "--port", receiver.portText()});
        QCOMPARE(replay.status, 1);
        QCOMPARE(replay.out.last(), replaySummary);
        // With nothing to send the receiver must not even see a connection. Status 1 tells a
        // caller that a replay which did nothing is not a success.
        QCOMPARE(receiver.connectionCount(), 0);
    }

    void dataFileReadErrorExitsWithTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("summary");
        // The started program opens this path, so self means that process. The first address is
        // not mapped in it, which makes the open succeed and the first read fail with EIO.
        QTest::newRow("check") << QStringList{"check", "/proc/self/mem"}
                               << "Summary: lines 0, frames that would be sent 0, refused lines 0, records not sent 0, "
                                  "lines in no record sent 0";
        QTest::newRow("replay") << QStringList{"replay",    "/proc/self/mem",
                                               "--period",  "0",
                                               "--address", "127.0.0.1",
                                               "--port",    QString::number(TestReceiver::closedPort())}
                                << "Summary: frames sent 0, replies 0, frames not sent 0, refused lines 0, "
                                   "records not framed 0, lines read 0";
    }

    void dataFileReadErrorExitsWithTwo()
    {
        // The file opens, but reading its first byte fails.
        QFETCH(QStringList, arguments);
        QFETCH(QString, summary);
        const Run result = testgen(arguments);
        // Such a run has read no line and sent nothing, which alone would give 1. The read error
        // takes precedence and gives 2, so a caller can tell a broken file from an empty one.
        QCOMPARE(result.status, 2);
        QCOMPARE(result.out, QStringList({"SFIP: Data file read error: " + qt_error_string(EIO), summary}));
    }

    void unansweredFramesFailTheRun_data()
    {
        QTest::addColumn<QStringList>("receiverOptions");
        QTest::newRow("closes without reply") << QStringList{"--close-without-reply"};
        QTest::newRow("never replies") << QStringList{"--no-reply"};
    }

    void unansweredFramesFailTheRun()
    {
        QFETCH(QStringList, receiverOptions);
        ReceiverProcess receiver(receiverOptions);
        // Neither kind of receiver ever answers, so the short timeout bounds the wait for each of
        // the two frames. They are sent all the same, and the summary lists them as sent and not
        // answered.
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port())
                                   + QStringList{"--count", "2", "--reply-timeout", "0.3"});
        QCOMPARE(result.status, 1);
        // After a close by the receiver, a busy machine may keep the listen off the port.
        const qsizetype listenFailures = result.out.filter(QStringLiteral("Event: Listen failed on port ")).size();
        // The wait for a frame ends either with the timeout or at once with a listen that failed,
        // so the two kinds of line together must make 2, however they are split.
        QCOMPARE(result.out.count(QStringLiteral("Event: No reply within 0.3 seconds, connection closed")) + listenFailures, 2);
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 2, replies 0, frames not sent 0, refused lines 0, "
                                "frames not answered 2"));
        QTRY_COMPARE(receiver.verdicts().size(), 2);
    }

    void listenThatCannotBeHadEndsTheWaitAtOnce()
    {
        TestReceiver receiver(TestReceiver::Behaviour::TakePortAndClose);
        // The reply timeout is 600 seconds, while the program may run for 60. The test can
        // therefore pass only if the failed listen itself ends the wait, which the missing No
        // reply line confirms further down.
        const Run result =
            testgen(sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--reply-timeout", "600"}, 60000);
        QCOMPARE(result.status, 1);
        const QStringList failed = result.out.filter(QStringLiteral("Event: Listen failed on port "));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().endsWith(QStringLiteral(": The bound address is already in use, no connection back can come")),
                 qPrintable(failed.first()));
        QVERIFY(result.out.filter(QStringLiteral("Event: No reply within")).isEmpty());
        QCOMPARE(result.out.last(),
                 QStringLiteral("Summary: frames sent 1, replies 0, frames not sent 0, refused lines 0, "
                                "frames not answered 1"));
    }

    // The output goes away in the middle of a long run: a closed pipe ends the run at once with
    // the status of a process ended by SIGPIPE, a full device with 2.
    void outputThatCannotBeWrittenEndsTheRun_data()
    {
        QTest::addColumn<bool>("closedPipe");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // 141 is 128 + 13, the number of SIGPIPE on Linux, and the value a shell reports for a
        // process which that signal has ended. Nothing is printed about it, since a reader that
        // leaves early is ordinary in a pipe.
        QTest::newRow("closed pipe") << true << 141 << "";
        QTest::newRow("full device") << false << 2 << "ipnd-testgen: cannot write the output: No space left on device\n";
    }

    void outputThatCannotBeWrittenEndsTheRun()
    {
        QFETCH(bool, closedPipe);
        QFETCH(int, status);
        QFETCH(QString, error);
        TestReceiver receiver;
        // Far more frames than a run that ends early gets to. The last check allows less than a
        // tenth, so a program that noticed the lost output only much later would fail even if it
        // ended with the right status.
        const int count = 1000000;
        const QStringList arguments = QStringList{QStringLiteral(IPND_TESTGEN)}
            + sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--count", QString::number(count)};
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        // Bash is needed for PIPESTATUS, whose first entry is the status of ipnd-testgen, where $?
        // would give that of head. The word bash after the script fills $0, so the program and its
        // arguments arrive complete in $@.
        if (closedPipe) {
            // As a user would: the reader takes the first line and leaves.
            process.start(QStringLiteral("bash"),
                          QStringList{"-c", "\"$@\" | head -n 1 >/dev/null; echo \"status ${PIPESTATUS[0]}\"", "bash"}
                              + arguments);
        } else {
            // Writing to /dev/full fails with ENOSPC, which is where the text No space left on
            // device comes from. Nothing can be learned from standard output here, so status and
            // message are read from the process itself.
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
            process.start(arguments.first(), arguments.mid(1));
        }
        QVERIFY2(finished.wait(30000), "the run went on");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        if (closedPipe)
            QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()), QStringLiteral("status %1\n").arg(status));
        else
            QCOMPARE(process.exitCode(), status);
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), error);
        QVERIFY2(receiver.connectionCount() < count / 10, qPrintable(QString::number(receiver.connectionCount())));
    }

    void stopSignalEndsTheRunWithTheSummary_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("command");
        // Both commands would wait 600 seconds, for a reply or for the next cycle, while the test
        // allows 30 for the end. Only the signal can finish them in time.
        const QStringList send = {"send", "min", "--count", "5", "--reply-timeout", "600"};
        const QStringList replay = {"replay", "records.dat", "--period", "600"};
        QTest::newRow("SIGINT while send waits for a reply") << int(SIGINT) << send;
        QTest::newRow("SIGTERM while send waits for a reply") << int(SIGTERM) << send;
        QTest::newRow("SIGHUP while send waits for a reply") << int(SIGHUP) << send;
        QTest::newRow("SIGTERM between replay cycles") << int(SIGTERM) << replay;
    }

    void stopSignalEndsTheRunWithTheSummary()
    {
        QFETCH(int, signal);
        QFETCH(QStringList, command);
        const bool replay = command.first() == QLatin1String("replay");
        // The replay needs an answer to get through its first cycle and into the pause. The send
        // must not get one, since it is to be stopped during the wait.
        TestReceiver receiver(replay ? TestReceiver::Behaviour::Reply : TestReceiver::Behaviour::NeverReply);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("records.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("0010101"
                   "3|41|alpha one\n"
                   "0020101"
                   "3|42|beta two\n"); // two records of one part
        file.close();
        QProcess process;
        // The data file and the report are given by bare names, so the program has to run in the
        // temporary folder to find the one and to leave the other there.
        process.setWorkingDirectory(dir.path());
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      command + QStringList{"--address", "127.0.0.1", "--port", receiver.portText(), "--junit", "report.xml"});
        // The signal may go out only after the frame is in. An earlier one could reach the program
        // before it has sent anything, and the counts in the summary and the report would be
        // different.
        QVERIFY(receiver.waitForFrames(1, 10000));
        QByteArray output;
        if (replay) // stopped in the pause after the first cycle
            QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput()).contains("Reply: ACK"), 10000);
        ::kill(pid_t(process.processId()), signal);
        QVERIFY2(finished.wait(30000), "the run went on");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // The program catches the signal, finishes its output and exits by itself, hence the
        // normal exit. The status still names the signal: 130 for SIGINT, 143 for SIGTERM and 129
        // for SIGHUP.
        QCOMPARE(process.exitCode(), 128 + signal);
        // Appended, because the polling in the replay case has already taken the first part of the
        // output out of the pipe.
        output += process.readAllStandardOutput();
        const QStringList out = QString::fromLocal8Bit(output).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(out.last().startsWith(replay ? QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0")
                                              : QStringLiteral("Summary: frames sent 1, replies 0, frames not sent 0, "
                                                               "refused lines 0, frames not answered 1")),
                 qPrintable(out.last()));
        QCOMPARE(receiver.connectionCount(), 1);
        QTRY_VERIFY(receiver.openConnections().isEmpty());

        // The report is written all the same, with the one frame offered.
        QFile report(dir.filePath(QStringLiteral("report.xml")));
        QVERIFY(report.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&report);
        QStringList cases;
        while (!xml.atEnd()) {
            // Leaves the two wrapping elements out. A testcase carries a name and a failure a
            // message; the attribute that is missing reads as empty, so one expression serves
            // both.
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() != QLatin1String("testsuites")
                && xml.name() != QLatin1String("testsuite"))
                cases.append(xml.name().toString() + u' ' + xml.attributes().value(QLatin1String("name")).toString()
                             + xml.attributes().value(QLatin1String("message")).toString());
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // Only what was offered is reported. The second record of the replay was still to come,
        // and the four further rounds of send do not appear either.
        QCOMPARE(cases,
                 replay ? QStringList({"testcase record 1 (line 1)"})
                        : QStringList({"testcase min 1", "failure frame not answered"}));
    }

    // The same stop with two exchanges open at once: both have to be given up and closed, and the
    // program must not hand out the next frames in place of them.
    void stopSignalEndsALoadRun()
    {
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText())
                          + QStringList{"--count", "10", "--connections", "2", "--reply-timeout", "600"});
        // Stopped while both connections wait for their replies.
        QVERIFY(receiver.waitForFrames(2, 10000));
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY2(finished.wait(30000), "the run went on");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
        const QStringList out = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        // Only the two frames on their way are counted. The other eight of the ten had not been
        // offered yet, so they do not show as not sent.
        QCOMPARE(out.last(),
                 QStringLiteral("Summary: frames sent 2, replies 0, frames not sent 0, refused lines 0, "
                                "frames not answered 2"));
        QCOMPARE(receiver.connectionCount(), 2);
        QTRY_VERIFY(receiver.openConnections().isEmpty());
    }

    // On a terminal each line shows as it happens, not once its exchange is over.
    void linesShowAtOnceOnATerminal()
    {
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        int terminal = -1;
        int side = -1;
        // A pseudo-terminal: the program writes to one end as to a terminal and the test reads
        // from the other. The reading end is made non-blocking next, so that a read with nothing
        // there returns at once and the wait can keep the receiver served.
        QCOMPARE(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        // Runs in the child after QProcess has set up the standard channels and before the program
        // is loaded, so it replaces the pipe on standard output. Only calls allowed between fork
        // and exec may stand here, and dup2 is one of them.
        process.setChildProcessModifier([side] { ::dup2(side, STDOUT_FILENO); });
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--reply-timeout", "600"});
        ::close(side);
        QByteArray shown;
        const bool connectedShown = QTest::qWaitFor(
            [&] {
                char bytes[4096];
                // Takes everything that is there now. The loop ends when read gives 0 or -1, the
                // latter being the usual case on an idle non-blocking terminal, and the text
                // gathered so far is kept for the next try.
                for (ssize_t got; (got = ::read(terminal, bytes, sizeof bytes)) > 0;)
                    shown.append(bytes, got);
                return shown.contains("Event: Connected");
            },
            10000);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY2(finished.wait(30000), "the run went on");
        ::close(terminal);
        // Checked only now, since a failed check returns from the test at once. Before this point
        // it would have left the program running and the terminal open.
        QVERIFY2(connectedShown, shown.constData());
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
    }

    void repliesCannotForgeOutputLines()
    {
        TestReceiver receiver;
        static const char reply[] = "ACK\r\n12:00:00 Summary: frames sent 9\0tail\x1b[2J\x7f\t";
        // One less than the array's size drops the closing zero but keeps the NUL in the middle of
        // the text, which a length taken up to the first zero would cut off.
        receiver.setReply(QByteArray(reply, sizeof reply - 1));
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.portText()));
        // Without --expect the content of a reply does not matter: even this one is an answer, and
        // the run succeeds.
        QCOMPARE(result.status, 0);
        const QStringList replies = result.out.filter(QStringLiteral("Reply: "));
        QCOMPARE(replies.size(), 1);
        QVERIFY2(replies.first().startsWith(
                     QStringLiteral("Reply: ACK\\r\\n12:00:00 Summary: frames sent 9\\x00tail\\x1b[2J\\x7f\\t (round trip ")),
                 qPrintable(replies.first()));
        QCOMPARE(result.out.filter(QStringLiteral("Summary: ")).size(), 2); // the reply's, escaped, and the run's
        QVERIFY(result.out.last().startsWith(QStringLiteral("Summary: frames sent 1, replies 1")));
    }

    void windowWithoutADisplaySaysSo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("window options") << QStringList{"--address", "127.0.0.1"};
        QTest::newRow("Qt's own options") << QStringList{"-style", "fusion", "--address", "127.0.0.1"};
    }

    void windowWithoutADisplaySaysSo()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With these gone Qt has no display to find, even if the tests themselves are run in a
        // graphical session or with a platform set for them.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QLatin1String(name));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(IPND_TESTGEN), arguments);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        // The whole of standard error is compared, so Qt must add nothing of its own, neither with
        // the window's options nor with the ones that Qt would take.
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
                 QStringLiteral("ipnd-testgen: no display for the window; use send, replay or check, or set QT_QPA_PLATFORM\n"));
    }

    // Programs read the output: its times are hh:mm:ss in every locale.
    void outputTimesDoNotDependOnTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("es_ES") << "es_ES.UTF-8";
        QTest::newRow("en_US") << "en_US.UTF-8";
        QTest::newRow("fa_IR") << "fa_IR.UTF-8";
    }

    void outputTimesDoNotDependOnTheLocale()
    {
        QFETCH(QString, locale);
        TestReceiver receiver;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL outranks the other locale variables, and LANG is the fallback when they are not
        // set. Giving both the same value leaves no doubt about which locale the program sees.
        environment.insert(QStringLiteral("LC_ALL"), locale);
        environment.insert(QStringLiteral("LANG"), locale);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(IPND_TESTGEN), sendArguments(QStringLiteral("min"), receiver.portText()));
        QSignalSpy finished(&process, &QProcess::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(process.exitCode(), 0);
        const QStringList out = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        // Written with ranges of ASCII digits and two-digit hours. A time in the locale's own
        // format would fail on it: en_US adds AM or PM, and fa_IR has digits of its own.
        static const QRegularExpression stamped(QStringLiteral("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] (TCP|Event|Reply)"));
        QCOMPARE(out.size(), 5);
        // Covers the four lines before the summary, which is left out of this check. The output is
        // read directly here because run would have removed the times.
        for (const QString &line : out.mid(0, 4))
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    }

    void slowAndPiecemealRepliesAreAnswers()
    {
        ReceiverProcess delayed({"--delay-ms", "200"});
        QCOMPARE(testgen(sendArguments(QStringLiteral("max"), delayed.port())).status, 0);

        ReceiverProcess pieces({"--reply-in-pieces", "--reply", "ACKNOWLEDGED"});
        const Run result = testgen(sendArguments(QStringLiteral("standard"), pieces.port()));
        QCOMPARE(result.status, 0);
        // The receiver sends its reply one byte at a time. The first byte to arrive already counts
        // as the reply, so the run shows A, and the bytes after it must not turn into further
        // replies.
        QCOMPARE(result.out.filter(QStringLiteral("Reply: ")).size(), 1);
        QVERIFY(result.out.filter(QStringLiteral("Reply: ")).first().startsWith(QStringLiteral("Reply: A (round trip")));
    }

    // A refused connection is reported as a frame not sent. That differs from a frame that went
    // out and got no answer, which counts as sent and not answered.
    void refusedConnectionFailsTheRun()
    {
        const Run result = testgen(sendArguments(QStringLiteral("min"), QString::number(TestReceiver::closedPort())));
        QCOMPARE(result.status, 1);
        QVERIFY(result.out.contains(QStringLiteral("Event: Connect failed: Connection refused, frame not sent")));
        QCOMPARE(result.out.last(), QStringLiteral("Summary: frames sent 0, replies 0, frames not sent 1, refused lines 0"));
    }

    void replayOverFourConnectionsPutsEveryFrameOnTheWireOnce()
    {
        QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 60);
        const QList<QByteArray> listed = framesListedByCheck(dataFile);
        QCOMPARE(listed.size(), 60);
        TestReceiver receiver;
        const Run replay = testgen(
            {"replay", dataFile, "--period", "0", "--connections", "4", "--address", "127.0.0.1", "--port", receiver.portText()});
        QCOMPARE(replay.status, 0);
        // Four connections finish in any order, so the frames are compared as sorted lists. Being
        // equal in number and content, they show that no record was left out and none went out
        // twice.
        QCOMPARE(sorted(receiver.received()), sorted(listed));
        QCOMPARE(replay.out.filter(QRegularExpression(QStringLiteral("^RSFP: Data Sent: "))).size(), 60);
        // In a run with several connections the line before the summary gives the round trips. In
        // a replay over one link that place is taken by the end-of-file message.
        QVERIFY2(isRoundTripLine(replay.out.at(replay.out.size() - 2)), qPrintable(replay.out.join(u'\n')));
        QCOMPARE(replay.out.last(),
                 QStringLiteral("Summary: frames sent 60, replies 60, frames not sent 0, refused lines 0, "
                                "records not framed 0, lines read 60"));
    }

    // The receiver goes away while every connection waits for its reply, so that no connection is
    // half made when it goes; the records offered meanwhile are held and go, each once, over
    // whichever connections are free once it is back.
    void heldRecordsGoOnceOverTheConnectionsFreeLater()
    {
        QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 40);
        const QList<QByteArray> listed = framesListedByCheck(dataFile);
        // While the receiver is away, a socket bound to its port and not listening refuses the
        // connections and keeps the port this test's (from a connection that would answer
        // itself, say); the receiver's listening sockets share the port with it.
        const auto portSocket = [](quint16 port, bool listening) {
            // Linux lets sockets share a port only if each of them has SO_REUSEPORT set before its
            // bind, so the option is set on all that are made here. Port 0 asks for a free port.
            // If bind or listen fails, the descriptor is closed and -1 returned, which the callers
            // check.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || (listening && ::listen(fd, 64) != 0)) {
                ::close(fd);
                return -1;
            }
            return fd;
        };
        // Bound but not listening, so connections to the port are refused while no other socket
        // listens there. It stays open until the replay has ended and keeps the port taken all
        // that time.
        const int keeper = portSocket(0, false);
        QVERIFY(keeper >= 0);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        // The system chose the port at bind, so it has to be asked for. The receiver and the
        // program are both given this number.
        QCOMPARE(::getsockname(keeper, reinterpret_cast<sockaddr *>(&bound), &length), 0);
        const quint16 port = ntohs(bound.sin_port);
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        // The receiver first lets go of the port it took for itself and then takes over a
        // listening socket on the shared one. If that socket could not be made, the descriptor is
        // -1 and the check on the next line fails.
        receiver.close();
        QVERIFY(receiver.setSocketDescriptor(portSocket(port, true)));
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        // A budget is given because a replay without one stops after 20 cycles in which no frame
        // is taken, and the receiver may be away for longer. 100000 cycles at 0.01 seconds apart
        // last about 1000 seconds, well past the limits of this test.
        process.start(QStringLiteral(IPND_TESTGEN),
                      {"replay", dataFile, "--period", "0.01", "--packets", "100000", "--connections", "4", "--address",
                       "127.0.0.1", "--port", QString::number(port)});
        // Four frames for four connections: each has one record on its way and is waiting for the
        // reply.
        QVERIFY(receiver.waitForFrames(4, 10000));
        // This ends only the listening. The four accepted connections stay open and get their
        // reply by hand, so those records are finished, and the connections made for the next ones
        // are refused.
        receiver.close();
        for (QTcpSocket *socket : receiver.openConnections())
            socket->write("ACK");
        QByteArray out;
        // Waits for at least four failed attempts, so that the receiver does not return before
        // records have really been held. The output is collected in the same step, as reading
        // empties the pipe.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         out += process.readAllStandardOutput();
                         return out.count("RSFP: Data Held: ") >= 4;
                     },
                     20000),
                 out.constData());
        // Set before the receiver listens again, so that the first connection to come in is
        // already answered. In the other order it could be left waiting for a reply.
        receiver.setBehaviour(TestReceiver::Behaviour::Reply);
        QVERIFY(receiver.setSocketDescriptor(portSocket(port, true)));
        QVERIFY2(finished.wait(30000), "the replay went on");
        ::close(keeper);
        out += process.readAllStandardOutput();

        QCOMPARE(process.exitCode(), 0);
        // The list includes the four frames from before the break. Each of the 40 must be there
        // once: neither lost while it was held nor sent again after it was answered.
        QCOMPARE(sorted(receiver.received()), sorted(listed));
        const QString text = QString::fromLocal8Bit(out);
        QCOMPARE(text.count(QStringLiteral("RSFP: Data Sent: ")), 40);
        const auto held = text.count(QStringLiteral("RSFP: Data Held: "));
        // How often records are held varies with timing. The figure in the summary is therefore
        // compared with the number of Data Held lines in the same output.
        QVERIFY2(text.trimmed().endsWith(QStringLiteral(", send attempts failed %1").arg(held)),
                 qPrintable(text.section(u'\n', -2)));
    }

    // A send that fails may leave the socket listening for a connection back; the next frame
    // does not wait for it, nor is it dropped as if the link were busy.
    void framesGoOnAfterASendThatFailed_data()
    {
        QTest::addColumn<QStringList>("load");
        QTest::newRow("one link") << QStringList();
        QTest::newRow("three connections") << QStringList{"--connections", "3"};
    }

    void framesGoOnAfterASendThatFailed()
    {
        QFETCH(QStringList, load);
        TestReceiver receiver;
        // The receiver drops the first connection it gets and treats the others as usual. One
        // frame of the twenty is thus lost and 19 replies are due.
        receiver.closeNextConnections(1);
        const Run result = testgen(sendArguments(QStringLiteral("standard"), receiver.portText())
                                   + QStringList{"--count", "20", "--reply-timeout", "1"} + load);
        QCOMPARE(result.status, 1);
        // The first connection ends before its frame is written, or after it without a reply.
        static const QRegularExpression summary(
            QStringLiteral("^Summary: frames sent (\\d+), replies 19, frames not sent (\\d+), refused lines 0"));
        const QRegularExpressionMatch counts = summary.match(result.out.last());
        QVERIFY2(counts.hasMatch(), qPrintable(result.out.join(u'\n')));
        // The lost frame counts as sent or as not sent, depending on how far it got before the
        // close: 20 + 0 or 19 + 1. Either way all twenty are accounted for.
        QCOMPARE(counts.captured(1).toInt() + counts.captured(2).toInt(), 20);
        QCOMPARE(receiver.received().count(TestFrames::Standard().toLatin1()), 19);
    }

    void sendSpreadsTheCountOverTheConnections()
    {
        TestReceiver receiver;
        const Run result =
            testgen(sendArguments("min", receiver.portText()) + QStringList{"--count", "40", "--connections", "4"});
        QCOMPARE(result.status, 0);
        // The 40 frames are identical, so the order in which the four connections deliver them
        // does not matter and no sorting is needed.
        QCOMPARE(receiver.received(), QList<QByteArray>(40, TestFrames::Min().toLatin1()));
        // The option sets how many exchanges may be open at the same time, not how many
        // connections are made in all. A frame still gets a connection of its own, which makes 40.
        QCOMPARE(result.out.count(QStringLiteral("Event: Connected")), 40);
        QVERIFY2(isRoundTripLine(result.out.at(result.out.size() - 2)), qPrintable(result.out.at(result.out.size() - 2)));
        QCOMPARE(result.out.last(), QStringLiteral("Summary: frames sent 40, replies 40, frames not sent 0, refused lines 0"));
    }

    void shardsSplitAFileWithoutOverlap()
    {
        QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 10);
        const QList<QByteArray> listed = framesListedByCheck(dataFile);
        QList<QByteArray> all;
        for (int shard = 0; shard < 3; ++shard) {
            TestReceiver receiver;
            const Run replay = testgen({"replay", dataFile, "--period", "0", "--shard", QStringLiteral("%1/3").arg(shard),
                                        "--address", "127.0.0.1", "--port", receiver.portText()});
            QCOMPARE(replay.status, 0);
            QList<QByteArray> expected;
            for (qsizetype record = shard; record < listed.size(); record += 3)
                expected.append(listed.at(record));
            QCOMPARE(receiver.received(), expected);
            all += receiver.received();
        }
        // Put together, the three shares must give the file again: no record in two shards and
        // none in no shard.
        QCOMPARE(sorted(all), sorted(listed));
    }

    void rateSpacesTheStarts()
    {
        TestReceiver receiver;
        QElapsedTimer elapsed;
        elapsed.start();
        const Run result = testgen(sendArguments("min", receiver.portText()) + QStringList{"--count", "20", "--rate", "100"});
        // 20 starts at 100 a second span 0.19 s at the least; only the lower bound is the rate's.
        QVERIFY2(elapsed.elapsed() >= 190, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(result.status, 0);
        QCOMPARE(receiver.connectionCount(), 20);
        // With a rate the output closes with three lines: the rate, the round trips and the
        // summary. The rate asked for is fixed, but the one held is checked for its form only,
        // since a busy machine may fall behind.
        const QString rate = result.out.at(result.out.size() - 3);
        QVERIFY2(QRegularExpression(QStringLiteral("^Rate: 100/s asked, \\d+(\\.\\d)?/s held$")).match(rate).hasMatch(),
                 qPrintable(rate));
        QVERIFY2(isRoundTripLine(result.out.at(result.out.size() - 2)), qPrintable(result.out.at(result.out.size() - 2)));
    }

    void badUsageExitsWithTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("no address") << QStringList{"send", "min"} << "ipnd-testgen: send needs --address HOST\n";
        QTest::newRow("bad port") << QStringList{"send", "min", "--address", "127.0.0.1", "--port", "99999"}
                                  << "ipnd-testgen: --port: '99999' is not a port from 1 to 65535\n";
        QTest::newRow("bad host") << QStringList{"send", "min", "--address", "no such host"}
                                  << "ipnd-testgen: --address: 'no such host' cannot be used: ";
        QTest::newRow("missing data file") << QStringList{"check", "/nonexistent/x.dat"}
                                           << "ipnd-testgen: cannot open the data file '/nonexistent/x.dat'\n";
        QTest::newRow("directory as data file")
            << QStringList{"replay", "/", "--address", "127.0.0.1"} << "ipnd-testgen: cannot open the data file '/'\n";
        QTest::newRow("window option typo") << QStringList{"--adress", "127.0.0.1"}
                                            << "ipnd-testgen: unknown option '--adress'\n";
        // Both options are written with an equals sign. The message quotes the value behind it,
        // not the whole argument, just as in the row where the port stands by itself.
        QTest::newRow("values after =") << QStringList{"send", "min", "--address=127.0.0.1", "--port=99999"}
                                        << "ipnd-testgen: --port: '99999' is not a port from 1 to 65535\n";
        // An option that exists for send is unknown to check. It is reported ahead of the file f,
        // which is not even mentioned.
        QTest::newRow("option of another command")
            << QStringList{"check", "f", "--count=2"} << "ipnd-testgen: unknown option '--count'\n";
        // After the double dash an argument is taken as it stands, so --count becomes the name of
        // the data file, and the error is about a file instead of an option.
        QTest::newRow("-- ends the options")
            << QStringList{"check", "--", "--count"} << "ipnd-testgen: cannot open the data file '--count'\n";
        QTest::newRow("value missing") << QStringList{"replay", "f", "--address", "127.0.0.1", "--period"}
                                       << "ipnd-testgen: --period needs a value\nTry 'ipnd-testgen --help'.\n";
        QTest::newRow("no connections") << QStringList{"send", "min", "--address", "127.0.0.1", "--connections", "0"}
                                        << "ipnd-testgen: --connections: '0' is not a whole number from 1 to 4096\n";
        // Shards are counted from 0, so with three of them the last is 2/3, and 3/3 is the first
        // value past the end.
        QTest::newRow("shard past the count") << QStringList{"replay", "f", "--address", "127.0.0.1", "--shard", "3/3"}
                                              << "ipnd-testgen: --shard: '3/3' is not I/N with I from 0 to N - 1\n";
        QTest::newRow("no rate") << QStringList{"send", "min", "--address", "127.0.0.1", "--rate", "0"}
                                 << "ipnd-testgen: --rate: '0' is not a number of frames a second above 0, at most 1000000\n";
    }

    void badUsageExitsWithTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const Run result = testgen(arguments);
        QCOMPARE(result.status, 2);
        // Compares only the beginning. The message for the bad host goes on with a reason that is
        // not fixed here, and other messages may be followed by the hint at --help.
        QVERIFY2(result.err.startsWith(error), qPrintable(result.err));
        // Errors go to standard error alone, so a program that reads the output gets nothing it
        // could mistake for a result.
        QVERIFY(result.out.isEmpty());
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("lines"); // the first line, then lines that follow it
        QTest::addColumn<bool>("whole"); // the lines are the whole output
        const QString testgen = QStringLiteral(IPND_TESTGEN);
        const QString receiver = QStringLiteral(IPND_RECEIVER);
        // A selection from the help text, exact to the column. A changed default, a renamed option
        // or a shifted layout shows here, while lines that are not listed can change freely.
        const QStringList testgenHelp = {
            "Usage:",
            "  -h, --help               Show this help and exit.",
            "  -v, --version            Show the version and exit.",
            "  --address HOST           The receiver: a host name or an IPv4 or IPv6 address.",
            "  --port PORT              The receiver's port, 1 to 65535 (default 50003).",
            "  --count N                send: how many times to send the frame, one",
            "  --period SECONDS         replay: the time between cycles; 0 runs the next",
            "  --packets N              replay: the budget of cycles (default: none, to the",
            "  --reply-timeout SECONDS  send and replay: how long to wait for a reply before",
        };
        const QStringList receiverHelp = {
            "Usage: ipnd-receiver [--listen ADDRESS:PORT] [--reply TEXT] [--reject-reply TEXT]",
            "  -h, --help             Show this help and exit.",
            "  -v, --version          Show the version and exit.",
            "  --listen ADDRESS:PORT  Listen on that address and port: [::1]:50003 for IPv6,",
            "                         port 0 for any free port (default 127.0.0.1:50003).",
            "  --reply TEXT           The reply to an accepted frame (default ACK).",
            "  --reject-reply TEXT    The reply to a rejected frame (default NAK).",
            "  --close-without-reply  Close once the frame is in, without a reply.",
            "  --no-reply             Keep the connection open and never reply.",
            "  --delay-ms N           Wait N ms before replying (default 0).",
            "  --reply-in-pieces      Reply one byte at a time, 20 ms apart.",
            "  --jsonl                Print verdicts as JSON lines.",
            "  --frame-timeout-ms N   Judge a frame that stops arriving after N ms (default",
            "  --exit-after N         Stop after N frames (default: run until stopped).",
            "  --max-connections N    Hold at most N connections at once (default 256); more",
        };
        QTest::newRow("testgen --help") << testgen << QStringList{"--help"} << testgenHelp << false;
        QTest::newRow("testgen -h") << testgen << QStringList{"-h"} << testgenHelp << false;
        QTest::newRow("testgen --version") << testgen << QStringList{"--version"} << QStringList{"ipnd-testgen 1.10.0.21"}
                                           << true;
        QTest::newRow("testgen -v") << testgen << QStringList{"-v"} << QStringList{"ipnd-testgen 1.10.0.21"} << true;
        QTest::newRow("receiver --help") << receiver << QStringList{"--help"} << receiverHelp << false;
        QTest::newRow("receiver -h") << receiver << QStringList{"-h"} << receiverHelp << false;
        QTest::newRow("receiver --version") << receiver << QStringList{"--version"} << QStringList{"ipnd-receiver 1.10.0.21"}
                                            << true;
        QTest::newRow("receiver -v") << receiver << QStringList{"-v"} << QStringList{"ipnd-receiver 1.10.0.21"} << true;
    }

    void helpAndVersion()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, lines);
        QFETCH(bool, whole);
        const Run result = run(program, arguments);
        QCOMPARE(result.status, 0);
        QVERIFY(result.err.isEmpty());
        if (whole)
            QCOMPARE(result.out, lines);
        // Has to come before first, which must not be called on an empty list.
        QVERIFY(!result.out.isEmpty());
        QCOMPARE(result.out.first(), lines.first());
        for (const QString &line : lines)
            QVERIFY2(result.out.contains(line), qPrintable(line));
    }

    // Qt's own options go to the window's QApplication, and the window's options are read from
    // what it leaves; these lines then stop at a bad window option, before any window opens.
    void qtOptionsGoToTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // Qt has to take out -platform together with its value. If either were left, the window's
        // options would stop at it and the message would not be about --adress.
        QTest::newRow("-platform, then a typo")
            << QStringList{"-platform", "offscreen", "--adress", "127.0.0.1"} << "ipnd-testgen: unknown option '--adress'\n";
        QTest::newRow("-style, then a bad port")
            << QStringList{"-style", "fusion", "--port=0"} << "ipnd-testgen: --port: '0' is not a port from 1 to 65535\n";
        // A command is recognised only as the first argument. After an option of Qt's the line
        // belongs to the window, to which send means nothing.
        QTest::newRow("a command after them")
            << QStringList{"-reverse", "send", "min"} << "ipnd-testgen: unknown command 'send'\n";
    }

    void qtOptionsGoToTheWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        // A runtime folder of its own, so that Qt has nothing to say about a missing one.
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(IPND_TESTGEN), arguments);
        // Blocking is fine here, unlike in run: no receiver in this process has to be served while
        // the program is running.
        QVERIFY2(process.waitForFinished(30000), "ipnd-testgen did not end");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        // The text is compared in full, so a warning from Qt itself would also fail the test. That
        // is why the offscreen platform and the runtime folder are set up above.
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), error + "Try 'ipnd-testgen --help'.\n");
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }

    // On several threads every frame is judged once, --exit-after counts the frames of all of
    // them, and the summary adds them up.
    void referenceReceiverOnThreadsJudgesEveryFrameOnce()
    {
        // Four threads share eight connections at a time. The receiver must stop after 40 frames
        // in total; if each thread counted for itself, 40 frames would not be enough to end it.
        ReceiverProcess receiver({"--threads", "4", "--exit-after", "40"});
        const Run result =
            testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--count", "40", "--connections", "8"});
        QCOMPARE(result.status, 0);
        QVERIFY2(receiver.process().waitForFinished(10000), "the receiver did not stop after its frames");
        QCOMPARE(receiver.process().exitCode(), 0);
        // A verdict names the address of the peer but not its port, so all 40 lines are alike, and
        // the order in which the threads print them does not matter.
        QCOMPARE(receiver.verdicts(),
                 QStringList(40, QStringLiteral("accepted code=099 length=113 bytes=120 fields=53 peer=127.0.0.1")));
        const QString err = receiver.errorOutput();
        QVERIFY2(err.contains(QStringLiteral("ipnd-receiver: Summary: frames 40, accepted 40, rejected 0, empty connections 0")),
                 qPrintable(err));
    }

    // On threads, one may run out of descriptors while holding no connection of its own: it looks
    // again by itself, so that no connection waits for good in its listen queue.
    void referenceReceiverThreadsOutOfDescriptorsTakeConnectionsAgain()
    {
        // The long frame timeout keeps the receiver from closing the idle connections by itself,
        // which would free descriptors before the shortage has been seen.
        ReceiverProcess receiver({"--threads", "2", "--frame-timeout-ms", "600000"});
        const auto pid = pid_t(receiver.process().processId());
        // The entries are links to sockets, pipes and devices, which QDir lists under its System
        // filter. Their number tells how many descriptors the receiver uses while idle.
        const qsizetype open = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size();
        rlimit limit{};
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
        const rlim_t before = limit.rlim_cur;
        // Four above the number in use, so the eight connections below cannot all be taken. Only
        // the soft limit is lowered; the hard one stays, which is what allows the old value to be
        // set again later without special rights.
        limit.rlim_cur = rlim_t(open + 4);
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 8; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
            QVERIFY(idle.back()->waitForConnected(5000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(receiver.errorOutput().contains(QStringLiteral("no file descriptor free")), 10000);
        // The shortage ends here: closing the sockets gives their descriptors back, and the old
        // limit is restored. From now on nothing but a thread that no longer looks could keep a
        // connection waiting.
        idle.clear();
        limit.rlim_cur = before;
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

        // If a thread had given up accepting, a connection in its queue would get no reply within
        // 30 seconds and the run would end with 1. The limit of two minutes leaves room for such a
        // timeout to show in the result instead of a killed program.
        const Run result =
            testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--count", "12", "--reply-timeout", "30"},
                    120000);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.last(), QStringLiteral("Summary: frames sent 12, replies 12, frames not sent 0, refused lines 0"));
    }

    void referenceReceiverBadUsageExitsWithTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        const QString listen = QStringLiteral("--listen needs ADDRESS:PORT, such as 127.0.0.1:50003");
        QTest::newRow("listen on no address") << QStringList{"--listen", "nowhere"} << listen;
        QTest::newRow("listen on no address, after =") << QStringList{"--listen=nowhere"} << listen;
        QTest::newRow("listen without a value") << QStringList{"--listen"} << listen;
        QTest::newRow("no connections") << QStringList{"--max-connections", "0"}
                                        << "--max-connections needs a whole number of connections above 0";
        QTest::newRow("no connections, after =")
            << QStringList{"--max-connections=0"} << "--max-connections needs a whole number of connections above 0";
        QTest::newRow("no threads") << QStringList{"--threads", "0"} << "--threads needs a whole number of threads from 1 to 256";
        QTest::newRow("too many threads") << QStringList{"--threads=257"}
                                          << "--threads needs a whole number of threads from 1 to 256";
        QTest::newRow("negative delay") << QStringList{"--delay-ms=-1"} << "--delay-ms needs a whole number of milliseconds";
        // The text is missing because --reply is the last argument. The mode in front of it takes
        // no value and has to be read without complaint, so that the error is about --reply.
        QTest::newRow("reply without a text") << QStringList{"--jsonl", "--reply"} << "--reply needs a text";
        QTest::newRow("mode with a value") << QStringList{"--jsonl=1"} << "--jsonl takes no value";
        QTest::newRow("unknown option") << QStringList{"--bogus=1"} << "unknown option '--bogus'";
        QTest::newRow("argument") << QStringList{"--", "--jsonl"} << "unexpected argument '--jsonl'";
        // One mode closes the connection once the frame is in and the other keeps it open, so they
        // cannot both be followed. The pair is refused instead of letting one of them win.
        QTest::newRow("two modes") << QStringList{"--close-without-reply", "--no-reply"}
                                   << "--close-without-reply and --no-reply exclude each other";
    }

    void referenceReceiverBadUsageExitsWithTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const Run result = run(QStringLiteral(IPND_RECEIVER), arguments);
        QCOMPARE(result.status, 2);
        // Unlike in the test for ipnd-testgen, the whole of standard error is compared: one
        // message, the hint at --help and nothing else.
        QCOMPARE(result.err, "ipnd-receiver: " + error + "\nTry 'ipnd-receiver --help'.\n");
        QVERIFY(result.out.isEmpty());
    }

    // Values as the next argument or after '=', the listen address among them.
    void referenceReceiverTakesValuesEitherWay_data()
    {
        QTest::addColumn<QStringList>("listen");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("next argument") << QStringList{"--listen", "127.0.0.1:0"}
                                       << QStringList{"--reply", "HELLO", "--exit-after", "1"};
        QTest::newRow("after =") << QStringList{"--listen=127.0.0.1:0"} << QStringList{"--reply=HELLO", "--exit-after=1"};
    }

    void referenceReceiverTakesValuesEitherWay()
    {
        QFETCH(QStringList, listen);
        QFETCH(QStringList, options);
        ReceiverProcess receiver(options, listen);
        // The port is empty if the receiver did not come up. Stopping here shows its own error
        // text instead of a later failure to connect.
        QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.port()));
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.filter(QStringLiteral("Reply: ")).size(), 1);
        QVERIFY2(result.out.filter(QStringLiteral("Reply: ")).first().startsWith(QStringLiteral("Reply: HELLO (round trip")),
                 qPrintable(result.out.join(u'\n')));
        // The second option is tested as well: with --exit-after 1 the receiver ends by itself
        // once the frame is judged, and it does so with status 0.
        QVERIFY2(receiver.process().waitForFinished(10000), "the receiver did not stop after its one frame");
        QCOMPARE(receiver.process().exitCode(), 0);
    }

    void referenceReceiverRejectsBadFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("verdict");
        // Each body is 3 followed by |x for every further field. That makes 1 + 2 * 51 = 103 bytes
        // for 52 fields and 1 + 2 * 53 = 107 for 54, the lengths written by hand in the headers
        // below.
        QByteArray fields52 = "3", fields54 = "3";
        for (int i = 1; i < 52; ++i)
            fields52 += "|x";
        for (int i = 1; i < 54; ++i)
            fields54 += "|x";
        QTest::newRow("52 fields")
            << "0420103" + fields52
            << "rejected code=042 length=103 bytes=110 fields=52 peer=127.0.0.1 reason=\"body has 52 fields, not 53\"";
        QTest::newRow("54 fields")
            << "0420107" + fields54
            << "rejected code=042 length=107 bytes=114 fields=54 peer=127.0.0.1 reason=\"body has 54 fields, not 53\"";
        // Taking the text from position 7 drops the header of the good frame, so that a changed
        // one can be put in front of a body that is in order.
        QTest::newRow("code not digits")
            << QByteArray("X890304") + TestFrames::Standard().mid(7).toLatin1()
            << "rejected code=X89 length=-1 bytes=311 fields=0 peer=127.0.0.1 reason=\"frame code is not three digits\"";
        QTest::newRow("length too large") << QByteArray("0890400") + TestFrames::Standard().mid(7).toLatin1()
                                          << "rejected code=089 length=400 bytes=311 fields=0 peer=127.0.0.1 reason=\"body "
                                             "shorter than its length: 304 of 400 bytes\"";
        // The body is cut at the stated 300 bytes, and the fields are counted in what is left,
        // which gives 51 instead of 53. The four bytes over are the reason for the refusal.
        QTest::newRow("length too small")
            << QByteArray("0890300") + TestFrames::Standard().mid(7).toLatin1()
            << "rejected code=089 length=300 bytes=307 fields=51 peer=127.0.0.1 reason=\"4 bytes after the body\"";
        // The size is given because the bytes include a zero. They are enough for a code but not
        // for a whole header. The verdict shows them escaped, so that it stays on one line
        // whatever the sender put there.
        QTest::newRow("control characters in the code")
            << QByteArray("\x1b\0\r", 3)
            << "rejected code=\\x1b\\x00\\r length=-1 bytes=3 fields=0 peer=127.0.0.1 "
               "reason=\"frame code is not three digits\"";
    }

    void referenceReceiverRejectsBadFrames()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, verdict);
        // The frames that stop short are judged only when the timeout runs out, as this sender
        // keeps its connection open. At 300 ms that is well within the time for which the checks
        // below keep trying.
        ReceiverProcess receiver({"--frame-timeout-ms", "300"});
        QTcpSocket sender;
        sender.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
        QVERIFY(sender.waitForConnected(5000));
        sender.write(frame);
        QTRY_COMPARE(receiver.verdicts(), QStringList({verdict}));
        // The socket is never closed on this side, so reaching this state shows that the receiver
        // ends the connection after its verdict.
        QTRY_COMPARE(sender.state(), QAbstractSocket::UnconnectedState);
    }

    void referenceReceiverJsonLinesAndCleanStop()
    {
        ReceiverProcess receiver({"--jsonl"});
        QCOMPARE(testgen(sendArguments(QStringLiteral("noadd"), receiver.port())).status, 0);
        QTRY_COMPARE(receiver.verdicts().size(), 1);
        // The keys come in alphabetical order, which makes the line comparable as text. The code
        // is a string, because as a number it would lose its leading zeros.
        QCOMPARE(receiver.verdicts().first(),
                 QStringLiteral("{\"bytes\":164,\"code\":\"001\",\"fields\":53,\"length\":157,\"peer\":\"127.0.0.1\",\"reason\":"
                                "\"\",\"verdict\":\"accepted\"}"));
        const auto [status, err] = receiver.stop(SIGTERM);
        // For the receiver a stop by signal is the ordinary end and gives 0, whereas ipnd-testgen
        // reports 128 plus the signal.
        QCOMPARE(status, 0);
        QVERIFY2(err.contains(QStringLiteral("ipnd-receiver: Summary: frames 1, accepted 1, rejected 0")), qPrintable(err));
    }

    // A port probe is no frame: it is not counted and does not end a receiver that stops after
    // one frame.
    void referenceReceiverTakesAPortProbeForNoFrame()
    {
        ReceiverProcess receiver({"--exit-after", "1"});
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
        QVERIFY(probe.waitForConnected(5000));
        probe.disconnectFromHost();
        // Waited for before the frame is sent. This fixes the order of the verdicts compared later
        // and shows that the receiver is still there after the probe.
        QTRY_COMPARE(receiver.verdicts(), QStringList({"empty connection peer=127.0.0.1"}));
        QCOMPARE(testgen(sendArguments(QStringLiteral("min"), receiver.port())).status, 0);
        QVERIFY2(receiver.process().waitForFinished(10000), "the receiver did not stop after its one frame");
        QCOMPARE(receiver.process().exitCode(), 0);
        QCOMPARE(
            receiver.verdicts(),
            QStringList({"empty connection peer=127.0.0.1", "accepted code=099 length=113 bytes=120 fields=53 peer=127.0.0.1"}));
        const QString err = receiver.errorOutput();
        QVERIFY2(err.contains(QStringLiteral("ipnd-receiver: Summary: frames 1, accepted 1, rejected 0, empty connections 1")),
                 qPrintable(err));
    }

    // With no descriptor free it waits for a connection to close instead of failing to accept
    // over and over, serves the connections it holds meanwhile, and says so once.
    void referenceReceiverOutOfDescriptorsWaitsForAClose()
    {
        ReceiverProcess receiver({"--frame-timeout-ms", "600000"});
        const auto pid = pid_t(receiver.process().processId());
        const qsizetype open = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size();
        QVERIFY(open > 0);
        rlimit limit{};
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
        // Room for a few connections and what the receiver keeps free for itself.
        limit.rlim_cur = rlim_t(open + 4);
        QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

        // It takes the first few; the others wait in the listen queue.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        // All six connect even though the receiver takes only some of them. The kernel completes
        // the handshake for connections in the listen queue, so the client sees them as open
        // before anyone accepts.
        for (int i = 0; i < 6; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
            QVERIFY(idle.back()->waitForConnected(5000));
        }
        const QString notice =
            QStringLiteral("ipnd-receiver: no file descriptor free for a new connection; new connections wait until one closes");
        QTRY_VERIFY_WITH_TIMEOUT(receiver.errorOutput().contains(notice), 10000);

        QByteArray heldReply;
        // The first connection was taken before the descriptors ran out. It has to be served
        // during the shortage, so its frame is answered while others still wait.
        idle.front()->write(TestFrames::Min().toLatin1());
        // The pieces are added up from one try to the next, because reading empties the socket and
        // the reply need not arrive in one go.
        QTRY_COMPARE((heldReply += idle.front()->readAll()), QByteArray("ACK"));

        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, receiver.port().toUShort());
        QVERIFY(late.waitForConnected(5000));
        // This connection is in the queue behind the others, and its frame is sent before it has
        // been accepted. The reply can come only after the closes below have freed a descriptor
        // for it.
        late.write(TestFrames::Standard().toLatin1());
        for (const auto &socket : idle)
            socket->disconnectFromHost();
        QByteArray lateReply;
        QTRY_COMPARE_WITH_TIMEOUT((lateReply += late.readAll()), QByteArray("ACK"), 10000);

        const QString empty = QStringLiteral("empty connection peer=127.0.0.1");
        // One verdict for the frame on the first connection, one for the late frame, and five for
        // the other idle connections, which close without having sent a byte: 1 + 1 + 5 = 7. The
        // first connection does not count as empty when it closes, since its frame has been
        // judged.
        QTRY_COMPARE(receiver.verdicts().size(), 7);
        // The connections let in by the closes end in the order the event loop hears of them.
        QStringList lateOnes = receiver.verdicts().mid(1);
        lateOnes.sort();
        QCOMPARE(receiver.verdicts().first(), QStringLiteral("accepted code=099 length=113 bytes=120 fields=53 peer=127.0.0.1"));
        QCOMPARE(
            lateOnes,
            QStringList({"accepted code=089 length=304 bytes=311 fields=53 peer=127.0.0.1", empty, empty, empty, empty, empty}));
        // Once, though it ran out again each time a close let one more connection in.
        QCOMPARE(receiver.errorOutput().count(notice), 1);
    }
};

// The processes, sockets and signal spies need an event loop, so there has to be an application
// object, but nothing here needs a display.
QTEST_GUILESS_MAIN(tst_Headless)
#include "tst_headless.moc"
