// Many exchanges in a row: every frame answered, no file descriptors left behind, memory steady.
#include "cli/CommandLine.h"
#include "cli/HeadlessSession.h"
#include "cli/LoadRun.h"
#include "link/QtTcpSocketControl.h"
#include "link/TcpLink.h"
#include "replay/DataFile.h"
#include "support/ScriptedDialog.h"
#include "support/SendAndWait.h"
#include "support/TestReceiver.h"
#include "testframes/TestFrames.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.captured(1).toLongLong();
}

constexpr bool memoryIsMeaningful()
{
#if defined(__SANITIZE_ADDRESS__)
    return false; // freed memory sits in AddressSanitizer's quarantine
#else
    return true;
#endif
}

void compareAfterWarmUp(int fdsWarm, int fdsEnd, qint64 rssWarm, qint64 rssEnd)
{
    qInfo("descriptors %d -> %d, resident %lld KiB -> %lld KiB", fdsWarm, fdsEnd, rssWarm, rssEnd);
    QVERIFY(fdsEnd <= fdsWarm + 1);
    if (memoryIsMeaningful())
        QVERIFY2(rssEnd - rssWarm < 4096, qPrintable(QStringLiteral("grew by %1 KiB").arg(rssEnd - rssWarm)));
}

// ipnd-receiver on 127.0.0.1, on a port of its own choosing; the port, or empty.
QString startReceiver(QProcess &receiverProcess)
{
    receiverProcess.setStandardOutputFile(QProcess::nullDevice());
    receiverProcess.start(QStringLiteral(IPND_RECEIVER), {"--listen", "127.0.0.1:0"});
    QByteArray announced;
    if (!QTest::qWaitFor([&] { return announced.append(receiverProcess.readAllStandardError()).contains("listening on"); },
                         10000))
        return {};
    return QRegularExpression(QStringLiteral("127.0.0.1:(\\d+)")).match(QString::fromLatin1(announced)).captured(1);
}

} // namespace

class tst_Soak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fiveThousandExchangesWithTheReferenceReceiver()
    {
        QProcess receiverProcess;
        const QString port = startReceiver(receiverProcess);
        QVERIFY2(!port.isEmpty(), "the receiver did not start");

        CommandLine commandLine;
        commandLine.address = QStringLiteral("127.0.0.1");
        commandLine.port = port;
        std::FILE *sink = std::fopen("/dev/null", "w");
        {
            HeadlessSession session(commandLine, fileno(sink));
            int fdsWarm = 0;
            qint64 rssWarm = 0;
            for (int i = 1; i <= 5000; ++i) {
                QSignalSpy finished(&session.link(), &TcpLink::exchangeFinished);
                QCOMPARE(sendAndWait(session.link(), TestFrames::Max()), TcpLink::SendResult::Written);
                QVERIFY2(!finished.isEmpty() || finished.wait(10000), "no answer to the exchange");
                QCOMPARE(finished.first().at(1).toBool(), true);
                if (i == 500) {
                    fdsWarm = openDescriptors();
                    rssWarm = residentKiB();
                }
            }
            QCOMPARE(session.link().Processed(), 5000);
            QCOMPARE(session.answered(), 5000);
            compareAfterWarmUp(fdsWarm, openDescriptors(), rssWarm, residentKiB());
        }
        std::fclose(sink);
        receiverProcess.kill();
        receiverProcess.waitForFinished();
    }

    // The way send runs: links on worker threads taking their own frames, run after run.
    void fiveThousandExchangesOfRunsOverTwoConnections()
    {
        QProcess receiverProcess;
        const QString port = startReceiver(receiverProcess);
        QVERIFY2(!port.isEmpty(), "the receiver did not start");
        CommandLine commandLine;
        commandLine.address = QStringLiteral("127.0.0.1");
        commandLine.port = port;
        commandLine.connections = 2;
        commandLine.threads = 2;
        std::FILE *sink = std::fopen("/dev/null", "w");
        {
            HeadlessSession session(commandLine, fileno(sink));
            const QString frame = TestFrames::Max();
            const auto runOf = [&](quint64 frames) {
                quint64 taken = 0;
                LoadRun load(session, commandLine, [&]() -> std::optional<LoadJobs::Job> {
                    if (taken == frames)
                        return std::nullopt;
                    LoadJobs::Job job;
                    job.number = taken++;
                    job.frame = frame;
                    return job;
                });
                load.run();
                return load.answered();
            };
            QCOMPARE(runOf(500), 500);
            const int fdsWarm = openDescriptors();
            const qint64 rssWarm = residentKiB();
            for (int run = 0; run < 9; ++run)
                QCOMPARE(runOf(500), 500);
            compareAfterWarmUp(fdsWarm, openDescriptors(), rssWarm, residentKiB());
        }
        std::fclose(sink);
        receiverProcess.kill();
        receiverProcess.waitForFinished();
    }

    void thousandReplayCyclesWithScriptedTicks()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("soak.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1000; ++i) {
            const QByteArray record = "3|" + QByteArray::number(10 + i % 90) + "|soak record " + QByteArray::number(i);
            file.write("0170201" + record.left(6) + "\r\n" + "0170202" + record.mid(6) + "\r\n");
        }
        file.close();

        TestReceiver receiver;
        SystemClock clock;
        EventLog log(clock);
        HeadlessFront front;
        front.setText(Control::txbAddress, QStringLiteral("127.0.0.1"));
        front.setText(Control::txbPort, receiver.portText());
        QtTcpSocketControl socket;
        TcpLink link(socket, front, log, clock);
        ScriptedDialog dialog;
        dialog.answers.append(file.fileName());
        DataFile replay(front, log, link, dialog);
        replay.RunControl_Click();

        int fdsWarm = 0;
        qint64 rssWarm = 0;
        for (int cycle = 1; cycle <= 1000; ++cycle) {
            for (int tick = 0; tick < 7; ++tick)
                replay.Timer1_Timer();
            QTRY_COMPARE(link.Processed(), cycle);
            if (cycle == 100) {
                fdsWarm = openDescriptors();
                rssWarm = residentKiB();
            }
        }
        QCOMPARE(receiver.connectionCount(), 1000);
        QCOMPARE(receiver.received().at(999),
                 QByteArray("0190020"
                            "3|19|soak record 999"));
        QCOMPARE(replay.counts().framesWritten, 1000);
        QCOMPARE(front.text(Control::PktNum), QStringLiteral("9000"));
        compareAfterWarmUp(fdsWarm, openDescriptors(), rssWarm, residentKiB());
    }
};

QTEST_GUILESS_MAIN(tst_Soak)
#include "tst_soak.moc"
