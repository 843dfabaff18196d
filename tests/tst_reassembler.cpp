// The reassembler fed line sequences; each row gives every line's result, every message logged
// and the record assembled.
#include "core/EventLog.h"
#include "replay/SequenceReassembler.h"
#include "support/FixedClock.h"
#include "support/LogMessages.h"

#include <QTest>

namespace {

using Outcome = SequenceReassembler::LineResult::Outcome;

// Feeds lists of packet lines to a fresh SequenceReassembler and compares what it returned, logged
// and assembled with the values in each data row. feed() does the run and packs what it saw into a
// Run, so that a test compares plain values. One table follows the log and the final record,
// another the result of each single line, and a third sets unreadable headers between two good
// parts. The count test drives the reassembler directly, since it looks at counters that Run
// doesn't carry.
struct Run
{
    QString results; // T or F per line
    QString outcomes; // per line: T taken, C completed, R refused
    QStringList refusals; // of each refused line
    QList<qint64> linesInRecord; // of each completed line
    QStringList messages;
    bool complete = false;
    QString record;
};

// Reassembler and log are new for each call, so no part or count of one row reaches the next. A
// completed line gives T in results but C in outcomes. The completion flag and the record are read
// once, after the last line; a record completed earlier shows in linesInRecord and the messages.
Run feed(const QStringList &lines)
{
    FixedClock clock;
    EventLog log(clock);
    QStringList messages;
    recordLogMessages(log, messages);
    SequenceReassembler reassembler(log);
    Run run;
    for (const QString &line : lines) {
        const SequenceReassembler::LineResult result = reassembler.takeLine(line);
        run.results += result.outcome != Outcome::Refused ? u'T' : u'F';
        switch (result.outcome) {
        case Outcome::Taken: run.outcomes += u'T'; break;
        case Outcome::Completed:
            run.outcomes += u'C';
            run.linesInRecord.append(result.linesInRecord);
            break;
        case Outcome::Refused:
            run.outcomes += u'R';
            run.refusals.append(result.refusal);
            break;
        }
    }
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

        // The header is seven digits: 017 the terminal, 02 the parts in all, 01 this part's
        // number. The text after it is joined with nothing in between, so "al" and "pha" meet as
        // "alpha". The completing line logs Complete in place of its own Part message.
        QTest::newRow("two parts from terminal 17") << QStringList{"01702013|42|al", "0170202pha|beta|gamma"} << "TT"
                                                    << QStringList{Part.arg(1), Complete} << true << "3|42|alpha|beta|gamma";
        QTest::newRow("one part completes at once")
            << QStringList{"0010101hello"} << "T" << QStringList{Complete} << true << "hello";
        QTest::newRow("header alone is an empty part") << QStringList{"0010101"} << "T" << QStringList{Complete} << true << "";
        QTest::newRow("terminal 999 reads as 000")
            << QStringList{"9990201a", "0000202b"} << "TT" << QStringList{Part.arg(1), Complete} << true << "ab";
        QTest::newRow("part text kept as it is")
            << QStringList{"0010201 a|", "0010202|b "} << "TT" << QStringList{Part.arg(1), Complete} << true << " a||b ";
        QTest::newRow("part total 0 never completes")
            << QStringList{"0010001a"} << "T" << QStringList{Part.arg(1)} << false << "";
        QTest::newRow("part total 99 reads as 0") << QStringList{"0019901a"} << "T" << QStringList{Part.arg(1)} << false << "";
        QTest::newRow("part total above 10 never completes")
            << QStringList{"0011201a", "0011202b"} << "TT" << QStringList{Part.arg(1), Part.arg(2)} << false << "";
        // Part 99 reads as 0 and lands in slot 0, out of sequence because part 1 is due first. The
        // part 00 that follows finds that slot filled and is dumped as a repeat.
        QTest::newRow("part slot 0: recorded, then a repeat")
            << QStringList{"0010199x", "0010100y"} << "FF" << QStringList{OutOfSequence, Duplicate, DumpDuplicate} << false << "";
        // The first line fills slot 2 and the second slot 1, both refused, because the nth line
        // since a reset has to carry part n. The third line finds slot 1 filled, and a repeated
        // part 1 starts a new record: "c" and "d" are joined, "a" and "b" are gone.
        QTest::newRow("wrong order lost, next record collected")
            << QStringList{"0010202b", "0010201a", "0020201c", "0020202d"} << "FFTT"
            << QStringList{OutOfSequence, OutOfSequence, Duplicate, NewStart, Part.arg(1), Complete} << true << "cd";
        // The dumped repeat still uses up a place: it came as the third line, so part 4 is due
        // when part 3 arrives.
        QTest::newRow("repeated part 2 pushes the rest out")
            << QStringList{"0010301a", "0010302b", "0010302b", "0010303c"} << "TTFF"
            << QStringList{Part.arg(1), Part.arg(2), Duplicate, DumpDuplicate, OutOfSequence} << false << "";
        QTest::newRow("part 1 again starts the record afresh")
            << QStringList{"0010301a", "0010302b", "0010301A", "0010302B", "0010303C"} << "TTTTT"
            << QStringList{Part.arg(1), Part.arg(2), Duplicate, NewStart, Part.arg(1), Part.arg(2), Complete} << true << "ABC";
        // Terminals are compared when the last part comes, so part 2 from terminal 002 is first
        // taken. Terminal 003's line then finds two slots with another terminal and logs the
        // message for each.
        QTest::newRow("parts from other terminals")
            << QStringList{"0010301a", "0020302b", "0030303c"} << "TTF"
            << QStringList{Part.arg(1), Part.arg(2), OtherTerminal, OtherTerminal} << false << "";
        // The bad header empties the slots and makes part 1 due again. Parts 3 and 4 then use up
        // the first two places, so parts 1 and 2 of terminal 002 come third and fourth and are
        // refused as well. Their part 1 stays in its slot, though, so terminal 003's part 1 counts
        // as a repeat, starts afresh and completes.
        QTest::newRow("bad header in the middle loses both records")
            << QStringList{"0010401a", "0010402b", "bad line", "0010403c", "0010404d", "0020201e", "0020202f", "0030101g"}
            << "TTFFFFFT" << QStringList{Part.arg(1),   Part.arg(2),   NonNumeric, OutOfSequence, OutOfSequence,
                                         OutOfSequence, OutOfSequence, Duplicate,  NewStart,      Complete}
            << true << "g";
        QTest::newRow("only the completing line's total counts")
            << QStringList{"0010301a", "0010202b"} << "TT" << QStringList{Part.arg(1), Complete} << true << "ab";
        // Part 5 is refused but still counts as the second line, so part 3 is in sequence and
        // closes the record. The empty slot 2 reads as terminal 0, which differs from terminal
        // 001.
        QTest::newRow("stray part counted, missing slot 2 is another terminal")
            << QStringList{"0010301a", "0010305x", "0010303c"} << "TFF" << QStringList{Part.arg(1), OutOfSequence, OtherTerminal}
            << false << "";
        // With terminal 000 the empty slot 2 matches the sender, so the missing part is found by
        // its own check and named. The refusal also resets the slots and the count, as the next
        // part 1 completes at once with no duplicate logged.
        QTest::newRow("terminal 0: missing part 2 refused, the next record collected")
            << QStringList{"0000301a", "0000305x", "0000303c", "0000101next"} << "TFFT"
            << QStringList{Part.arg(1), OutOfSequence, "SFIP: Dumping incomplete sequence pkt: part 2 of 3 missing", Complete}
            << true << "next";
        QTest::newRow("terminal 999: two parts missing")
            << QStringList{"9990401a", "9990409x", "9990408y", "9990404d"} << "TFFF"
            << QStringList{Part.arg(1), OutOfSequence, OutOfSequence,
                           "SFIP: Dumping incomplete sequence pkt: parts 2, 3 of 4 missing"}
            << false << "";
        // Part 5 uses up the first place, so part 2 of 2 is in sequence with slot 1 empty. The
        // refusal leaves the earlier record "z" and its flag alone.
        QTest::newRow("missing part 1 refused, complete stays set")
            << QStringList{"0000101z", "0000305x", "0000202y"} << "TFF"
            << QStringList{Complete, OutOfSequence, "SFIP: Dumping incomplete sequence pkt: part 1 of 2 missing"} << true << "z";
        QTest::newRow("complete stays set through refused lines")
            << QStringList{"0010101a", "junk", "", "0010202x"} << "TFFF"
            << QStringList{Complete, NonNumeric, NonNumeric, OutOfSequence} << true << "a";
        // The flag drops with the first part of the next record, but the text "a" stays until
        // another record completes.
        QTest::newRow("part in sequence clears complete")
            << QStringList{"0010101a", "0010201b"} << "TT" << QStringList{Complete, Part.arg(1)} << false << "a";
        QTest::newRow("part number 11 is refused and resets")
            << QStringList{"0010201a", "0010211x", "0010202b"} << "TFF"
            << QStringList{Part.arg(1), "SFIP: Unable to send packet: part number 11 is above 10", OutOfSequence} << false << "";
        QTest::newRow("part number 98 is refused")
            << QStringList{"0010198x"} << "F" << QStringList{"SFIP: Unable to send packet: part number 98 is above 10"} << false
            << "";
        QTest::newRow("ten parts") << QStringList{"0011001a", "0011002b", "0011003c", "0011004d", "0011005e",
                                                  "0011006f", "0011007g", "0011008h", "0011009i", "0011010j"}
                                   << "TTTTTTTTTT" << QStringList{Part.arg(1), Part.arg(2), Part.arg(3), Part.arg(4), Part.arg(5),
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

    // What the result of each line says: the check and the replay act on it alone.
    void whatEachLineDid_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<QStringList>("refusals");
        QTest::addColumn<QList<qint64>>("linesInRecord");

        QTest::newRow("two parts") << QStringList{"01702013|42|al", "0170202pha|beta|gamma"} << "TC" << QStringList{}
                                   << QList<qint64>{2};
        QTest::newRow("one part") << QStringList{"0010101hello"} << "C" << QStringList{} << QList<qint64>{1};
        QTest::newRow("ten parts") << QStringList{"0011001a", "0011002b", "0011003c", "0011004d", "0011005e",
                                                  "0011006f", "0011007g", "0011008h", "0011009i", "0011010j"}
                                   << "TTTTTTTTTC" << QStringList{} << QList<qint64>{10};
        QTest::newRow("header not digits, then out of sequence") << QStringList{"0010201a", "bad line", "0010202b"} << "TRR"
                                                                 << QStringList{NonNumeric, OutOfSequence} << QList<qint64>{};
        QTest::newRow("part number above 10")
            << QStringList{"0010211x"} << "R" << QStringList{"SFIP: Unable to send packet: part number 11 is above 10"}
            << QList<qint64>{};
        // The repeat logs two messages, and the result carries the second, the one that says what
        // became of the line.
        QTest::newRow("repeated part: the dump is the refusal")
            << QStringList{"0010301a", "0010302b", "0010302b"} << "TTR" << QStringList{DumpDuplicate} << QList<qint64>{};
        QTest::newRow("two other terminals: one refusal")
            << QStringList{"0010301a", "0020302b", "0030303c"} << "TTR" << QStringList{OtherTerminal} << QList<qint64>{};
        QTest::newRow("a part missing") << QStringList{"0000301a", "0000305x", "0000303c"} << "TRR"
                                        << QStringList{OutOfSequence,
                                                       "SFIP: Dumping incomplete sequence pkt: part 2 of 3 missing"}
                                        << QList<qint64>{};
        QTest::newRow("a new start counts from its part 1")
            << QStringList{"0010301a", "0010302b", "0010301A", "0010302B", "0010303C"} << "TTTTC" << QStringList{}
            << QList<qint64>{3};
        // Parts 2 and 1 are refused but stay in their slots, so the third line finds the slots up
        // to 3 filled and completes. It is the one line that was not refused, hence 1.
        QTest::newRow("parts out of their place fill slots but are no lines of the record")
            << QStringList{"0010302b", "0010301a", "0010303c"} << "RRC" << QStringList{OutOfSequence, OutOfSequence}
            << QList<qint64>{1};
        QTest::newRow("a refused line between records") << QStringList{"0010101a", "junk", "0020201b", "0020202c"} << "CRTC"
                                                        << QStringList{NonNumeric} << QList<qint64>{1, 2};
    }

    void whatEachLineDid()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, outcomes);
        QFETCH(QStringList, refusals);
        QFETCH(QList<qint64>, linesInRecord);
        const Run run = feed(lines);
        QCOMPARE(run.outcomes, outcomes);
        QCOMPARE(run.refusals, refusals);
        QCOMPARE(run.linesInRecord, linesInRecord);
    }

    // Each line has something other than an ASCII digit, or nothing at all, within its first seven
    // characters. The sign, the point and the exponent are forms a number parser may accept, and
    // U+0661 is a digit to Unicode but not to the header.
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
        // The bad line stands between two parts that belong together. Had it been passed over
        // without a reset, part 2 would complete the record and the results would end in T.
        const Run run = feed({"0010201a", line, "0010202b"});
        QCOMPARE(run.results, QStringLiteral("TFF"));
        QCOMPARE(run.messages, QStringList({Part.arg(1), NonNumeric, OutOfSequence}));
    }

    void longRunsDoNotOverflowTheCounts()
    {
        FixedClock clock;
        EventLog log(clock);
        SequenceReassembler reassembler(log);
        // The count goes past 32767, the largest signed 16-bit value. The first line is out of
        // sequence and fills slot 2; the others are repeats of it, and each still moves the count
        // on by one.
        for (int i = 0; i < 40000; ++i)
            reassembler.takeLine(QStringLiteral("0010302x"));
        QCOMPARE(reassembler.ExpectedPart(), 40000);
        QCOMPARE(reassembler.takeLine(QStringLiteral("0010303y")).outcome, Outcome::Refused);
        QCOMPARE(reassembler.ExpectedPart(), 40001);
        QCOMPARE(reassembler.PartCount(), 2);
        // Part 1 is out of sequence too; a second part 1 is a new start that brings it back.
        QCOMPARE(reassembler.takeLine(QStringLiteral("0010101z")).outcome, Outcome::Refused);
        QCOMPARE(reassembler.takeLine(QStringLiteral("0010101z")).outcome, Outcome::Completed);
        QCOMPARE(reassembler.SequenceMessage(), QStringLiteral("z"));
    }
};

// No application object is made, as the tests call the reassembler directly and need no event
// loop. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_APPLESS_MAIN(tst_Reassembler)
#include "tst_reassembler.moc"
