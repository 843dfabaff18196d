// Many exchanges in a row: every frame answered, no file descriptors left behind, memory steady.
#include "core/EventLog.h"
#include "link/QtTcpSocketControl.h"
#include "link/TcpLink.h"
#include "link/TcpLinkSender.h"
#include "replay/DataFile.h"
#include "run/FrameJobs.h"
#include "run/HeadlessSession.h"
#include "run/LinkSettings.h"
#include "run/Run.h"
#include "support/Processes.h"
#include "support/RecordingFront.h"
#include "support/ScriptedDialog.h"
#include "support/TestReceiver.h"
#include "testframes/TestFrames.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The listing opens the folder itself, which takes a descriptor of its own, but each call pays
// that alike, so the difference between two calls stays true. QDir::System makes Qt list links
// whose target is no real path, as those of sockets and pipes are; without it a leaked socket
// would not be counted.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Takes the number after VmRSS, the part of this process that is in RAM now; a text without that
// line gives 0.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.captured(1).toLongLong();
}

bool memoryIsMeaningful()
{
#if defined(__SANITIZE_ADDRESS__)
    return false; // freed memory sits in AddressSanitizer's quarantine
#else
    // Under valgrind, freed memory sits in memcheck's queue of freed blocks (20 MB) before it is
    // used again; valgrind preloads its own libraries into the program it runs.
    return !qEnvironmentVariable("LD_PRELOAD").contains(QStringLiteral("vgpreload"));
#endif
}

// One descriptor more than after the warm-up is let through. The memory limit leaves room for
// noise but not for a steady leak: over 4500 exchanges, 1 KiB lost each time is 4500 KiB and
// fails. A failing check leaves only this helper, not the test that called it, so both tests make
// it their last check.
void compareAfterWarmUp(int fdsWarm, int fdsEnd, qint64 rssWarm, qint64 rssEnd)
{
    qInfo("descriptors %d -> %d, resident %lld KiB -> %lld KiB", fdsWarm, fdsEnd, rssWarm, rssEnd);
    QVERIFY(fdsEnd <= fdsWarm + 1);
    if (memoryIsMeaningful())
        QVERIFY2(rssEnd - rssWarm < 4096, qPrintable(QStringLiteral("grew by %1 KiB").arg(rssEnd - rssWarm)));
}

} // namespace

class tst_Soak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fiveThousandExchangesOfRuns_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("threads");
        QTest::newRow("one connection") << 1 << 1;
        QTest::newRow("two connections on two threads") << 2 << 2;
    }

    // The way send and replay run, run after run: on the application's thread with one
    // connection, or links on worker threads taking their own frames.
    void fiveThousandExchangesOfRuns()
    {
        QFETCH(int, connections);
        QFETCH(int, threads);
        // Its verdicts go nowhere, so that they do not pile up in this process's memory.
        Programs::ReceiverProcess receiver({}, {"--listen", "127.0.0.1:0"}, Programs::ReceiverProcess::Verdicts::Discarded);
        const QString port = receiver.port();
        QVERIFY2(!port.isEmpty(), "the receiver did not start");
        RunOptions options;
        options.connections = connections;
        options.threads = threads;
        LinkSettings settings;
        settings.address = QStringLiteral("127.0.0.1");
        settings.port = port;
        std::FILE *sink = std::fopen("/dev/null", "w");
        {
            HeadlessSession session(fileno(sink));
            const auto runOf = [&](quint64 frames) {
                FrameJobs jobs(TestFrames::Max(), frames);
                Run run(session, options, settings, jobs);
                run.run();
                return run.counts().answered;
            };
            QCOMPARE(runOf(500), 500);
            const int fdsWarm = openDescriptors();
            const qint64 rssWarm = residentKiB();
            for (int each = 0; each < 9; ++each)
                QCOMPARE(runOf(500), 500);
            compareAfterWarmUp(fdsWarm, openDescriptors(), rssWarm, residentKiB());
        }
        std::fclose(sink);
    }

    void thousandReplayCyclesWithScriptedTicks()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("soak.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Numbers from 10 to 99 keep the cut after six characters in the same place: i = 0 gives
        // "3|10|s" and "oak record 0", each behind its own seven-character prefix.
        for (int i = 0; i < 1000; ++i) {
            const QByteArray record = "3|" + QByteArray::number(10 + i % 90) + "|soak record " + QByteArray::number(i);
            file.write("0170201" + record.left(6) + "\r\n" + "0170202" + record.mid(6) + "\r\n");
        }
        file.close();

        TestReceiver receiver;
        SystemClock clock;
        EventLog log(clock);
        RecordingFront front;
        QtTcpSocketControl socket;
        TcpLink link(socket, log);
        TcpLinkSender sender(link, [&receiver] {
            return TcpLinkSender::Destination{QStringLiteral("127.0.0.1"), receiver.portText()};
        });
        ScriptedDialog dialog;
        dialog.answers.append(file.fileName());
        DataFile replay(front, log, sender, dialog);
        replay.RunControl_Click();

        int fdsWarm = 0;
        qint64 rssWarm = 0;
        for (int cycle = 1; cycle <= 1000; ++cycle) {
            for (int tick = 0; tick < 7; ++tick)
                replay.Timer1_Timer();
            // Runs the event loop until this cycle's exchange is counted, so that cycles do not
            // overlap.
            QTRY_COMPARE(link.Processed(), cycle);
            if (cycle == 100) {
                fdsWarm = openDescriptors();
                rssWarm = residentKiB();
            }
        }
        QCOMPARE(receiver.connectionCount(), 1000);
        // Record 999 carries 10 + 999 % 90 = 19 and is 20 characters long, hence 019 and 0020
        // ahead of the rejoined text.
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
