// SIGINT, SIGTERM and SIGHUP sent to a send or a replay run as a process, against receivers on
// 127.0.0.1: the run ends with its summary, its report and the status of the signal.
#include "core/StopSignals.h"
#include "support/Processes.h"
#include "support/TestReceiver.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cerrno>
#include <csignal>

using namespace Programs;

class tst_StopSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopSignalEndsTheRunWithTheSummary_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("command");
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
        process.setWorkingDirectory(dir.path());
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(IPND_TESTGEN),
                      command + QStringList{"--address", "127.0.0.1", "--port", receiver.portText(), "--junit", "report.xml"});
        QVERIFY(receiver.waitForFrames(1, 10000));
        QByteArray output;
        if (replay) // stopped in the pause after the first cycle
            QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput()).contains("Reply: ACK"), 10000);
        ::kill(pid_t(process.processId()), signal);
        QVERIFY2(finished.wait(30000), "the run went on");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        output += process.readAllStandardOutput();
        const QStringList out = QString::fromLocal8Bit(output).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(out.last().startsWith(replay ? QStringLiteral("Summary: frames sent 1, replies 1, frames not sent 0")
                                              : QStringLiteral("Summary: frames sent 1, replies 0, frames not sent 0, "
                                                               "refused lines 0, frames not answered 1"))
                     && out.last().endsWith(QStringLiteral(", run ended: stopped")),
                 qPrintable(out.last()));
        QCOMPARE(receiver.connectionCount(), 1);
        QTRY_VERIFY(receiver.openConnections().isEmpty());

        // The report is written all the same, with the one frame offered.
        QFile report(dir.filePath(QStringLiteral("report.xml")));
        QVERIFY(report.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&report);
        QStringList cases;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() != QLatin1String("testsuites")
                && xml.name() != QLatin1String("testsuite"))
                cases.append(xml.name().toString() + u' ' + xml.attributes().value(QLatin1String("name")).toString()
                             + xml.attributes().value(QLatin1String("message")).toString());
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(cases,
                 replay ? QStringList({"testcase record 1 (line 1)"})
                        : QStringList({"testcase min 1", "failure frame not answered"}));
    }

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
        QCOMPARE(out.last(),
                 QStringLiteral("Summary: frames sent 2, replies 0, frames not sent 0, refused lines 0, "
                                "frames not answered 2, run ended: stopped"));
        QCOMPARE(receiver.connectionCount(), 2);
        QTRY_VERIFY(receiver.openConnections().isEmpty());
    }

    // Last: it leaves the process's signal pipe full.
    void handlerLeavesErrnoAsItWas()
    {
        StopSignals stopSignals({SIGUSR1});
        QVERIFY(stopSignals.isCatching());
        // Signals that nothing reads fill the pipe, and the handler's write then fails.
        for (int i = 0; i < 1 << 18; ++i)
            ::raise(SIGUSR1);
        errno = EDOM;
        ::raise(SIGUSR1);
        QCOMPARE(errno, EDOM);
    }
};

QTEST_GUILESS_MAIN(tst_StopSignals)
#include "tst_stopsignals.moc"
