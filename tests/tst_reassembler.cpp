// The reassembler fed line sequences; each row gives every line's result, every message logged
// and the record assembled.
#include "core/EventLog.h"
#include "replay/SequenceReassembler.h"
#include "support/FixedClock.h"
#include "support/LogMessages.h"

#include <QTest>

namespace {

struct Run
{
    QString results; // T or F per line
    QStringList messages;
    bool complete = false;
    QString record;
};

Run feed(const QStringList &lines)
{
    FixedClock clock;
    EventLog log(clock);
    QStringList messages;
    recordLogMessages(log, messages);
    SequenceReassembler reassembler(log);
    Run run;
    for (const QString &line : lines)
        run.results += reassembler.takeLine(line) ? u'T' : u'F';
    run.messages = messages;
    run.complete = reassembler.SequenceComplete();
    run.record = reassembler.SequenceMessage();
    return run;
}

const QString Part = QStringLiteral("SFIP: Part packet:[%1]");
const QString Complete = QStringLiteral("SFIP: Packet sequence complete");
const QString Duplicate = QStringLiteral("SFIP: Found duplicate sequence pkt");
const QString DumpDuplicate = QStringLiteral("SFIP: Dumping duplicate sequence pkt");
const QString NewStart = QStringLiteral("SFIP: Found new start sequence pkt");
const QString OutOfSequence = QStringLiteral("SFIP: Dumping pkt out of sequence");
const QString OtherTerminal = QStringLiteral("SFIP: Found different terminal id in sequence pkt");
const QString NonNumeric = QStringLiteral("SFIP: Unable to send packet header: Non Numeric");

} // namespace

class tst_Reassembler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QLocale::setDefault(QLocale::c()); }

    void sequences_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("results");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("record");

        QTest::newRow("two parts from terminal 17")
            << QStringList{"01702013|42|al", "0170202pha|beta|gamma"} << "TT"
            << QStringList{Part.arg(1), Complete} << true << "3|42|alpha|beta|gamma";
        QTest::newRow("one part completes at once")
            << QStringList{"0010101hello"} << "T" << QStringList{Complete} << true << "hello";
        QTest::newRow("header alone is an empty part")
            << QStringList{"0010101"} << "T" << QStringList{Complete} << true << "";
        QTest::newRow("terminal 999 reads as 000")
            << QStringList{"9990201a", "0000202b"} << "TT" << QStringList{Part.arg(1), Complete} << true << "ab";
        QTest::newRow("part text kept as it is")
            << QStringList{"0010201 a|", "0010202|b "} << "TT" << QStringList{Part.arg(1), Complete} << true << " a||b ";
        QTest::newRow("part total 0 never completes")
            << QStringList{"0010001a"} << "T" << QStringList{Part.arg(1)} << false << "";
        QTest::newRow("part total 99 reads as 0")
            << QStringList{"0019901a"} << "T" << QStringList{Part.arg(1)} << false << "";
        QTest::newRow("part total above 10 never completes")
            << QStringList{"0011201a", "0011202b"} << "TT" << QStringList{Part.arg(1), Part.arg(2)} << false << "";
        QTest::newRow("part slot 0: recorded, then a repeat")
            << QStringList{"0010199x", "0010100y"} << "FF"
            << QStringList{OutOfSequence, Duplicate, DumpDuplicate} << false << "";
        QTest::newRow("wrong order lost, next record collected")
            << QStringList{"0010202b", "0010201a", "0020201c", "0020202d"} << "FFTT"
            << QStringList{OutOfSequence, OutOfSequence, Duplicate, NewStart, Part.arg(1), Complete} << true << "cd";
        QTest::newRow("repeated part 2 pushes the rest out")
            << QStringList{"0010301a", "0010302b", "0010302b", "0010303c"} << "TTFF"
            << QStringList{Part.arg(1), Part.arg(2), Duplicate, DumpDuplicate, OutOfSequence} << false << "";
        QTest::newRow("part 1 again starts the record afresh")
            << QStringList{"0010301a", "0010302b", "0010301A", "0010302B", "0010303C"} << "TTTTT"
            << QStringList{Part.arg(1), Part.arg(2), Duplicate, NewStart, Part.arg(1), Part.arg(2), Complete}
            << true << "ABC";
        QTest::newRow("parts from other terminals")
            << QStringList{"0010301a", "0020302b", "0030303c"} << "TTF"
            << QStringList{Part.arg(1), Part.arg(2), OtherTerminal, OtherTerminal} << false << "";
        QTest::newRow("bad header in the middle loses both records")
            << QStringList{"0010401a", "0010402b", "bad line", "0010403c", "0010404d", "0020201e", "0020202f", "0030101g"}
            << "TTFFFFFT"
            << QStringList{Part.arg(1), Part.arg(2), NonNumeric, OutOfSequence, OutOfSequence, OutOfSequence,
                           OutOfSequence, Duplicate, NewStart, Complete}
            << true << "g";
        QTest::newRow("only the completing line's total counts")
            << QStringList{"0010301a", "0010202b"} << "TT" << QStringList{Part.arg(1), Complete} << true << "ab";
        QTest::newRow("stray part counted, missing slot 2 is another terminal")
            << QStringList{"0010301a", "0010305x", "0010303c"} << "TFF"
            << QStringList{Part.arg(1), OutOfSequence, OtherTerminal} << false << "";
        QTest::newRow("terminal 0: missing part 2 refused, the next record collected")
            << QStringList{"0000301a", "0000305x", "0000303c", "0000101next"} << "TFFT"
            << QStringList{Part.arg(1), OutOfSequence, "SFIP: Dumping incomplete sequence pkt: part 2 of 3 missing", Complete}
            << true << "next";
        QTest::newRow("terminal 999: two parts missing")
            << QStringList{"9990401a", "9990409x", "9990408y", "9990404d"} << "TFFF"
            << QStringList{Part.arg(1), OutOfSequence, OutOfSequence,
                           "SFIP: Dumping incomplete sequence pkt: parts 2, 3 of 4 missing"}
            << false << "";
        QTest::newRow("missing part 1 refused, complete stays set")
            << QStringList{"0000101z", "0000305x", "0000202y"} << "TFF"
            << QStringList{Complete, OutOfSequence, "SFIP: Dumping incomplete sequence pkt: part 1 of 2 missing"} << true
            << "z";
        QTest::newRow("complete stays set through refused lines")
            << QStringList{"0010101a", "junk", "", "0010202x"} << "TFFF"
            << QStringList{Complete, NonNumeric, NonNumeric, OutOfSequence} << true << "a";
        QTest::newRow("part in sequence clears complete")
            << QStringList{"0010101a", "0010201b"} << "TT" << QStringList{Complete, Part.arg(1)} << false << "a";
        QTest::newRow("part number 11 is refused and resets")
            << QStringList{"0010201a", "0010211x", "0010202b"} << "TFF"
            << QStringList{Part.arg(1), "SFIP: Unable to send packet: part number 11 is above 10", OutOfSequence}
            << false << "";
        QTest::newRow("part number 98 is refused")
            << QStringList{"0010198x"} << "F" << QStringList{"SFIP: Unable to send packet: part number 98 is above 10"}
            << false << "";
        QTest::newRow("ten parts")
            << QStringList{"0011001a", "0011002b", "0011003c", "0011004d", "0011005e",
                           "0011006f", "0011007g", "0011008h", "0011009i", "0011010j"}
            << "TTTTTTTTTT"
            << QStringList{Part.arg(1), Part.arg(2), Part.arg(3), Part.arg(4), Part.arg(5),
                           Part.arg(6), Part.arg(7), Part.arg(8), Part.arg(9), Complete}
            << true << "abcdefghij";
    }

    void sequences()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, results);
        QFETCH(QStringList, messages);
        QFETCH(bool, complete);
        QFETCH(QString, record);
        const Run run = feed(lines);
        QCOMPARE(run.results, results);
        QCOMPARE(run.messages, messages);
        QCOMPARE(run.complete, complete);
        QCOMPARE(run.record, record);
    }

    void headersThatAreNotSevenDigits_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << "";
        QTest::newRow("short digits") << "001010";
        QTest::newRow("leading blank") << " 0010101abc";
        QTest::newRow("trailing blank") << "001010 1abc";
        QTest::newRow("sign") << "+010101abc";
        QTest::newRow("decimal point") << "0.10101abc";
        QTest::newRow("exponent") << "1e10101abc";
        QTest::newRow("separator") << "001|101abc";
        QTest::newRow("words") << "Header line";
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("00101\u0661\u0661abc");
    }

    void headersThatAreNotSevenDigits()
    {
        QFETCH(QString, line);
        const Run run = feed({"0010201a", line, "0010202b"});
        QCOMPARE(run.results, QStringLiteral("TFF"));
        QCOMPARE(run.messages, QStringList({Part.arg(1), NonNumeric, OutOfSequence}));
    }

    void longRunsDoNotOverflowTheCounts()
    {
        FixedClock clock;
        EventLog log(clock);
        SequenceReassembler reassembler(log);
        for (int i = 0; i < 40000; ++i)
            reassembler.takeLine(QStringLiteral("0010302x"));
        QCOMPARE(reassembler.ExpectedPart(), 40000);
        QVERIFY(!reassembler.takeLine(QStringLiteral("0010303y")));
        QCOMPARE(reassembler.ExpectedPart(), 40001);
        QCOMPARE(reassembler.PartCount(), 2);
        // Part 1 is out of sequence too; a second part 1 is a new start that brings it back.
        QVERIFY(!reassembler.takeLine(QStringLiteral("0010101z")));
        QVERIFY(reassembler.takeLine(QStringLiteral("0010101z")));
        QCOMPARE(reassembler.SequenceMessage(), QStringLiteral("z"));
    }
};

QTEST_APPLESS_MAIN(tst_Reassembler)
#include "tst_reassembler.moc"
