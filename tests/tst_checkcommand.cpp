// The check command run as a process.
#include "support/Processes.h"

#include <QTest>

#include <cerrno>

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
};

QTEST_GUILESS_MAIN(tst_CheckCommand)
#include "tst_checkcommand.moc"
