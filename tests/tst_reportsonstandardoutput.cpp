// A report on standard output ("-" for --summary, --results or --junit): standard output holds
// exactly that document or stream, the lines that it holds otherwise go to standard error, and a
// reader that leaves or a device that is full ends the run as standard output's failures do; the
// programs run as processes against a receiver on 127.0.0.1.
#include "support/DataFiles.h"
#include "support/Processes.h"
#include "support/TestReceiver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace Programs;

namespace {

struct Output
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs ipnd-testgen with its standard output on outputEnd if one is given, else read by the test.
Output runTestgen(const QStringList &arguments, int outputEnd = -1)
{
    QProcess process;
    if (outputEnd >= 0)
        process.setChildProcessModifier([outputEnd] { ::dup2(outputEnd, STDOUT_FILENO); });
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(IPND_TESTGEN), arguments);
    if (!finished.wait(30000)) {
        qWarning("ipnd-testgen did not end within 30 s; killed");
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines as two runs alike print them: without the time of day, and every number (ports,
// round trips) as #, sorted, since several links end their exchanges in any order.
QStringList alike(const QByteArray &text)
{
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    static const QRegularExpression number(QStringLiteral("\\d+"));
    QStringList lines;
    for (QString line : QString::fromLocal8Bit(text).split(u'\n', Qt::SkipEmptyParts))
        lines.append(line.remove(time).replace(number, QStringLiteral("#")));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What two runs alike write into a report, read from its bytes, which must be exactly one
// document (the summary's object, the JUnit XML) or stream (one JSON object a line): every key,
// the counts, and the frames' numbers, lines, codes and verdicts. Empty, with problem set, when
// the bytes are anything else.
QStringList reportOf(const QString &option, const QByteArray &bytes, QString &problem)
{
    QStringList held;
    if (option == QLatin1String("--summary")) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (!document.isObject() || !bytes.endsWith("}\n") || bytes.count('\n') != 1) {
            problem = QStringLiteral("not one JSON object on one line: ") + error.errorString();
            return {};
        }
        const QJsonObject summary = document.object();
        held = summary.keys();
        for (const char *count : {"command", "frames_sent", "replies", "frames_answered", "frames_not_sent",
                                  "frames_not_answered", "refused_lines", "frames_started", "run_ended", "lines_read"})
            held.append(QString::fromLatin1(count) + u'=' + summary.value(QLatin1String(count)).toVariant().toString());
        held.append(QStringLiteral("histogram=%1").arg(summary.value("histogram").toObject().value("count").toInt()));
        return held;
    }
    if (option == QLatin1String("--results")) {
        if (!bytes.endsWith('\n')) {
            problem = QStringLiteral("the stream does not end with a whole line");
            return {};
        }
        for (const QByteArray &line : bytes.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error{};
            const QJsonObject result = QJsonDocument::fromJson(line, &error).object();
            if (result.isEmpty()) {
                problem = QStringLiteral("not a JSON object: ") + QString::fromUtf8(line);
                return {};
            }
            held.append(QStringLiteral("%1 line %2 %3 %4 %5")
                            .arg(result.value("n").toInt(), 3)
                            .arg(result.value("line").toInt())
                            .arg(result.value("code").toString(), result.value("verdict").toString(), result.keys().join(u',')));
        }
        std::sort(held.begin(), held.end());
        return held;
    }
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        QString element = xml.name().toString();
        for (const char *name : {"name", "tests", "failures"}) {
            if (attributes.hasAttribute(QLatin1String(name)))
                element += u' ' + attributes.value(QLatin1String(name)).toString();
        }
        held.append(element);
    }
    if (xml.hasError()) {
        problem = QStringLiteral("not one XML document: ") + xml.errorString();
        return {};
    }
    std::sort(held.begin(), held.end());
    return held;
}

} // namespace

class tst_ReportsOnStandardOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each report on standard output holds there what its file holds for a run alike, and the
    // run's lines, the Summary line last, are on standard error as they are on standard output
    // with the file; on one link and on three links on two threads.
    void reportOnStandardOutput_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("replay");
        for (const char *option : {"--summary", "--results", "--junit"}) {
            QTest::addRow("%s, send", option) << QString::fromLatin1(option) << false;
            QTest::addRow("%s, replay on three links", option) << QString::fromLatin1(option) << true;
        }
    }

    void reportOnStandardOutput()
    {
        QFETCH(QString, option);
        QFETCH(bool, replay);
        QTemporaryDir dir;
        TestReceiver receiver;
        const QStringList run = replay
            ? QStringList{"replay", writeRecords(dir, 6), "--period",      "0", "--address", "127.0.0.1",
                          "--port", receiver.portText(),  "--connections", "3", "--threads", "2"}
            : sendArguments(QStringLiteral("standard"), receiver.portText()) + QStringList{"--count", "3"};
        const QString file = dir.filePath(QStringLiteral("report"));
        const Output toFile = runTestgen(run + QStringList{option, file});
        QCOMPARE(toFile.status, 0);
        QCOMPARE(toFile.err, QByteArray());
        const Output toStandardOutput = runTestgen(run + QStringList{option, "-"});
        QCOMPARE(toStandardOutput.status, 0);

        QString problem;
        const QStringList fromFile = reportOf(option, readFile(file), problem);
        QVERIFY2(!fromFile.isEmpty(), qPrintable(problem));
        const QStringList fromStandardOutput = reportOf(option, toStandardOutput.out, problem);
        QVERIFY2(problem.isEmpty(),
                 qPrintable(problem + QStringLiteral(" in:\n") + QString::fromLocal8Bit(toStandardOutput.out)));
        QCOMPARE(fromStandardOutput, fromFile);
        QCOMPARE(alike(toStandardOutput.err), alike(toFile.out));
        const QString summaryLine = replay ? QStringLiteral("Summary: frames sent 6, replies 6, frames not sent 0, refused lines "
                                                            "0, records not framed 0, lines read 6, run ended: end of file\n")
                                           : QStringLiteral("Summary: frames sent 3, replies 3, frames not sent 0, refused lines "
                                                            "0, run ended: count\n");
        QVERIFY(toFile.out.endsWith(summaryLine.toLatin1()));
        QVERIFY2(toStandardOutput.err.endsWith(summaryLine.toLatin1()), toStandardOutput.err.constData());
    }

    // merge's summary on standard output is its file's, byte for byte but for the command line
    // it names and the run id of its own, and its closing lines go to standard error.
    void mergeSummaryOnStandardOutput()
    {
        QTemporaryDir dir;
        TestReceiver receiver;
        const QString first = dir.filePath(QStringLiteral("first.json"));
        const QString second = dir.filePath(QStringLiteral("second.json"));
        for (const QString &summary : {first, second}) {
            QCOMPARE(runTestgen(sendArguments(QStringLiteral("min"), receiver.portText())
                                + QStringList{"--count", "2", "--summary", summary})
                         .status,
                     0);
        }
        const QString merged = dir.filePath(QStringLiteral("merged.json"));
        const Output toFile = runTestgen({"merge", first, second, "--summary", merged});
        QCOMPARE(toFile.status, 0);
        const Output toStandardOutput = runTestgen({"merge", first, second, "--summary", "-"});
        QCOMPARE(toStandardOutput.status, 0);

        QJsonObject expected = QJsonDocument::fromJson(readFile(merged)).object();
        QCOMPARE(expected.value("frames_sent").toInt(), 4);
        expected.insert(QStringLiteral("command_line"), QJsonArray{"merge", first, second, "--summary", "-"});
        expected.insert(QStringLiteral("run_id"), QJsonDocument::fromJson(toStandardOutput.out).object().value("run_id"));
        QCOMPARE(toStandardOutput.out, QJsonDocument(expected).toJson(QJsonDocument::Compact) + '\n');
        QCOMPARE(toStandardOutput.err, toFile.out);
        QVERIFY2(toFile.out.endsWith("run ended: count\n"), toFile.out.constData());
    }

    // A reader that has left before the report comes ends the run as a closed standard output
    // does, with 141 and no word; a full device says so and ends it with 2. The lines are on
    // standard error all the same, the Summary line last.
    void standardOutputThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("closedPipe");
        QTest::addColumn<int>("status");
        for (const char *option : {"--summary", "--results", "--junit"}) {
            QTest::addRow("%s, closed pipe", option) << QString::fromLatin1(option) << true << 141;
            QTest::addRow("%s, full device", option) << QString::fromLatin1(option) << false << 2;
        }
    }

    void standardOutputThatCannotBeWritten()
    {
        QFETCH(QString, option);
        QFETCH(bool, closedPipe);
        QFETCH(int, status);
        int ends[2] = {-1, -1};
        if (closedPipe) {
            QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
            ::close(ends[0]); // the reader has left
        } else {
            ends[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            QVERIFY(ends[1] >= 0);
        }
        TestReceiver receiver;
        // The results go as the run goes: it would go on long after their first write failed.
        const int count = option == QLatin1String("--results") ? 1000000 : 3;
        const Output result = runTestgen(sendArguments(QStringLiteral("min"), receiver.portText())
                                             + QStringList{"--count", QString::number(count), option, "-"},
                                         ends[1]);
        ::close(ends[1]);
        QCOMPARE(result.status, status);
        const QString err = QString::fromLocal8Bit(result.err);
        const QString said =
            QStringLiteral("ipnd-testgen: %1: cannot write 'standard output': No space left on device\n").arg(option);
        QCOMPARE(err.count(QStringLiteral("ipnd-testgen:")), closedPipe ? 0 : 1);
        QVERIFY2(closedPipe || err.contains(said), qPrintable(err));
        QVERIFY2(QRegularExpression(QStringLiteral("\nSummary: [^\n]*\n$")).match(err).hasMatch(), qPrintable(err));
        if (count > 3)
            QVERIFY2(receiver.connectionCount() < count / 10, qPrintable(QString::number(receiver.connectionCount())));
    }

    // With a report on standard output the progress line is off, also on a terminal of its own,
    // unless --progress asks for it; then it is a line of its own among the run's lines.
    void progressLineOnlyWhenAsked_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("shown");
        QTest::newRow("--summary -") << QStringList{"--summary", "-"} << false;
        QTest::newRow("--summary - --progress") << QStringList{"--summary", "-", "--progress"} << true;
    }

    void progressLineOnlyWhenAsked()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, shown);
        int terminal = -1;
        int side = -1;
        QCOMPARE(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        TestReceiver receiver;
        QProcess process;
        process.setChildProcessModifier([side] { ::dup2(side, STDERR_FILENO); });
        QSignalSpy finished(&process, &QProcess::finished);
        // Long enough for the progress lines of its first two seconds.
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--rate", "4", "--duration", "2.5"}
                          + options);
        QVERIFY(process.waitForStarted(10000));
        ::close(side);
        QByteArray onTerminal;
        const auto readTerminal = [&onTerminal, terminal] {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::read(terminal, buffer, sizeof buffer)) > 0)
                onTerminal.append(buffer, qsizetype(got));
        };
        QTRY_VERIFY_WITH_TIMEOUT((readTerminal(), !finished.isEmpty()), 30000);
        readTerminal();
        ::close(terminal);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(onTerminal.contains("Summary: frames sent 10,"), onTerminal.constData());
        QCOMPARE(onTerminal.contains("elapsed "), shown);
        // The run's lines share the terminal: a progress line rewritten in place would run into them.
        QVERIFY2(!onTerminal.contains("\x1b[K"), onTerminal.constData());
        QCOMPARE(QJsonDocument::fromJson(process.readAllStandardOutput()).object().value("frames_sent").toInt(), 10);
    }
};

QTEST_GUILESS_MAIN(tst_ReportsOnStandardOutput)
#include "tst_reportsonstandardoutput.moc"
