// The run engine over scripted links, with no process and no real socket: which link took which
// job and when, told by the order of what the links did (the scripted receiver's journal) and by
// what the run says through its public interface.
#include "core/Clock.h"
#include "link/TcpSocketControl.h"
#include "replay/RecordSource.h"
#include "report/Exchange.h"
#include "run/FrameJobs.h"
#include "run/HeadlessSession.h"
#include "run/LinkSettings.h"
#include "run/RecordJobs.h"
#include "run/ReplyPattern.h"
#include "run/Run.h"
#include "run/RunOptions.h"
#include "support/DataFiles.h"
#include "support/ScriptedReceiver.h"
#include "testframes/TestFrames.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <set>
#include <vector>

Q_DECLARE_METATYPE(ScriptedReceiver::Connection)
Q_DECLARE_METATYPE(ScriptedReceiver::Answer)

namespace {

using Connection = ScriptedReceiver::Connection;
using Answer = ScriptedReceiver::Answer;
using Event = ScriptedReceiver::Event;
using Kind = ScriptedReceiver::Event::Kind;

// A run's session, printing to a file, and the scripted receiver behind its links.
struct Engine
{
    Engine()
    {
        output.setFileName(dir.filePath(QStringLiteral("output.txt")));
        // Without a file to print to, the lines go to standard error, and a test that reads them
        // finds none.
        session = std::make_unique<HeadlessSession>(output.open(QIODevice::WriteOnly) ? output.handle() : 2);
        settings.address = QStringLiteral("127.0.0.1");
        settings.port = QStringLiteral("50003");
        settings.connectTimeoutMs = 200;
        settings.replyTimeoutMs = 200;
    }

    // Runs it to its end, or ends its event loop once limitMs have passed: false then.
    bool runWithin(Run &run, int limitMs)
    {
        run.setSocketFactory(receiver.factory());
        bool ended = true;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&ended] {
            ended = false;
            QCoreApplication::exit(1);
        });
        watchdog.start(limitMs);
        run.run();
        return ended;
    }

    // The lines printed so far, the links' and the session's own, without the time of day.
    QStringList printed()
    {
        session->flush();
        QFile file(output.fileName());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromLocal8Bit(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        static const QRegularExpression timeOfDay(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
        for (QString &line : lines)
            line.remove(timeOfDay);
        return lines;
    }

    QTemporaryDir dir;
    QFile output;
    std::unique_ptr<HeadlessSession> session;
    ScriptedReceiver receiver;
    LinkSettings settings;
};

std::vector<int> linksOf(const std::vector<Event> &journal, Kind kind, size_t from = 0, size_t to = size_t(-1))
{
    std::vector<int> links;
    for (size_t index = from; index < std::min(to, journal.size()); ++index) {
        if (journal[index].kind == kind)
            links.push_back(journal[index].link);
    }
    return links;
}

size_t firstOf(const std::vector<Event> &journal, Kind kind)
{
    const auto found = std::find_if(journal.begin(), journal.end(), [kind](const Event &event) { return event.kind == kind; });
    return size_t(found - journal.begin());
}

QString listed(const std::vector<int> &numbers)
{
    QStringList texts;
    for (const int number : numbers)
        texts.append(QString::number(number));
    return texts.join(u' ');
}

int distinct(const std::vector<int> &numbers)
{
    return int(std::set<int>(numbers.begin(), numbers.end()).size());
}

// The jobs of another source, with the number of each record in the order the links took them.
class TakenRecords : public RunJobs::Source
{
public:
    explicit TakenRecords(RunJobs::Source &source)
        : m_source(source)
    {
    }

    std::optional<RunJobs::Job> next(quint64 number) override
    {
        std::optional<RunJobs::Job> job = m_source.next(number);
        if (job) {
            static const QRegularExpression record(QStringLiteral("record (\\d+)"));
            taken.push_back(record.match(job->frame).captured(1).toInt());
            offeredAt.push_back(steadyNanoseconds());
        }
        return job;
    }
    void sendAnswered(quint64 job, bool written, EventLog &linkLog) override { m_source.sendAnswered(job, written, linkLog); }
    bool spent() const override { return m_source.spent(); }
    bool waitsForWork() const override { return m_source.waitsForWork(); }
    qint64 notBefore() const override { return m_source.notBefore(); }

    std::vector<int> taken; // under the jobs' lock
    std::vector<qint64> offeredAt; // the steady time of each, as the run's clock reads it

private:
    RunJobs::Source &m_source;
};

RunOptions linksOnThreads(int links, int threads)
{
    RunOptions options;
    options.connections = links;
    options.threads = threads;
    return options;
}

} // namespace

class tst_Run : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Four links take eight frames, whatever the receiver does with each, on one thread and on
    // several: every job goes to one link once, over a connection of its own, and the run's
    // counts and records say what became of it.
    void eachJobGoesOnceToOneLink_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<Connection>("connection");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("answered");
        QTest::addColumn<QString>("verdict");
        for (const int threads : {1, 3}) {
            const QString on = threads == 1 ? QStringLiteral(", one thread") : QStringLiteral(", three threads");
            const auto row = [&on](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(QLatin1String(name) + on));
            };
            row("reply") << threads << Connection::Accept << Answer::Reply << qint64(8) << qint64(8)
                         << Exchange::verdictText(Exchange::Verdict::Answered);
            row("refusal") << threads << Connection::Refuse << Answer::Reply << qint64(0) << qint64(0)
                           << Exchange::verdictText(Exchange::Verdict::NotSent);
            row("silence before the connection") << threads << Connection::Silence << Answer::Reply << qint64(0) << qint64(0)
                                                 << Exchange::verdictText(Exchange::Verdict::NotSent);
            row("silence after the frame") << threads << Connection::Accept << Answer::Silence << qint64(8) << qint64(0)
                                           << Exchange::verdictText(Exchange::Verdict::NotAnswered);
            row("close without a reply") << threads << Connection::Accept << Answer::Close << qint64(8) << qint64(0)
                                         << Exchange::verdictText(Exchange::Verdict::NotAnswered);
            row("close, then the reply over a connection back")
                << threads << Connection::Accept << Answer::CloseAndConnectBack << qint64(8) << qint64(8)
                << Exchange::verdictText(Exchange::Verdict::Answered);
        }
    }

    void eachJobGoesOnceToOneLink()
    {
        QFETCH(int, threads);
        QFETCH(Connection, connection);
        QFETCH(Answer, answer);
        QFETCH(qint64, sent);
        QFETCH(qint64, answered);
        QFETCH(QString, verdict);
        constexpr int Links = 4;
        constexpr int Frames = 8;

        Engine f;
        f.receiver.onConnect = [connection](int, int) { return connection; };
        f.receiver.onFrame = [answer](int, int) { return answer; };
        RunOptions options = linksOnThreads(Links, threads);
        options.record = true;
        FrameJobs jobs(TestFrames::Standard(), Frames, QStringLiteral("standard"));
        Run run(*f.session, options, f.settings, jobs);
        std::vector<Exchange> exchanges;
        connect(&run, &Run::exchangeRecorded, this, [&exchanges](const Exchange &exchange) { exchanges.push_back(exchange); });
        QVERIFY2(f.runWithin(run, 10000), "the run did not end within 10 s");

        QCOMPARE(run.framesStarted(), qint64(Frames));
        QCOMPARE(run.counts().sent, sent);
        QCOMPARE(run.counts().notSent, Frames - sent);
        QCOMPARE(run.counts().answered, answered);
        QCOMPARE(run.counts().notAnswered, sent - answered);
        QCOMPARE(run.counts().replies, answered);

        std::vector<int> numbers;
        for (const Exchange &exchange : exchanges) {
            numbers.push_back(int(exchange.n));
            QCOMPARE(Exchange::verdictText(exchange.verdict), verdict);
            QCOMPARE(exchange.name, QStringLiteral("standard %1").arg(exchange.n));
        }
        std::sort(numbers.begin(), numbers.end());
        QVERIFY2(numbers == std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8}),
                 qPrintable(QStringLiteral("every job is taken once: the exchanges recorded were ") + listed(numbers)));

        const std::vector<Event> journal = f.receiver.journal();
        const std::vector<int> connects = linksOf(journal, Kind::Connect);
        QVERIFY2(connects.size() == size_t(Frames),
                 qPrintable(QStringLiteral("each job has a connection of its own: links asked for %1").arg(connects.size())));
        QCOMPARE(linksOf(journal, Kind::Frame).size(), size_t(sent));
        for (const Event &event : journal) {
            if (event.kind == Kind::Frame)
                QCOMPARE(event.frame, TestFrames::Standard());
        }
        if (threads == 1) {
            // Each free link takes its first job in the first pass of the event loop.
            const std::vector<int> first(connects.begin(), connects.begin() + Links);
            QVERIFY2(distinct(first) == Links,
                     qPrintable(QStringLiteral("every link takes a job at once: the first four went to links ") + listed(first)));
        }
    }

    // A paced run whose receiver holds its replies: while the links that took a frame wait, the
    // planned starts go on the links parked for them, one after the other.
    void pacedStartWakesAParkedLink()
    {
        constexpr int Links = 8;
        Engine f;
        // Only the receiver ends an exchange, however slow the machine.
        f.settings.replyTimeoutMs = 60000;
        QObject mainThread;
        f.receiver.onFrame = [&f, &mainThread](int, int frame) {
            if (frame == Links - 1)
                QMetaObject::invokeMethod(
                    &mainThread, [&f] { f.receiver.release(); }, Qt::QueuedConnection);
            return Answer::Hold;
        };
        // A run whose paced starts stall still ends, and says how.
        QTimer stalled;
        stalled.setSingleShot(true);
        connect(&stalled, &QTimer::timeout, &mainThread, [&f] { f.receiver.release(); });
        stalled.start(5000);
        RunOptions options = linksOnThreads(Links, 1);
        options.rate = 200;
        FrameJobs jobs(TestFrames::Min(), Links);
        Run run(*f.session, options, f.settings, jobs);
        QVERIFY2(f.runWithin(run, 15000), "the run did not end within 15 s");

        const std::vector<Event> journal = f.receiver.journal();
        const std::vector<int> beforeReply = linksOf(journal, Kind::Frame, 0, firstOf(journal, Kind::Reply));
        QVERIFY2(beforeReply.size() == size_t(Links) && distinct(beforeReply) == Links,
                 qPrintable(QStringLiteral("a paced start wakes a parked link: while the receiver held its replies, frames "
                                           "started on links %1 only, not on each of the %2")
                                .arg(listed(beforeReply))
                                .arg(Links)));
        QCOMPARE(run.counts().answered, qint64(Links));
    }

    // A run's link writes a frame's second part as soon as its first: a reply that the receiver
    // sends to the first part comes after the whole frame, and is the frame's reply.
    void replyToTheFirstPartComesAfterTheWholeFrame_data()
    {
        QTest::addColumn<int>("links");
        QTest::addColumn<int>("threads");
        QTest::newRow("one link") << 1 << 1;
        QTest::newRow("three links on two threads") << 3 << 2;
    }

    void replyToTheFirstPartComesAfterTheWholeFrame()
    {
        QFETCH(int, links);
        QFETCH(int, threads);
        Engine f;
        f.receiver.onConnect = [](int, int attempt) {
            return attempt % 2 == 0 ? Connection::ReplyToFirstPart : Connection::Accept;
        };
        FrameJobs jobs(TestFrames::Standard(), 6);
        Run run(*f.session, linksOnThreads(links, threads), f.settings, jobs);
        QVERIFY2(f.runWithin(run, 10000), "the run did not end within 10 s");

        QVERIFY2(run.counts().sent == 6,
                 qPrintable(QStringLiteral("the second part waited for a pass of the event loop, where the reply to the first "
                                           "cut %1 of 6 frames short")
                                .arg(run.counts().notSent)));
        QCOMPARE(run.counts().notSent, qint64(0));
        QCOMPARE(run.counts().answered, qint64(6));
        QCOMPARE(run.counts().replies, qint64(6));
        QCOMPARE(run.counts().notAnswered, qint64(0));
        const QStringList printed = f.printed();
        QCOMPARE(printed.filter(QRegularExpression(QStringLiteral("^Reply: ACK "))).size(), 6);
        QCOMPARE(printed.filter(QStringLiteral("Event: Data before the frame was whole")).size(), 0);
        QCOMPARE(printed.filter(QStringLiteral("Event: Frame cut short")).size(), 0);
        QCOMPARE(linksOf(f.receiver.journal(), Kind::Frame).size(), size_t(6));
    }

    // --quiet prints the lines of a failed exchange as a run without it does, in their order, a
    // reply line among them, and nothing of an exchange that passed.
    void quietPrintsOnlyAFailedExchangesLines_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("expect"); // empty: none
        QTest::addColumn<QStringList>("lines"); // of each of the two exchanges; a line ending in * is its start
        const QStringList noReply{"TCP TCP Originate: Local port <50003> Local IP <127.0.0.1 > ", "Event: Connected",
                                  "Event: No reply within 0.2 seconds, connection closed"};
        const QStringList mismatch{"TCP TCP Originate: Local port <50003> Local IP <127.0.0.1 > ", "Event: Connected",
                                   "Event: <127.0.0.1> Data Pkt Rxd", "Reply: ACK (round trip *",
                                   "Event: Reply does not match ^NAK: ACK"};
        QTest::newRow("no reply") << false << int(Answer::Silence) << QString() << noReply;
        QTest::newRow("no reply, quiet") << true << int(Answer::Silence) << QString() << noReply;
        QTest::newRow("a reply that does not match") << false << int(Answer::Reply) << "^NAK" << mismatch;
        QTest::newRow("a reply that does not match, quiet") << true << int(Answer::Reply) << "^NAK" << mismatch;
        QTest::newRow("a reply that matches, quiet") << true << int(Answer::Reply) << "^ACK" << QStringList();
    }

    void quietPrintsOnlyAFailedExchangesLines()
    {
        QFETCH(bool, quiet);
        QFETCH(int, answer);
        QFETCH(QString, expect);
        QFETCH(QStringList, lines);
        Engine f;
        f.receiver.onFrame = [answer](int, int) { return Answer(answer); };
        RunOptions options = linksOnThreads(1, 1);
        options.quiet = quiet;
        if (!expect.isEmpty()) {
            QString error;
            options.expect = ReplyPattern::compile(expect, error);
            options.record = true;
        }
        FrameJobs jobs(TestFrames::Min(), 2);
        Run run(*f.session, options, f.settings, jobs);
        QVERIFY2(f.runWithin(run, 10000), "the run did not end within 10 s");

        const QStringList printed = f.printed();
        const QStringList expected = lines + lines;
        QVERIFY2(printed.size() == expected.size(), qPrintable(printed.join(u'\n')));
        for (qsizetype index = 0; index < expected.size(); ++index) {
            const QString &line = expected.at(index);
            QVERIFY2(line.endsWith(u'*') ? printed.at(index).startsWith(line.chopped(1)) : printed.at(index) == line,
                     qPrintable(printed.join(u'\n')));
        }
    }

    // Three records that no link could send are held, and go again oldest first, before any
    // later record.
    void heldRecordsGoAgainOldestFirst()
    {
        Engine f;
        const QString path = writeRecords(f.dir, 5);
        RecordSource records(f.session->log());
        QVERIFY(records.open(path));
        RecordJobs recordJobs(records, std::nullopt, false);
        TakenRecords jobs(recordJobs);
        f.receiver.onConnect = [](int, int attempt) { return attempt < 3 ? Connection::Refuse : Connection::Accept; };
        Run run(*f.session, linksOnThreads(3, 1), f.settings, jobs);
        QVERIFY2(f.runWithin(run, 10000), "the run did not end within 10 s");

        const std::vector<int> expected = {0, 1, 2, 0, 1, 2, 3, 4};
        QVERIFY2(jobs.taken == expected,
                 qPrintable(QStringLiteral("held records go again oldest first: the records were taken in the order %1, not %2")
                                .arg(listed(jobs.taken), listed(expected))));
        QCOMPARE(run.counts().sent, qint64(5));
        QCOMPARE(run.counts().notSent, qint64(3));
        const QStringList printed = f.printed();
        QCOMPARE(printed.filter(QStringLiteral("RSFP: Data Held: ")).size(), 3);
        QCOMPARE(printed.filter(QStringLiteral("RSFP: Data Sent: ")).size(), 5);
    }

    // A replay gives up once the receiver has taken no record for the give-up time, and says so
    // once; a frame taken starts that time again. Meanwhile the records not taken are offered
    // again after a wait that doubles from RecordJobs::FirstBackoffNs, on one link or several: no
    // offer comes before its wait is over, so that the attempts are no more than the waits that
    // fit in the give-up time allow, however fast the receiver refuses.
    void replayGivesUpAfterATimeWithoutARecordTaken_data()
    {
        QTest::addColumn<int>("links");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("takenAttempt"); // the one attempt accepted, -1 for none
        QTest::addColumn<double>("giveUpSeconds");
        QTest::addColumn<int>("restMs"); // the links' rest after an exchange, replay's period
        QTest::addColumn<QString>("stopped"); // the line that gives up
        const QString stopped = QStringLiteral("RSFP: Replay stopped: the receiver took no frame for 0.3 seconds");
        QTest::newRow("every offer refused, one link") << 1 << 1 << -1 << 0.3 << 0 << stopped;
        QTest::newRow("every offer refused, three links on two threads") << 3 << 2 << -1 << 0.3 << 0 << stopped;
        QTest::newRow("a frame taken starts the time again")
            << 1 << 1 << 1 << 1.0 << 0 << QStringLiteral("RSFP: Replay stopped: the receiver took no frame for 1 second");
        // A frame not written is followed by no rest: the wait before it goes again is the
        // doubling one, and the give-up comes at its time, not after a period.
        QTest::newRow("every offer refused, a rest of a minute") << 1 << 1 << -1 << 0.3 << 60000 << stopped;
        QTest::newRow("every offer refused, a rest of a minute, three links on two threads")
            << 3 << 2 << -1 << 0.3 << 60000 << stopped;
    }

    void replayGivesUpAfterATimeWithoutARecordTaken()
    {
        QFETCH(int, links);
        QFETCH(int, threads);
        QFETCH(int, takenAttempt);
        QFETCH(double, giveUpSeconds);
        QFETCH(int, restMs);
        QFETCH(QString, stopped);
        Engine f;
        const QString path = writeRecords(f.dir, 3);
        RecordSource records(f.session->log());
        QVERIFY(records.open(path));
        RecordJobs recordJobs(records, std::nullopt, false, giveUpSeconds);
        TakenRecords jobs(recordJobs);
        f.receiver.onConnect = [takenAttempt](int, int attempt) {
            return attempt == takenAttempt ? Connection::Accept : Connection::Refuse;
        };
        RunOptions options = linksOnThreads(links, threads);
        options.restMs = restMs;
        Run run(*f.session, options, f.settings, jobs);
        QVERIFY2(f.runWithin(run, 10000), "the run did not end within 10 s");

        QVERIFY(recordJobs.gaveUp());
        const qint64 giveUpNs = qint64(giveUpSeconds * 1e9);
        // Each link offers at most once a wait: the first offers, one after each wait that fits in
        // the give-up time, and the last, at that time.
        int rounds = 2;
        for (qint64 at = RecordJobs::FirstBackoffNs, wait = RecordJobs::FirstBackoffNs; at < giveUpNs; ++rounds) {
            wait = std::min(2 * wait, RecordJobs::LongestBackoffNs);
            at += wait;
        }
        const int before = takenAttempt + 1; // the offers up to the one taken
        const int most = before + links * rounds;
        const int made = int(jobs.offeredAt.size());
        QVERIFY2(made <= most,
                 qPrintable(QStringLiteral("a record not taken is offered again after a wait that doubles from %1 ms: %2 "
                                           "offers were made within the give-up time of %3 s, not at most %4")
                                .arg(RecordJobs::FirstBackoffNs / 1000000)
                                .arg(made)
                                .arg(giveUpSeconds)
                                .arg(most)));
        QCOMPARE(int(linksOf(f.receiver.journal(), Kind::Connect).size()), made);
        const qint64 from = takenAttempt < 0 ? jobs.offeredAt.front() : jobs.offeredAt.at(size_t(takenAttempt));
        const qint64 waited = jobs.offeredAt.back() - from;
        QVERIFY2(waited >= giveUpNs,
                 qPrintable(QStringLiteral("the replay gives up only once the receiver has taken nothing for %1 s: its "
                                           "last offer came %2 s after %3")
                                .arg(giveUpSeconds)
                                .arg(double(waited) / 1e9)
                                .arg(takenAttempt < 0 ? QStringLiteral("the first") : QStringLiteral("the one taken"))));
        QCOMPARE(run.counts().sent, qint64(takenAttempt < 0 ? 0 : 1));
        QCOMPARE(run.counts().notSent, qint64(made - (takenAttempt < 0 ? 0 : 1)));
        const QStringList printed = f.printed();
        QCOMPARE(printed.count(stopped), 1);
        QCOMPARE(printed.count(QStringLiteral("SFIP: End of data file")), 0);
    }

    // RunOptions::durationSeconds: no frame starts once the time is up, a paced run waits for its
    // deadline itself, and a count that comes first ends the run without it.
    void deadline_data()
    {
        QTest::addColumn<double>("rate"); // 0: as fast as the links go
        QTest::addColumn<int>("count"); // -1: none
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("reachedDeadline");
        QTest::addColumn<qint64>("mostStarted"); // -1: no bound
        QTest::newRow("a run for a time, as fast as the links go") << 0.0 << -1 << 0.3 << true << qint64(-1);
        // Planned at 0, 50, ... 250 ms: the one planned at 300 ms is at the deadline.
        QTest::newRow("a paced run for a time waits for its deadline") << 20.0 << -1 << 0.3 << true << qint64(6);
        QTest::newRow("a count that comes before the deadline ends the run") << 20.0 << 3 << 30.0 << false << qint64(3);
    }

    void deadline()
    {
        QFETCH(double, rate);
        QFETCH(int, count);
        QFETCH(double, seconds);
        QFETCH(bool, reachedDeadline);
        QFETCH(qint64, mostStarted);
        Engine f;
        RunOptions options = linksOnThreads(2, 1);
        if (rate > 0)
            options.rate = rate;
        options.durationSeconds = seconds;
        options.quiet = true;
        FrameJobs jobs(TestFrames::Min(), count < 0 ? std::nullopt : std::optional<quint64>(count));
        Run run(*f.session, options, f.settings, jobs);
        QVERIFY2(f.runWithin(run, 10000), "the run did not end at its deadline or with its count within 10 s");

        QCOMPARE(run.reachedDeadline(), reachedDeadline);
        if (reachedDeadline)
            QVERIFY2(run.elapsedSeconds() >= seconds,
                     qPrintable(QStringLiteral("a run for %1 s takes that time: it ended after %2 s")
                                    .arg(seconds)
                                    .arg(run.elapsedSeconds())));
        if (mostStarted >= 0)
            QVERIFY2(
                run.framesStarted() <= mostStarted,
                qPrintable(QStringLiteral("no frame starts at the deadline or after it: %1 started, at most %2 planned before it")
                               .arg(run.framesStarted())
                               .arg(mostStarted)));
        if (!reachedDeadline)
            QCOMPARE(run.framesStarted(), mostStarted);
        QVERIFY(run.framesStarted() > 0);
        // Every exchange under way at the deadline goes to its end, but for a connection still
        // being made, which is let go.
        QCOMPARE(run.counts().answered + run.counts().abandonedAtDeadline, run.framesStarted());
    }

    // At the deadline a link still connecting lets its frame go, counted apart and not as a
    // failure, rather than wait out its connect time-out; the exchanges before it are as they were.
    void connectingAtTheDeadlineIsAbandoned_data()
    {
        QTest::addColumn<int>("links");
        QTest::addColumn<int>("threads");
        QTest::newRow("one link") << 1 << 1;
        QTest::newRow("three links on two threads") << 3 << 2;
    }

    void connectingAtTheDeadlineIsAbandoned()
    {
        QFETCH(int, links);
        QFETCH(int, threads);
        Engine f;
        f.settings.connectTimeoutMs = 60000;
        f.receiver.onConnect = [](int, int attempt) { return attempt < 2 ? Connection::Accept : Connection::Silence; };
        RunOptions options = linksOnThreads(links, threads);
        options.durationSeconds = 0.3;
        FrameJobs jobs(TestFrames::Min(), std::nullopt);
        Run run(*f.session, options, f.settings, jobs);
        QVERIFY2(f.runWithin(run, 10000),
                 "the run did not end within 10 s: the connections in progress at its deadline waited for their time-out");

        QVERIFY(run.reachedDeadline());
        QCOMPARE(run.counts().answered, qint64(2));
        QCOMPARE(run.counts().abandonedAtDeadline, qint64(links));
        QCOMPARE(run.counts().failures, qint64(0));
        QCOMPARE(run.counts().exchanges, qint64(2));
        QCOMPARE(f.printed().count(QStringLiteral("Event: The run's time is up: the connection in progress is let go")), links);
    }

    // Links stuck connecting until the deadline start no frames: the rate held is over the run's
    // whole time, not over the few starts before they stuck.
    void linksStuckUntilTheDeadlineDoNotHoldTheRate()
    {
        Engine f;
        f.settings.connectTimeoutMs = 60000;
        f.receiver.onConnect = [](int, int) { return Connection::Silence; };
        RunOptions options = linksOnThreads(4, 2);
        options.rate = 20;
        options.durationSeconds = 0.6;
        FrameJobs jobs(TestFrames::Min(), std::nullopt);
        Run run(*f.session, options, f.settings, jobs);
        QVERIFY2(f.runWithin(run, 10000), "the run did not end within 10 s");
        QCOMPARE(run.framesStarted(), qint64(4));
        QCOMPARE(run.counts().abandonedAtDeadline, qint64(4));
        QVERIFY2(run.rateHeld() && *run.rateHeld() < 10,
                 qPrintable(QStringLiteral("4 frames in 0.6 s held %1/s").arg(run.rateHeld().value_or(-1))));
    }

    // A reply gathered under the link settings' ReplyEnd, from a receiver that answers in pieces:
    // where it ends, what is said when it cannot be whole, and what the exchange comes to.
    void replyEnds_data()
    {
        QTest::addColumn<QString>("until");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("idleMs");
        QTest::addColumn<int>("replyTimeoutMs");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("reply"); // the exchange's, null for none
        QTest::addColumn<QStringList>("after"); // the lines after "Event: Connected", the round trip as T
        const QString answered = Exchange::verdictText(Exchange::Verdict::Answered);
        const QString notAnswered = Exchange::verdictText(Exchange::Verdict::NotAnswered);
        const QString received = QStringLiteral("Event: <127.0.0.1> Data Pkt Rxd");
        const QStringList threePieces{"A", "C", "K"};
        const auto replyLines = [&received](const QString &reply) {
            return QStringList{received, QStringLiteral("Reply: %1 (round trip T ms)").arg(reply)};
        };
        QTest::newRow("no rule: the first read")
            << QString() << 0 << 0 << 10000 << threePieces << Answer::Reply << answered << "A" << replyLines("A");
        QTest::newRow("a text, begun in one piece and ended in the next")
            << "CK" << 0 << 0 << 10000 << threePieces << Answer::Reply << answered << "ACK" << replyLines("ACK");
        QTest::newRow("bytes: what follows in the same read is not the reply's")
            << QString() << 2 << 0 << 10000 << QStringList{"A", "CK"} << Answer::Reply << answered << "AC" << replyLines("AC");
        QTest::newRow("a time without a byte")
            << QString() << 0 << 300 << 10000 << threePieces << Answer::Reply << answered << "ACK" << replyLines("ACK");
        QTest::newRow("a text and bytes: the first that holds")
            << "K" << 2 << 0 << 10000 << QStringList{"ACK"} << Answer::Reply << answered << "AC" << replyLines("AC");
        QTest::newRow("a text, over a connection back")
            << "K" << 0 << 0 << 10000 << threePieces << Answer::CloseAndConnectBack << answered << "ACK"
            << QStringList{"Event: Port Closed", "Event: Connect request id = 1 from <127.0.0.1>"} + replyLines("ACK");
        QTest::newRow("a close before the text")
            << "K" << 0 << 0 << 300 << QStringList{"A", "C"} << Answer::ReplyThenClose << notAnswered << QString()
            << QStringList{"Event: Reply incomplete: the receiver closed after 2 bytes: AC"};
        QTest::newRow("a close before the bytes")
            << QString() << 5 << 0 << 300 << QStringList{"A\r\n"} << Answer::ReplyThenClose << notAnswered << QString()
            << QStringList{"Event: Reply incomplete: the receiver closed after 3 bytes: A\\r\\n"};
        QTest::newRow("a close ends a reply under the time without a byte")
            << "K" << 0 << 10000 << 10000 << QStringList{"A", "C"} << Answer::ReplyThenClose << answered << "AC"
            << replyLines("AC");
        QTest::newRow("the reply time-out before the text")
            << "K" << 0 << 0 << 300 << QStringList{"A", "C"} << Answer::Reply << notAnswered << QString()
            << QStringList{"Event: Reply incomplete: not whole within 0.3 seconds, connection closed after 2 bytes: AC"};
        const QString most(TcpSocketControl::MaxDataBytes, u'x');
        QTest::newRow("cut at the link's bound")
            << "\n"
            << 0 << 0 << 10000 << QStringList{most.left(600000), most.left(600000)} << Answer::Reply << answered << most
            << QStringList{received, QStringLiteral("Event: Reply cut at 1048576 bytes: the rest was not read"),
                           QStringLiteral("Reply: %1 (round trip T ms)").arg(most)};
    }

    void replyEnds()
    {
        QFETCH(QString, until);
        QFETCH(int, bytes);
        QFETCH(int, idleMs);
        QFETCH(int, replyTimeoutMs);
        QFETCH(QStringList, pieces);
        QFETCH(Answer, answer);
        QFETCH(QString, verdict);
        QFETCH(QString, reply);
        QFETCH(QStringList, after);
        Engine f;
        f.settings.replyEnd.until = until;
        f.settings.replyEnd.bytes = bytes;
        f.settings.replyEnd.idleMs = idleMs;
        f.settings.replyTimeoutMs = replyTimeoutMs;
        f.receiver.replyPieces = pieces;
        f.receiver.onFrame = [answer](int, int) { return answer; };
        RunOptions options = linksOnThreads(1, 1);
        options.record = true;
        FrameJobs jobs(TestFrames::Min(), 1);
        Run run(*f.session, options, f.settings, jobs);
        std::vector<Exchange> exchanges;
        connect(&run, &Run::exchangeRecorded, this, [&exchanges](const Exchange &exchange) { exchanges.push_back(exchange); });
        QVERIFY2(f.runWithin(run, 20000), "the run did not end within 20 s");

        QStringList printed = f.printed();
        static const QRegularExpression roundTrip(QStringLiteral("\\(round trip [0-9.]+ ms\\)$"));
        for (QString &line : printed)
            line.replace(roundTrip, QStringLiteral("(round trip T ms)"));
        const qsizetype connected = printed.indexOf(QStringLiteral("Event: Connected"));
        QVERIFY2(connected >= 0, qPrintable(printed.join(u'\n')));
        // The listen for a connection back is on the port the link connected from, which another
        // connection on a busy machine may share: then no connection back can come, as it says.
        if (answer == Answer::CloseAndConnectBack && !printed.filter(QStringLiteral("Event: Listen failed on port ")).isEmpty())
            QSKIP("another connection on this machine holds the port the link connected from");
        QCOMPARE(printed.mid(connected + 1), after);
        QCOMPARE(exchanges.size(), size_t(1));
        QCOMPARE(Exchange::verdictText(exchanges.front().verdict), verdict);
        QCOMPARE(exchanges.front().reply.value_or(QString()), reply);
        QCOMPARE(exchanges.front().reply.has_value(), !reply.isNull());
        QCOMPARE(run.counts().answered, qint64(verdict == Exchange::verdictText(Exchange::Verdict::Answered) ? 1 : 0));
    }

    // A stop signal (SIGINT, as HeadlessSession catches it) while every link awaits its reply:
    // each exchange in progress is closed, no new job is taken, and run() returns. Last of the
    // tests: the first stop signal is remembered by the process.
    void stopSignalClosesTheRun_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("three threads") << 3;
    }

    void stopSignalClosesTheRun()
    {
        QFETCH(int, threads);
        constexpr int Links = 4;
        Engine f;
        f.settings.replyTimeoutMs = 60000;
        QObject mainThread;
        size_t stoppedAt = 0;
        f.receiver.onFrame = [&](int, int frame) {
            if (frame == Links - 1) {
                // The signal comes to the main thread, as the links' threads take none.
                QMetaObject::invokeMethod(
                    &mainThread,
                    [&] {
                        stoppedAt = f.receiver.journal().size();
                        std::raise(SIGINT);
                    },
                    Qt::QueuedConnection);
            }
            return Answer::Silence;
        };
        RunOptions options = linksOnThreads(Links, threads);
        options.record = true;
        FrameJobs jobs(TestFrames::Min(), std::nullopt);
        Run run(*f.session, options, f.settings, jobs);
        const bool ended = f.runWithin(run, 10000);

        const std::vector<Event> journal = f.receiver.journal();
        QVERIFY2(stoppedAt > 0, "the stop signal was never sent: the links did not all write their frames");
        const std::vector<int> connectsAfter = linksOf(journal, Kind::Connect, stoppedAt);
        QVERIFY2(
            connectsAfter.empty(),
            qPrintable(QStringLiteral("a stopped run takes no new job: links %1 asked for a connection after the stop signal")
                           .arg(listed(connectsAfter))));
        const std::vector<int> closedAfter = linksOf(journal, Kind::Close, stoppedAt);
        QVERIFY2(distinct(closedAfter) == Links,
                 qPrintable(QStringLiteral("the stop closes every exchange in progress: links %1 closed, not each of the %2")
                                .arg(listed(closedAfter))
                                .arg(Links)));
        QVERIFY2(ended, "run() did not return within 10 s of its start, after the stop signal");
        QCOMPARE(f.session->stopReason(), std::optional<StopReason>(StopReason::bySignal(SIGINT)));
        QCOMPARE(run.framesStarted(), qint64(Links));
        QCOMPARE(run.counts().sent, qint64(Links));
        QCOMPARE(run.counts().notAnswered, qint64(Links));
    }
};

QTEST_GUILESS_MAIN(tst_Run)
#include "tst_run.moc"
