// The check command run as a process.
#include "support/DataFiles.h"
#include "support/Processes.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <unistd.h>

using namespace Programs;

class tst_CheckCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dataFileReadErrorExitsWithTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("summary");
        QTest::newRow("check") << QStringList{"check", "/proc/self/mem"}
                               << "Summary: lines 0, frames that would be sent 0, refused lines 0, records not sent 0, "
                                  "lines in no record sent 0";
    }

    void dataFileReadErrorExitsWithTwo()
    {
        // The file opens, but reading its first byte fails.
        QFETCH(QStringList, arguments);
        QFETCH(QString, summary);
        const Run result = testgen(arguments);
        QCOMPARE(result.status, 2);
        QCOMPARE(result.out, QStringList({"SFIP: Data file read error: " + qt_error_string(EIO), summary}));
    }

    // A standard output that cannot be written ends the check as it ends send and replay: a full
    // device says so and exits with 2, a pipe whose reader left exits with 141 without a word.
    void standardOutputThatCannotBeWritten_data()
    {
        QTest::addColumn<bool>("closedPipe");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("a full device") << false << 2 << "ipnd-testgen: cannot write the output: No space left on device\n";
        QTest::newRow("a closed pipe") << true << 141 << "";
    }

    void standardOutputThatCannotBeWritten()
    {
        QFETCH(bool, closedPipe);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QTemporaryDir dir;
        const QString dataFile = writeRecords(dir, 3);
        QVERIFY(!dataFile.isEmpty());
        QProcess process;
        if (closedPipe) {
            process.setChildProcessModifier([] {
                int ends[2];
                if (::pipe(ends) == 0) {
                    ::close(ends[0]);
                    ::dup2(ends[1], STDOUT_FILENO);
                }
            });
        } else {
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
        }
        process.start(QStringLiteral(IPND_TESTGEN), {"check", dataFile});
        QVERIFY2(process.waitForFinished(10000), "the check went on");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), error);
        QCOMPARE(process.exitCode(), status);
    }
};

QTEST_GUILESS_MAIN(tst_CheckCommand)
#include "tst_checkcommand.moc"
