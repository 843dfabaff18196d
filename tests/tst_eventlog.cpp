#include "core/EventLog.h"
#include "support/FixedClock.h"

#include <QSignalSpy>
#include <QTest>

class tst_EventLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. The last test changes the
    // default locale of the whole process, and the others expect the C format.
    void init() { QLocale::setDefault(QLocale::c()); }

    void firstLineOnTopOfNinetyNineEmptyOnes()
    {
        FixedClock clock;
        EventLog log(clock);
        log.InsertLog(QStringLiteral("Event: Connected"));

        const QString line = QStringLiteral("13:05:09 Event: Connected");
        // Entry 100 is the newest and entry 1 the oldest, the reverse of the order in text.
        QCOMPARE(log.entry(100), line);
        QCOMPARE(log.entry(99), QString());
        // One filled and 99 empty entries each bring a line end: 100 of them, or 200 characters.
        QCOMPARE(log.text(), line + QString(QStringLiteral("\r\n")).repeated(100));
        QCOMPARE(log.text().size(), line.size() + 200);
    }

    void newestFirstAndOldestDroppedAfterAHundred()
    {
        FixedClock clock;
        EventLog log(clock);
        const QString time = QStringLiteral("13:05:09");
        for (int i = 1; i <= 100; ++i)
            log.InsertLog(QString::number(i));
        QCOMPARE(log.entry(1), time + QStringLiteral(" 1"));
        QVERIFY(log.text().endsWith(time + QStringLiteral(" 1\r\n")));

        // The 101st line pushes out entry 1, so the text now runs from 101 down to 2.
        log.InsertLog(QStringLiteral("101"));
        const QStringList lines = log.text().split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 101); // 100 lines and the empty rest after the last line end
        QCOMPARE(lines.first(), time + QStringLiteral(" 101"));
        QCOMPARE(lines.at(99), time + QStringLiteral(" 2"));
        // The line end belongs to the search, since 10 to 19, 100 and 101 also begin with a 1.
        QVERIFY(!log.text().contains(time + QStringLiteral(" 1\r\n")));
    }

    void messagesAreKeptAsGiven_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks kept") << QStringLiteral("  two blanks around  ");
        QTest::newRow("line breaks inside") << QStringLiteral("first\r\nsecond");
    }

    void messagesAreKeptAsGiven()
    {
        QFETCH(QString, message);
        FixedClock clock;
        EventLog log(clock);
        QSignalSpy added(&log, &EventLog::lineAdded);
        log.InsertLog(message);
        const QString line = QStringLiteral("13:05:09 ") + message;
        QCOMPARE(log.entry(100), line);
        QCOMPARE(added.count(), 1);
        // The signal carries the line with its time, not the bare message.
        QCOMPARE(added.at(0).at(0).toString(), line);
    }

    void entryWithLineBreaksDropsOutWhole()
    {
        FixedClock clock;
        EventLog log(clock);
        log.InsertLog(QStringLiteral("a\r\nb"));
        // 99 empty entries with one line end each, and two for this entry: 101.
        QCOMPARE(log.text().count(QStringLiteral("\r\n")), 101);
        // After 99 more lines the two-line entry is the oldest. The next one removes both of its
        // lines in one go, and the count of line ends falls from 101 to 100.
        for (int i = 0; i < 99; ++i)
            log.InsertLog(QStringLiteral("x"));
        QVERIFY(log.text().endsWith(QStringLiteral(" a\r\nb\r\n")));
        log.InsertLog(QStringLiteral("x"));
        QVERIFY(!log.text().contains(QStringLiteral("b\r\n")));
        QCOMPARE(log.text().count(QStringLiteral("\r\n")), 100);
    }
};

QTEST_APPLESS_MAIN(tst_EventLog)
#include "tst_eventlog.moc"
