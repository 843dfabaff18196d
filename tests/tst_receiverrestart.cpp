// send and replay run as processes while ipnd-receiver on 127.0.0.1 is stopped and started again
// on the same port: a replay holds what the receiver could not take and offers it again until it
// is back, each record arriving once; a timed send goes on to its deadline.
#include "support/DataFiles.h"
#include "support/Processes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Programs;

namespace {

// The outage: long enough for several offers, each after a longer wait than the one before.
constexpr int OutageMs = 1500;

// ipnd-testgen with a standard input that the test writes, and what it has printed so far.
class Testgen
{
public:
    explicit Testgen(const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_out += m_process.readAllStandardOutput(); });
        m_process.start(QStringLiteral(IPND_TESTGEN), arguments);
    }
    ~Testgen()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Testgen(const Testgen &) = delete;
    Testgen &operator=(const Testgen &) = delete;

    void write(const QByteArray &bytes) { m_process.write(bytes); }
    void closeInput() { m_process.closeWriteChannel(); }
    qsizetype count(const QByteArray &text) const { return m_out.count(text); }
    QString out() const { return QString::fromLocal8Bit(m_out); }
    // Whether it ended within the time; its exit status then.
    bool finished(int timeoutMs)
    {
        return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    int status() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }

private:
    QProcess m_process;
    QByteArray m_out;
};

QStringList listenOn(const QString &port)
{
    return {"--listen", "127.0.0.1:" + port};
}

// The receiver's verdicts on the frames it read, whatever they were.
qsizetype judged(const QStringList &verdicts)
{
    return verdicts.size() - verdicts.filter(QRegularExpression(QStringLiteral("^empty connection "))).size();
}

} // namespace

class tst_ReceiverRestart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The replay reads its records from standard input, so that the receiver stops while no
    // exchange is under way: half the records are answered, the receiver is stopped, the other half
    // come and are held while it is away, and it comes back on the same port.
    void replayRidesThroughARestart_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("one link, paced") << QStringList{"--rate", "50"};
        QTest::newRow("three links on two threads, paced") << QStringList{"--rate", "50", "--connections", "3", "--threads", "2"};
        QTest::newRow("one link, no period") << QStringList{"--period", "0"};
        QTest::newRow("three links on two threads, no period")
            << QStringList{"--period", "0", "--connections", "3", "--threads", "2"};
    }

    void replayRidesThroughARestart()
    {
        QFETCH(QStringList, options);
        constexpr int Records = 200;
        QTemporaryDir dir;
        QFile file(writeRecords(dir, Records));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeAll(QByteArray());
        QCOMPARE(lines.size(), Records);
        const QByteArray firstHalf = lines.mid(0, Records / 2).join('\n') + '\n';
        const QByteArray secondHalf = lines.mid(Records / 2).join('\n') + '\n';

        auto first = std::make_unique<ReceiverProcess>();
        const QString port = first->port();
        QVERIFY2(!port.isEmpty(), "the first receiver did not say where it listens");
        Testgen replay(QStringList{"replay", "-", "--address", "127.0.0.1", "--port", port} + options);
        replay.write(firstHalf);
        QVERIFY2(QTest::qWaitFor([&] { return replay.count("Reply: ") >= Records / 2; }, 30000),
                 qPrintable(QStringLiteral("the first half was not answered within 30 s:\n") + replay.out()));
        QCOMPARE(judged(first->verdicts()), Records / 2);

        first->process().kill();
        QVERIFY2(first->waitForExit(10000), "the first receiver did not end when killed");
        const QStringList firstVerdicts = first->verdicts();
        first.reset();
        QElapsedTimer away;
        away.start();
        replay.write(secondHalf);
        QVERIFY2(QTest::qWaitFor([&] { return replay.count("RSFP: Data Held: ") >= 2 && away.elapsed() >= OutageMs; }, 30000),
                 qPrintable(QStringLiteral("the replay held no record while the receiver was away:\n") + replay.out()));

        ReceiverProcess second({}, listenOn(port));
        if (second.port().isEmpty())
            QFAIL(qPrintable(QStringLiteral("the receiver could not listen again on port %1, which something took while it was "
                                            "away: %2")
                                 .arg(port, second.errorOutput())));
        replay.closeInput();
        QVERIFY2(replay.finished(60000), qPrintable(QStringLiteral("the replay did not end within 60 s:\n") + replay.out()));
        QTRY_COMPARE_WITH_TIMEOUT(judged(firstVerdicts) + judged(second.verdicts()), Records, 10000);
        const QString out = replay.out();
        QVERIFY2(replay.status() == 0, qPrintable(out));
        QCOMPARE(out.count(QStringLiteral("RSFP: Data Sent: ")), Records);
        QCOMPARE(firstVerdicts.size() + second.verdicts().size(), Records);
        QVERIFY2(out.contains(QStringLiteral(", frames not sent 0, ")), qPrintable(out.section(u'\n', -2)));
    }

    // A timed send has no records to hold: it goes on through the outage to its deadline, and its
    // frames reach the receiver once it is back.
    void timedSendRidesThroughARestart()
    {
        auto first = std::make_unique<ReceiverProcess>();
        const QString port = first->port();
        QVERIFY2(!port.isEmpty(), "the first receiver did not say where it listens");
        Testgen send({"send", "min", "--address", "127.0.0.1", "--port", port, "--duration", "4", "--rate", "100",
                      "--reply-timeout", "0.5", "--connect-timeout", "1", "--quiet"});
        QTRY_VERIFY2_WITH_TIMEOUT(judged(first->verdicts()) >= 3, "the first receiver took no frames", 10000);
        first->process().kill();
        QVERIFY2(first->waitForExit(10000), "the first receiver did not end when killed");
        first.reset();
        QElapsedTimer away;
        away.start();
        QVERIFY2(QTest::qWaitFor([&] { return send.count("frame not sent") >= 2 && away.elapsed() >= OutageMs; }, 10000),
                 qPrintable(QStringLiteral("the send failed no frame while the receiver was away:\n") + send.out()));
        ReceiverProcess second({}, listenOn(port));
        if (second.port().isEmpty())
            QFAIL(
                qPrintable(QStringLiteral("the receiver could not listen again on port %1: %2").arg(port, second.errorOutput())));
        QVERIFY2(send.finished(30000), qPrintable(QStringLiteral("the send did not end within 30 s:\n") + send.out()));
        QTRY_VERIFY2_WITH_TIMEOUT(judged(second.verdicts()) > 0,
                                  qPrintable(QStringLiteral("no frame reached the receiver once it was back:\n") + send.out()),
                                  10000);
        QVERIFY2(send.out().contains(QStringLiteral("run ended: duration")), qPrintable(send.out().section(u'\n', -2)));
    }
};

QTEST_GUILESS_MAIN(tst_ReceiverRestart)
#include "tst_receiverrestart.moc"
