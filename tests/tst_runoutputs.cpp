// The files a headless run writes (--results, --junit, --log-file) and its standard output: what
// they hold, and what the run does when they cannot be written, name one file twice or the data
// file, are FIFOs, take nothing more or are a terminal; the programs run as processes against
// receivers on 127.0.0.1.
#include "support/DataFiles.h"
#include "support/Processes.h"
#include "support/RunFiles.h"
#include "support/TestReceiver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Programs;

namespace {

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

qsizetype linesIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().count('\n');
}

// A FIFO in the test's folder and, once opened, its read end: opened without waiting and read
// only when the test says so, a reader that takes nothing until then.
class Fifo
{
public:
    Fifo(const QTemporaryDir &dir, const QString &name)
        : m_path(dir.filePath(name))
        , m_made(::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0)
    {
    }
    ~Fifo() { closeReader(); }
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    QString path() const { return m_path; }
    bool isMade() const { return m_made; }
    bool openReader()
    {
        m_reader = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return m_reader >= 0;
    }
    // What waits in it, at most most bytes.
    QByteArray read(qsizetype most)
    {
        QByteArray buffer(most, '\0');
        const ssize_t got = ::read(m_reader, buffer.data(), size_t(most));
        return got > 0 ? buffer.left(qsizetype(got)) : QByteArray();
    }
    // The bytes written and not yet read.
    int unread() const
    {
        int bytes = 0;
        return ::ioctl(m_reader, FIONREAD, &bytes) == 0 ? bytes : -1;
    }
    void closeReader()
    {
        if (m_reader >= 0)
            ::close(m_reader);
        m_reader = -1;
    }

private:
    QString m_path;
    bool m_made;
    int m_reader = -1;
};

// A pipe whose read end the test holds and never reads.
class UnreadPipe
{
public:
    enum class Kind { Pipe, Terminal };
    explicit UnreadPipe(Kind kind = Kind::Pipe)
    {
        m_ends[0] = m_ends[1] = -1;
        if (kind == Kind::Pipe) {
            if (::pipe2(m_ends, O_CLOEXEC) != 0)
                m_ends[0] = m_ends[1] = -1;
            return;
        }
        // A terminal whose reader takes nothing, as a paused one does.
        if (::openpty(&m_ends[0], &m_ends[1], nullptr, nullptr, nullptr) != 0)
            m_ends[0] = m_ends[1] = -1;
        for (const int end : m_ends) {
            if (end >= 0)
                ::fcntl(end, F_SETFD, FD_CLOEXEC);
        }
    }
    ~UnreadPipe()
    {
        for (const int end : m_ends) {
            if (end >= 0)
                ::close(end);
        }
    }
    UnreadPipe(const UnreadPipe &) = delete;
    UnreadPipe &operator=(const UnreadPipe &) = delete;

    bool isValid() const { return m_ends[0] >= 0; }
    int writeEnd() const { return m_ends[1]; }
    void closeWriteEnd()
    {
        ::close(m_ends[1]);
        m_ends[1] = -1;
    }
    // The bytes waiting in it.
    int waiting() const
    {
        int bytes = 0;
        return ::ioctl(m_ends[0], FIONREAD, &bytes) == 0 ? bytes : -1;
    }

private:
    int m_ends[2];
};

} // namespace

class tst_RunOutputs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportsOfFramesNotAnsweredAndNotSent()
    {
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        const QString junit = dir.filePath(QStringLiteral("report.xml"));
        ReceiverProcess receiver({"--no-reply"});
        QCOMPARE(testgen(sendArguments(QStringLiteral("min"), receiver.port())
                         + QStringList{"--reply-timeout", "0.3", "--results", results, "--junit", junit})
                     .status,
                 1);
        QFile lines(results);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        const QJsonObject object = QJsonDocument::fromJson(lines.readLine()).object();
        QCOMPARE(object.value(QLatin1String("verdict")).toString(), QStringLiteral("not-answered"));
        QVERIFY(object.value(QLatin1String("reply")).isNull());
        // The frame's code and the length that its header states.
        QCOMPARE(object.value(QLatin1String("code")).toString(), QStringLiteral("099"));
        QCOMPARE(object.value(QLatin1String("length")).toInt(), 113);
        QFile report(junit);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray xml = report.readAll();
        QVERIFY(xml.contains("<failure message=\"frame not answered\""));
        // The test case took the time it waited for its reply.
        const QRegularExpressionMatch time =
            QRegularExpression(QStringLiteral("<testcase name=\"min 1\" classname=\"[^\"]*\" time=\"([0-9.]+)\""))
                .match(QString::fromUtf8(xml));
        QVERIFY2(time.hasMatch(), xml.constData());
        QVERIFY2(time.captured(1).toDouble() >= 0.3, qPrintable(time.captured(1)));
    }

    // A failed exchange's JUnit failure holds the lines that the log said while it lasted, with
    // its reply where it came and the verdict on the reply among them; not the line of its offer
    // itself, nor what the replay says of a record that was not sent.
    void failureHoldsTheExchangesOwnLines_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QStringList>("failure");
        QTest::newRow("a reply that does not match")
            << false
            << QStringList{"Event: Connected", "RSFP: Data Sent: 3|42|record 00000", "Event: <127.0.0.1> Data Pkt Rxd",
                           "Reply: NAK", "Event: Reply does not match ACK: NAK"};
        QTest::newRow("a record not sent") << true << QStringList{"Event: Connect failed: Connection refused, frame not sent"};
    }

    void failureHoldsTheExchangesOwnLines()
    {
        QFETCH(bool, refused);
        QFETCH(QStringList, failure);
        QTemporaryDir dir;
        const QString junit = dir.filePath(QStringLiteral("report.xml"));
        ReceiverProcess receiver({"--reply", "NAK"});
        const QString port = refused ? QString::number(TestReceiver::closedPort()) : receiver.port();
        const Run result = testgen({"replay", writeRecords(dir, 1), "--period", "0", "--address", "127.0.0.1", "--port", port,
                                    "--expect", "ACK", "--junit", junit, "--give-up-after", "0.2"});
        QCOMPARE(result.status, 1);
        QString error;
        QStringList failures = junitFailures(junit, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(!failures.isEmpty(), "the report holds no failure");
        static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "), QRegularExpression::MultilineOption);
        QCOMPARE(failures.first().remove(time).split(u'\n'), failure);
    }

    // Each result's local_port is the peer_port of one verdict of the receiver and the other way
    // round: a run's results and the receiver's verdicts join one to one, in either form.
    void resultsJoinTheReceiversVerdictsByPort_data()
    {
        QTest::addColumn<QStringList>("verdictForm");
        QTest::newRow("text verdicts") << QStringList{};
        QTest::newRow("JSON lines") << QStringList{"--jsonl"};
    }

    void resultsJoinTheReceiversVerdictsByPort()
    {
        QFETCH(QStringList, verdictForm);
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        ReceiverProcess receiver(verdictForm + QStringList{"--exit-after", "5"});
        const Run result = testgen(sendArguments(QStringLiteral("standard"), receiver.port())
                                   + QStringList{"--count", "5", "--connections", "2", "--results", results});
        QVERIFY2(result.status == 0, qPrintable(result.out.join(u'\n') + result.err));
        QVERIFY2(receiver.waitForExit(30000), "the receiver did not stop after the five frames");
        QFile lines(results);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        QList<int> localPorts;
        for (const QByteArray &line : lines.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonValue port = QJsonDocument::fromJson(line).object().value(QLatin1String("local_port"));
            QVERIFY2(port.isDouble(), line.constData());
            localPorts.append(port.toInt());
        }
        QList<int> peerPorts;
        for (const QString &verdict : receiver.verdicts()) {
            QVERIFY2(peerPort(verdict) != 0, qPrintable(verdict));
            peerPorts.append(peerPort(verdict));
        }
        std::sort(localPorts.begin(), localPorts.end());
        std::sort(peerPorts.begin(), peerPorts.end());
        QCOMPARE(localPorts, peerPorts);
        QCOMPARE(QSet<int>(localPorts.cbegin(), localPorts.cend()).size(), 5);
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
        QCOMPARE(messages, result.out.filter(QRegularExpression(QStringLiteral("^(TCP|Event)"))));

        const Run refused =
            testgen(sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--log-file", dir.path()});
        QCOMPARE(refused.status, 2);
        QVERIFY2(refused.err.startsWith(QStringLiteral("ipnd-testgen: --log-file: cannot open the log file")),
                 qPrintable(refused.err));
    }

    // A write or flush that fails ends the run with one line and exit status 2, on one link and on
    // several.
    void outputThatCannotBeWrittenEndsTheRun_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("replay");
        const QString full = QStringLiteral("cannot write '/dev/full': No space left on device");
        QTest::newRow("--results") << QStringList{"--results", "/dev/full"} << "--results: " + full << false;
        QTest::newRow("--results, three threads")
            << QStringList{"--results", "/dev/full", "--connections", "3", "--threads", "3"} << "--results: " + full << false;
        QTest::newRow("--log-file") << QStringList{"--log-file", "/dev/full"} << "--log-file: " + full << false;
        QTest::newRow("--log-file, three connections")
            << QStringList{"--log-file", "/dev/full", "--connections", "3", "--threads", "1"} << "--log-file: " + full << false;
        QTest::newRow("--log-file, three threads")
            << QStringList{"--log-file", "/dev/full", "--connections", "3", "--threads", "3"} << "--log-file: " + full << false;
        QTest::newRow("--junit") << QStringList{"--junit", "/dev/full"} << "--junit: " + full << false;
        QTest::newRow("--plot") << QStringList{"--plot", "/dev/full"} << "--plot: " + full << false;
        QTest::newRow("two of them, said once")
            << QStringList{"--results", "/dev/full", "--junit", "/dev/full"} << "--results: " + full << false;
        // A data-file line that cannot be logged is written while the run takes its next record.
        QTest::newRow("replay, --log-file") << QStringList{"--log-file", "/dev/full"} << "--log-file: " + full << true;
        QTest::newRow("replay, --log-file, three connections")
            << QStringList{"--log-file", "/dev/full", "--connections", "3"} << "--log-file: " + full << true;
    }

    void outputThatCannotBeWrittenEndsTheRun()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, error);
        QFETCH(bool, replay);
        ReceiverProcess receiver;
        QTemporaryDir dir;
        const QStringList command = replay
            ? QStringList{"replay", writeRecords(dir, 3), "--period", "0", "--address", "127.0.0.1", "--port", receiver.port()}
            : sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--count", "3"};
        // The summary, written last, keeps the status that the run exits with.
        const QString summary = dir.filePath(QStringLiteral("summary.json"));
        const Run result = testgen(command + options + QStringList{"--summary", summary});
        QCOMPARE(result.status, 2);
        QCOMPARE(result.err, QStringLiteral("ipnd-testgen: %1\n").arg(error));
        QCOMPARE(readJson(summary).value("exit_status").toInt(-1), 2);
    }

    // The standard output goes away in the middle of a long run: a closed pipe ends the run at once with
    // the status of a process ended by SIGPIPE, a full device with 2.
    void standardOutputThatCannotBeWrittenEndsTheRun_data()
    {
        QTest::addColumn<bool>("closedPipe");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("closed pipe") << true << 141 << "";
        QTest::newRow("full device") << false << 2 << "ipnd-testgen: cannot write the output: No space left on device\n";
    }

    void standardOutputThatCannotBeWrittenEndsTheRun()
    {
        QFETCH(bool, closedPipe);
        QFETCH(int, status);
        QFETCH(QString, error);
        TestReceiver receiver;
        const int count = 1000000;
        const QStringList arguments = QStringList{QStringLiteral(IPND_TESTGEN)}
            + sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--count", QString::number(count)};
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        if (closedPipe) {
            // As a user would: the reader takes the first line and leaves.
            process.start(QStringLiteral("bash"),
                          QStringList{"-c", "\"$@\" | head -n 1 >/dev/null; echo \"status ${PIPESTATUS[0]}\"", "bash"}
                              + arguments);
        } else {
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

    // On a terminal each line shows as it happens, not once its exchange is over.
    void linesShowAtOnceOnATerminal()
    {
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        int terminal = -1;
        int side = -1;
        QCOMPARE(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        process.setChildProcessModifier([side] { ::dup2(side, STDOUT_FILENO); });
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--reply-timeout", "600"});
        ::close(side);
        QByteArray shown;
        const bool connectedShown = QTest::qWaitFor(
            [&] {
                char bytes[4096];
                for (ssize_t got; (got = ::read(terminal, bytes, sizeof bytes)) > 0;)
                    shown.append(bytes, got);
                return shown.contains("Event: Connected");
            },
            10000);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY2(finished.wait(30000), "the run went on");
        ::close(terminal);
        QVERIFY2(connectedShown, shown.constData());
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
    }

    // Ctrl-C typed at the terminal of a run: the terminal shows "^C", and the closing lines
    // begin on the next line, not after it.
    void interruptAtTheTerminalEndsItsLine()
    {
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        int terminal = -1;
        int side = -1;
        QCOMPARE(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        // The terminal is the run's own, as a shell's is, so that the Ctrl-C typed there stops it.
        process.setChildProcessModifier([side] {
            ::setsid();
            ::ioctl(side, TIOCSCTTY, 0);
            ::dup2(side, STDOUT_FILENO);
        });
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--reply-timeout", "600"});
        ::close(side);
        QByteArray shown;
        const auto readShown = [&] {
            char bytes[4096];
            for (ssize_t got; (got = ::read(terminal, bytes, sizeof bytes)) > 0;)
                shown.append(bytes, got);
        };
        const bool connectedShown = QTest::qWaitFor(
            [&] {
                readShown();
                return shown.contains("Event: Connected");
            },
            10000);
        QVERIFY2(connectedShown, shown.constData());
        QCOMPARE(::write(terminal, "\x03", 1), ssize_t(1));
        const bool summaryShown = QTest::qWaitFor(
            [&] {
                readShown();
                return shown.contains("run ended: stopped");
            },
            30000);
        QVERIFY2(!finished.isEmpty() || finished.wait(30000), "the run went on");
        ::close(terminal);
        QVERIFY2(summaryShown, shown.constData());
        QCOMPARE(process.exitCode(), 128 + SIGINT);
        QVERIFY2(shown.contains("^C\r\nSummary: frames sent 1, replies 0"), shown.constData());
    }

    // A quiet run on a terminal that standard output and standard error share: the progress line
    // is rewritten in place, and a failure's lines erase it and take its place instead of
    // running on from it.
    void progressLineAmongQuietLines_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("shown"); // bytes that the terminal gets
        QTest::newRow("every reply passes") << QStringList{} << 0 << QByteArray("\x1b[K\relapsed 2 s, frames sent ");
        QTest::newRow("every reply refused by --expect")
            << QStringList{"--expect", "NAK"} << 1 << QByteArray(" ms\x1b[K\r\x1b[K");
    }

    void progressLineAmongQuietLines()
    {
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QByteArray, shown);
        int terminal = -1;
        int side = -1;
        QCOMPARE(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        ::fcntl(terminal, F_SETFL, O_NONBLOCK);
        TestReceiver receiver;
        QProcess process;
        process.setChildProcessModifier([side] {
            ::dup2(side, STDOUT_FILENO);
            ::dup2(side, STDERR_FILENO);
        });
        QSignalSpy finished(&process, &QProcess::finished);
        // Long enough for the progress lines of its first two seconds.
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText())
                          + QStringList{"--rate", "4", "--duration", "2.5", "--quiet"} + options);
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
        QCOMPARE(process.exitCode(), status);
        const QByteArray escaped = onTerminal.toPercentEncoding(" :,./=<>()|-");
        QVERIFY2(onTerminal.contains(shown), escaped.constData());
        // After a progress line comes only the next one, or what erases it, or its line's end.
        QVERIFY2(!QRegularExpression(QStringLiteral("elapsed [^\r\n]*\x1b\\[K[^\r]"))
                      .match(QString::fromLatin1(onTerminal))
                      .hasMatch(),
                 escaped.constData());
        QVERIFY2(onTerminal.contains("\nSummary: frames sent 10,"), escaped.constData());
    }

    // The progress line's rate is over the run up to now: it falls while no frame starts.
    void progressRateFallsWhileNothingStarts()
    {
        TestReceiver receiver(TestReceiver::Behaviour::NeverReply);
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText())
                          + QStringList{"--count", "3", "--connections", "3", "--reply-timeout", "600", "--progress"});
        QByteArray err;
        const QRegularExpression rate(QStringLiteral("^elapsed \\d+ s, frames sent 3, .* rate ([0-9.]+)/s,"),
                                      QRegularExpression::MultilineOption);
        const auto rates = [&] {
            std::vector<double> found;
            for (auto match = rate.globalMatch(QString::fromLocal8Bit(err)); match.hasNext();)
                found.push_back(match.next().captured(1).toDouble());
            return found;
        };
        QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError(), rates().size() >= 3), 20000);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY2(!finished.isEmpty() || finished.wait(30000), "the run went on");
        const std::vector<double> shown = rates();
        for (size_t i = 1; i < shown.size(); ++i)
            QVERIFY2(shown[i] < shown[i - 1], err.constData());
    }

    // Two outputs in one file, or an output in the data file, are refused before anything is
    // opened or sent, however the paths are spelt; character devices may be shared.
    void outputsThatShareAFileAreRefused_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("error"); // empty: the run goes
        QTest::addColumn<QString>("standardOutput"); // a file in the folder ("2>file": standard error), or none
        QTest::newRow("--junit and --results")
            << QStringList{"--junit", "x", "--results", "./x"} << "--junit and --results name one file: './x'" << QString();
        QTest::newRow("--results and --log-file") << QStringList{"--results", "x", "--log-file", "sub/../x"}
                                                  << "--results and --log-file name one file: 'sub/../x'" << QString();
        QTest::newRow("a symbolic link to a file not made yet")
            << QStringList{"--junit", "link-to-x", "--results", "x"} << "--junit and --results name one file: 'x'" << QString();
        QTest::newRow("a hard link") << QStringList{"--junit", "hard", "--log-file", "existing"}
                                     << "--junit and --log-file name one file: 'existing'" << QString();
        QTest::newRow("--results is the data file")
            << QStringList{"--results", "records.dat"} << "--results: 'records.dat' is the data file" << QString();
        QTest::newRow("--junit is the data file, through a link")
            << QStringList{"--junit", "link-to-records"} << "--junit: 'link-to-records' is the data file" << QString();
        QTest::newRow("--log-file is the data file")
            << QStringList{"--log-file", "./records.dat"} << "--log-file: './records.dat' is the data file" << QString();
        QTest::newRow("a symbolic link to a folder, then ..")
            << QStringList{"--results", "sh/sdeep/../nothere", "--junit", "other/nothere"}
            << "--junit and --results name one file: 'sh/sdeep/../nothere'" << QString();
        QTest::newRow("--results is standard output")
            << QStringList{"--results", "./out.txt"} << "--results: './out.txt' is standard output"
            << "out.txt";
        QTest::newRow("--junit is standard error") << QStringList{"--junit", "err.txt"} << "--junit: 'err.txt' is standard error"
                                                   << "2>err.txt";
        // Standard output holds one report at most, and never the picture or the log.
        QTest::newRow("two reports on standard output")
            << QStringList{"--junit", "-", "--results", "x", "--summary", "-"}
            << "--junit and --summary both name standard output ('-'): one of them at most may" << QString();
        QTest::newRow("--plot on standard output")
            << QStringList{"--results", "x", "--plot", "-"}
            << "--plot: '-' (standard output) is only for --summary, --results and --junit" << QString();
        QTest::newRow("--log-file on standard output")
            << QStringList{"--log-file", "-"} << "--log-file: '-' (standard output) is only for --summary, --results and --junit"
            << QString();
        QTest::newRow("a refused output leaves the others as they were")
            << QStringList{"--junit", "existing", "--results", "fifo"}
            << "--results: cannot write 'fifo': no process is reading it" << QString();
        QTest::newRow("/dev/null for all three")
            << QStringList{"--junit", "/dev/null", "--results", "/dev/null", "--log-file", "/dev/null"} << "" << QString();
    }

    void outputsThatShareAFileAreRefused()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, error);
        QFETCH(QString, standardOutput);
        QTemporaryDir dir;
        QCOMPARE(writeRecords(dir, 3), dir.filePath(QStringLiteral("records.dat")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("other/deep")) && QDir(dir.path()).mkdir(QStringLiteral("sh")));
        QVERIFY(QFile::link(QStringLiteral("../other/deep"), dir.filePath(QStringLiteral("sh/sdeep"))));
        const Fifo unread(dir, QStringLiteral("fifo"));
        QVERIFY(unread.isMade());
        QFile existing(dir.filePath(QStringLiteral("existing")));
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("kept\n") == 5);
        existing.close();
        QCOMPARE(::link(QFile::encodeName(existing.fileName()).constData(), QFile::encodeName(dir.filePath("hard")).constData()),
                 0);
        QVERIFY(QFile::link(QStringLiteral("x"), dir.filePath(QStringLiteral("link-to-x"))));
        QVERIFY(QFile::link(QStringLiteral("records.dat"), dir.filePath(QStringLiteral("link-to-records"))));
        const QByteArray records = digestOf(dir.filePath(QStringLiteral("records.dat")));

        TestReceiver receiver;
        QProcess process;
        process.setWorkingDirectory(dir.path());
        const bool toStandardError = standardOutput.startsWith(QLatin1String("2>"));
        if (toStandardError)
            process.setStandardErrorFile(dir.filePath(standardOutput.mid(2)));
        else if (!standardOutput.isEmpty())
            process.setStandardOutputFile(dir.filePath(standardOutput));
        process.start(
            QStringLiteral(IPND_TESTGEN),
            QStringList{"replay", "records.dat", "--period", "0", "--address", "127.0.0.1", "--port", receiver.portText()}
                + options);
        QSignalSpy finished(&process, &QProcess::finished);
        QVERIFY2(finished.wait(30000), "the run went on");
        QFile errorFile(dir.filePath(standardOutput.mid(2)));
        const QString err = QString::fromLocal8Bit(
            toStandardError && errorFile.open(QIODevice::ReadOnly) ? errorFile.readAll() : process.readAllStandardError());
        if (error.isEmpty()) {
            QCOMPARE(process.exitCode(), 0);
            QCOMPARE(receiver.connectionCount(), 3);
            return;
        }
        QCOMPARE(process.exitCode(), 2);
        QCOMPARE(err, QStringLiteral("ipnd-testgen: %1\n").arg(error));
        QCOMPARE(receiver.connectionCount(), 0);
        QCOMPARE(digestOf(dir.filePath(QStringLiteral("records.dat"))), records);
        QCOMPARE(digestOf(existing.fileName()), QCryptographicHash::hash("kept\n", QCryptographicHash::Sha256));
        QVERIFY2(!QFile::exists(dir.filePath(QStringLiteral("x")))
                     && !QFile::exists(dir.filePath(QStringLiteral("other/nothere")))
                     && !QFile::exists(dir.filePath(QStringLiteral("-"))),
                 "an output was opened");
    }

    // A FIFO that no process reads is refused at once; one with a reader gets every line.
    void fifoOutputs()
    {
        QTemporaryDir dir;
        Fifo reader(dir, QStringLiteral("fifo"));
        QVERIFY(reader.isMade());
        const QString fifo = reader.path();
        ReceiverProcess receiver;
        const QStringList send = sendArguments(QStringLiteral("min"), receiver.port()) + QStringList{"--count", "3"};
        for (const QString &option : {QStringLiteral("--results"), QStringLiteral("--junit"), QStringLiteral("--log-file")}) {
            const Run refused = testgen(send + QStringList{option, fifo});
            QCOMPARE(refused.status, 2);
            QVERIFY2(refused.err.startsWith(QStringLiteral("ipnd-testgen: %1: cannot ").arg(option))
                         && refused.err.endsWith(QStringLiteral("'%1': no process is reading it\n").arg(fifo)),
                     qPrintable(refused.err));
        }

        QVERIFY(reader.openReader());
        const Run result = testgen(send + QStringList{"--results", fifo});
        const QByteArray lines = reader.read(65536);
        QCOMPARE(result.status, 0);
        QCOMPARE(lines.count('\n'), 3);
    }

    // Standard output or a FIFO that takes nothing more holds back new frames, and a stop
    // signal still ends the run at once, with 128 + the signal.
    void stopSignalEndsARunWhoseOutputIsFull_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("fifo"); // --results to a FIFO, standard output to /dev/null
        QTest::addColumn<int>("count");
        const int endless = 10000000;
        QTest::newRow("standard output, one link") << QStringList{} << false << endless;
        QTest::newRow("standard output, four links on two threads")
            << QStringList{"--connections", "4", "--threads", "2"} << false << endless;
        // Five long replies: more than the pipe holds, less than holds back the frames.
        QTest::newRow("standard output, in the run's last wait") << QStringList{} << false << 5;
        QTest::newRow("--results, one link") << QStringList{} << true << endless;
        QTest::newRow("--results, four links on two threads")
            << QStringList{"--connections", "4", "--threads", "2"} << true << endless;
    }

    void stopSignalEndsARunWhoseOutputIsFull()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, fifo);
        QFETCH(int, count);
        QTemporaryDir dir;
        // Opened for reading and never read: the FIFO fills as a pipe does.
        Fifo unread(dir, QStringLiteral("fifo"));
        QVERIFY(unread.isMade() && unread.openReader());
        const QString fifoPath = unread.path();
        UnreadPipe output;
        QVERIFY(output.isValid());
        TestReceiver receiver;
        // Long replies, which every output shows, fill it in a few exchanges.
        receiver.setReply(QByteArray(60000, 'A'));
        QProcess process;
        const int outputEnd = output.writeEnd();
        process.setChildProcessModifier([outputEnd, fifo] {
            if (!fifo)
                ::dup2(outputEnd, STDOUT_FILENO);
        });
        if (fifo)
            process.setStandardOutputFile(QProcess::nullDevice());
        QStringList arguments =
            sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--count", QString::number(count)} + options;
        if (fifo)
            arguments += QStringList{"--results", fifoPath};
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN), arguments);
        QVERIFY(process.waitForStarted(10000));
        output.closeWriteEnd();

        // Full once no more frames come for a while; a run that went on would send them all.
        int seen = -1;
        for (int looks = 0; looks < 300 && receiver.connectionCount() != seen; ++looks) {
            seen = receiver.connectionCount();
            QTest::qWait(200);
        }
        QVERIFY2(receiver.connectionCount() == seen, "the frames went on while the output took nothing");
        QVERIFY2(finished.isEmpty(), qPrintable(QString::fromLocal8Bit(process.readAllStandardError())));
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY2(finished.wait(30000), "the stop signal did not end the run");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
        QTRY_VERIFY(receiver.openConnections().isEmpty());
    }

    // A FIFO's reader that leaves is a failed write, said, and the end of the run; not the end
    // of the process by SIGPIPE without a word. Also when it leaves the pipe full, so that no
    // write is tried any more.
    void readerThatLeavesEndsTheRun_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("with room in the pipe") << false;
        QTest::newRow("with the pipe full") << true;
    }

    void readerThatLeavesEndsTheRun()
    {
        QFETCH(bool, full);
        QTemporaryDir dir;
        Fifo reader(dir, QStringLiteral("fifo"));
        QVERIFY(reader.isMade() && reader.openReader());
        const QString fifo = reader.path();
        TestReceiver receiver;
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText())
                          + QStringList{"--count", "10000000", "--results", fifo});
        QVERIFY(receiver.waitForFrames(5, 10000));
        if (full)
            QTRY_VERIFY2_WITH_TIMEOUT(reader.unread() >= 50000, "the results did not fill the pipe", 60000);
        reader.closeReader();
        QVERIFY2(finished.wait(30000), "the run went on");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
                 QStringLiteral("ipnd-testgen: --results: cannot write '%1': Broken pipe\n").arg(fifo));
    }

    // Once the run is over, its last lines wait for their reader; a stop signal ends that wait
    // with 128 + the signal.
    void stopSignalWhileTheLastLinesWaitForTheirReader_data()
    {
        QTest::addColumn<QString>("second"); // another output to a FIFO that nobody reads
        QTest::newRow("--results alone") << QString();
        QTest::newRow("and --log-file") << "--log-file";
        QTest::newRow("and --junit") << "--junit";
    }

    void stopSignalWhileTheLastLinesWaitForTheirReader()
    {
        QFETCH(QString, second);
        QTemporaryDir dir;
        Fifo reader(dir, QStringLiteral("fifo"));
        Fifo otherReader(dir, QStringLiteral("other"));
        QVERIFY(reader.isMade() && reader.openReader() && otherReader.isMade() && otherReader.openReader());
        const QString fifo = reader.path();
        const QString otherFifo = otherReader.path();
        TestReceiver receiver;
        // 20 lines of 10 kB: more than the FIFO holds, less than would hold back the frames.
        receiver.setReply(QByteArray(10000, 'A'));
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--count", "20", "--results", fifo}
                          + (second.isEmpty() ? QStringList() : QStringList{second, otherFifo}));
        QVERIFY(receiver.waitForFrames(20, 10000));
        QVERIFY2(!finished.wait(500), "the run ended with its last lines not read");
        ::kill(pid_t(process.processId()), SIGINT);
        // One signal ends every wait, a second in all.
        QVERIFY2(finished.wait(30000), "the stop signal did not end the wait");
        QCOMPARE(process.exitCode(), 128 + SIGINT);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.startsWith(QStringLiteral("ipnd-testgen: --results: cannot write '%1': the reader took nothing").arg(fifo)),
                 qPrintable(err));
    }

    // While standard output takes nothing, the event loop goes on: the JSON lines of the
    // exchanges that ended still reach their file.
    void resultsReachTheFileWhileStandardOutputIsFull_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("a pipe") << false;
        QTest::newRow("a terminal") << true;
    }

    void resultsReachTheFileWhileStandardOutputIsFull()
    {
        QFETCH(bool, terminal);
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        UnreadPipe output(terminal ? UnreadPipe::Kind::Terminal : UnreadPipe::Kind::Pipe);
        QVERIFY(output.isValid());
        TestReceiver receiver;
        receiver.setReply(QByteArray(60000, 'A')); // a few exchanges fill the pipe
        QProcess process;
        const int outputEnd = output.writeEnd();
        process.setChildProcessModifier([outputEnd] { ::dup2(outputEnd, STDOUT_FILENO); });
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText())
                          + QStringList{"--count", "10000000", "--results", results});
        QVERIFY(process.waitForStarted(10000));
        output.closeWriteEnd();
        QTRY_VERIFY_WITH_TIMEOUT(output.waiting() > 2000 && linesIn(results) > 1, 15000);
        QVERIFY(finished.isEmpty());
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY2(finished.wait(30000), "the stop signal did not end the run");
        QCOMPARE(process.exitCode(), 128 + SIGTERM);
    }

    // A FIFO gets whole lines only, also when a stop signal ends the wait for its slow reader;
    // a file that reaches its size limit is cut back to its last whole line.
    void outputsKeepWholeLines()
    {
        QTemporaryDir dir;
        Fifo reader(dir, QStringLiteral("fifo"));
        QVERIFY(reader.isMade() && reader.openReader());
        const QString fifo = reader.path();
        TestReceiver receiver;
        receiver.setReply(QByteArray(3000, 'A'));
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText())
                          + QStringList{"--count", "10000000", "--results", fifo});
        QVERIFY(receiver.waitForFrames(50, 10000));
        QByteArray lines = reader.read(7000); // the reader takes a little, in the middle of a line, and pauses
        QTest::qWait(200);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY2(finished.wait(30000), "the stop signal did not end the run");
        QCOMPARE(process.exitCode(), 128 + SIGINT);
        for (qsizetype before = -1; before != lines.size();) {
            before = lines.size();
            lines += reader.read(65536);
        }
        QVERIFY2(lines.endsWith('\n'), lines.right(200).constData());
        for (const QByteArray &line : lines.split('\n')) {
            if (!line.isEmpty())
                QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.left(200).constData());
        }

        receiver.setReply("ACK"); // some whole lines fit below the limit
        const QString limited = dir.filePath(QStringLiteral("limited.jsonl"));
        const QStringList send = QStringList{QStringLiteral(IPND_TESTGEN)}
            + sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--count", "50", "--results", limited};
        const Run cut = run(QStringLiteral("bash"), QStringList{"-c", "ulimit -f 1 && exec \"$@\"", "bash"} + send);
        QCOMPARE(cut.status, 2);
        QCOMPARE(cut.err, QStringLiteral("ipnd-testgen: --results: cannot write '%1': File too large\n").arg(limited));
        QFile file(limited);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray kept = file.readAll();
        QVERIFY2(!kept.isEmpty() && kept.endsWith('\n'), kept.right(200).constData());
    }

    // A replay that cannot read its data file leaves the files it would write as they were.
    void replayWithoutItsDataFileLeavesTheOutputs()
    {
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("old.jsonl"));
        const QString junit = dir.filePath(QStringLiteral("old.xml"));
        for (const QString &path : {results, junit}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept\n") == 5);
        }
        const Run refused = testgen(QStringList{"replay", dir.filePath(QStringLiteral("missing.dat")), "--address", "127.0.0.1",
                                                "--results", results, "--junit", junit});
        QCOMPARE(refused.status, 2);
        for (const QString &path : {results, junit})
            QCOMPARE(digestOf(path), QCryptographicHash::hash("kept\n", QCryptographicHash::Sha256));
    }

    // The JSON lines reach the file once a second, also while no exchange ends.
    void resultsReachTheFileWhileNoExchangeEnds()
    {
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        TestReceiver receiver;
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      sendArguments(QStringLiteral("min"), receiver.portText())
                          + QStringList{"--count", "50", "--reply-timeout", "600", "--results", results});
        QVERIFY(receiver.waitForFrames(5, 10000));
        receiver.setBehaviour(TestReceiver::Behaviour::NeverReply);
        // Once a frame goes unanswered, every exchange before it is in the file.
        int stalled = 0;
        QTRY_VERIFY_WITH_TIMEOUT((stalled = receiver.connectionCount()) > 0 && linesIn(results) == stalled - 1
                                     && receiver.connectionCount() == stalled,
                                 10000);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY2(finished.wait(30000), "the run went on");
        QCOMPARE(process.exitCode(), 128 + SIGINT);
        QCOMPARE(linesIn(results), stalled);
    }

    // The JUnit report keeps of a failure its lines, cut to a bound and saying so.
    void junitKeepsABoundedFailureText()
    {
        QTemporaryDir dir;
        const QString report = dir.filePath(QStringLiteral("report.xml"));
        TestReceiver receiver;
        receiver.setReply(QByteArray(100000, 'X'));
        const Run failed = testgen(sendArguments(QStringLiteral("min"), receiver.portText())
                                   + QStringList{"--count", "2", "--expect", "N+", "--junit", report});
        QCOMPARE(failed.status, 1);

        QString error;
        const QStringList failures = junitFailures(report, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(failures.size(), 2);
        for (const QString &text : failures) {
            QVERIFY2(text.size() <= 16384 + 100, qPrintable(QString::number(text.size())));
            QVERIFY2(text.endsWith(QStringLiteral(" more characters not kept in this report]")), qPrintable(text.right(100)));
            QVERIFY(text.contains(QStringLiteral("Reply: XXXX")));
        }
        QVERIFY(QFileInfo(report).size() < 64 * 1024);
    }
};

QTEST_GUILESS_MAIN(tst_RunOutputs)
#include "tst_runoutputs.moc"
