// Bytes as a data file: read line by line, through the reassembler and the framing.
#include "FuzzCheck.h"
#include "core/EventLog.h"
#include "replay/DataFileReader.h"
#include "replay/RecordFrame.h"
#include "replay/SequenceReassembler.h"
#include "support/FixedClock.h"

#include <QFile>
#include <QStringList>

#include <array>
#include <optional>

#include <cstdint>
#include <unistd.h>

namespace {

// What one replay leaves behind for comparison: the log lines with their times, and the frames
// built from completed records.
struct Outcome
{
    QStringList messages;
    QStringList frames;
    bool operator==(const Outcome &other) const { return messages == other.messages && frames == other.frames; }
};

// Whether the line starts with a full header. Only the ASCII digits count, where QChar::isDigit
// would take digits of other scripts too; what follows the seventh character does not matter.
bool sevenDigits(const QString &line)
{
    if (line.size() < 7)
        return false;
    for (int i = 0; i < 7; ++i) {
        if (line.at(i) < u'0' || line.at(i) > u'9')
            return false;
    }
    return true;
}

// Feeds the file to the reassembler while keeping a second, simpler model of the part slots,
// driven by the log messages. After each line the two must agree, so a change to the message texts
// or to their order breaks these checks as well.
Outcome replay(const QString &path)
{
    FixedClock clock;
    EventLog log(clock);
    Outcome outcome;
    QObject::connect(&log, &EventLog::lineAdded, [&](const QString &line) { outcome.messages.append(line); });
    SequenceReassembler reassembler(log);
    DataFileReader reader;
    FUZZ_CHECK(reader.open(path));

    // The part slots as the log tells them: a part is held unless its header was refused or it
    // was a repeat that got dumped; slots 1 to 10 empty at a new start and when the sequence ends.
    std::array<std::optional<QString>, 11> slots;
    // Slot 0 is left alone: part number 0 can write to it, but the expected record is read from
    // slot 1 on.
    const auto clearSlots = [&slots] {
        for (int i = 1; i <= 10; ++i)
            slots[i].reset();
    };
    while (const std::optional<QString> line = reader.readLine()) {
        FUZZ_CHECK(line->size() <= DataFileReader::MaxLineBytes);
        FUZZ_CHECK(!line->contains(u'\n'));
        // Marks where this line's messages begin; the check below demands at least one message for
        // each line.
        const qsizetype logged = outcome.messages.size();
        const SequenceReassembler::LineResult lineResult = reassembler.takeLine(*line);
        const bool result = lineResult.outcome != SequenceReassembler::LineResult::Outcome::Refused;
        FUZZ_CHECK(outcome.messages.size() > logged);
        QStringList said;
        for (qsizetype i = logged; i < outcome.messages.size(); ++i)
            said.append(outcome.messages.at(i).section(u' ', 1));
        // A refusal is the last message logged for its line; the others carry none.
        FUZZ_CHECK(lineResult.refusal == (result ? QString() : said.last()));
        if (!sevenDigits(*line)) {
            FUZZ_CHECK(!result);
            FUZZ_CHECK(said == QStringList{QStringLiteral("SFIP: Unable to send packet header: Non Numeric")});
            clearSlots();
            continue;
        }
        // For the line "00101013|42|record 00007" the total is "01", the part is "01" and the text
        // kept is "3|42|record 00007". The remainder turns 99 into 0 and leaves 0 to 98 as they
        // are.
        const int partNumber = line->mid(5, 2).toInt() % 99;
        const int partTotal = line->mid(3, 2).toInt() % 99;
        // This has to come before the slots are indexed, as the array ends at 10.
        if (partNumber > 10) {
            FUZZ_CHECK(!result && said.size() == 1
                       && said.first().startsWith(QStringLiteral("SFIP: Unable to send packet: part number")));
            clearSlots();
            continue;
        }
        // Clearing comes before storing; the other way round, the first part of the new sequence
        // would be wiped with the old ones.
        if (said.contains(QStringLiteral("SFIP: Found new start sequence pkt")))
            clearSlots();
        // A dumped repeat must not replace the text already held, so the earlier one stays in the
        // slot.
        if (!said.contains(QStringLiteral("SFIP: Dumping duplicate sequence pkt")))
            slots[partNumber] = line->mid(7);
        if (result) {
            FUZZ_CHECK(partNumber >= 1 && reassembler.PartNumber() == partNumber);
            FUZZ_CHECK(said.last()
                       == (reassembler.SequenceComplete() ? QStringLiteral("SFIP: Packet sequence complete")
                                                          : QStringLiteral("SFIP: Part packet:[%1]").arg(partNumber)));
        }
        const bool completed = result && reassembler.SequenceComplete();
        FUZZ_CHECK(completed == (lineResult.outcome == SequenceReassembler::LineResult::Outcome::Completed));
        FUZZ_CHECK(completed == (lineResult.linesInRecord > 0));
        if (completed) {
            // The record holds the texts of parts 1 to n in order, up to the first missing part.
            QString expected;
            for (int j = 1; j <= partTotal && slots[j]; ++j)
                expected += *slots[j];
            FUZZ_CHECK(reassembler.SequenceMessage() == expected);
        }
        // An expected part of 0 means that the sequence has ended. The slots are emptied only now
        // because the comparison above still needed them.
        if (reassembler.ExpectedPart() == 0)
            clearSlots();
        if (!completed)
            continue;

        const QString record = reassembler.SequenceMessage();
        const RecordFrame framed = RecordFrame::build(record);
        // A frame is "0", two characters of the record from index 2, the record's length in four
        // digits, then the record. "3|42|record 00007" has 17 characters, so its frame starts with
        // "0420017".
        if (framed.outcome == RecordFrame::Outcome::Framed) {
            FUZZ_CHECK(framed.frame.mid(7) == record);
            FUZZ_CHECK(framed.frame.mid(3, 4).toInt() == record.size());
            FUZZ_CHECK(framed.frame.left(3) == u'0' + record.mid(2, 2));
            outcome.frames.append(framed.frame);
        } else if (framed.outcome == RecordFrame::Outcome::TooShort) {
            FUZZ_CHECK(record.size() <= 10);
        } else {
            FUZZ_CHECK(framed.refusal.startsWith(QStringLiteral("RSFP: ")));
        }
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The process id keeps fuzz processes that run side by side from overwriting each other's
    // file.
    static const QString path = QStringLiteral("/tmp/ipnd-fuzz-datafile-%1.dat").arg(::getpid());
    QFile file(path);
    // A file that cannot be written says nothing about the code under test, so the input is
    // skipped and not reported.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    // Closing flushes the bytes to disk before the replays open the file by its path.
    file.close();

    // The same input gives the same result.
    FUZZ_CHECK(replay(path) == replay(path));
    QFile::remove(path);
    return 0;
}
