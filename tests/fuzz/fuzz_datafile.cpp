// Bytes as a data file: read line by line, through the reassembler and the framing.
#include "FuzzCheck.h"
#include "app/EventLog.h"
#include "replay/DataFileReader.h"
#include "replay/RecordFrame.h"
#include "replay/SequenceReassembler.h"
#include "support/FixedClock.h"

#include <QFile>
#include <QStringList>

#include <cstdint>
#include <unistd.h>

namespace {

struct Outcome
{
    QStringList messages;
    QStringList frames;
    bool operator==(const Outcome &other) const { return messages == other.messages && frames == other.frames; }
};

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

Outcome replay(const QString &path)
{
    FixedClock clock;
    EventLog log(clock);
    Outcome outcome;
    QObject::connect(&log, &EventLog::lineAdded, [&](const QString &line) { outcome.messages.append(line); });
    SequenceReassembler reassembler(log);
    DataFileReader reader;
    FUZZ_CHECK(reader.open(path));

    // The lines taken in their place since the sequence began: part number and text.
    QList<std::pair<int, QString>> taken;
    while (const std::optional<QString> line = reader.readLine()) {
        FUZZ_CHECK(line->size() <= DataFileReader::MaxLineBytes);
        FUZZ_CHECK(!line->contains(u'\n'));
        const qsizetype logged = outcome.messages.size();
        const bool result = reassembler.takeLine(*line);
        FUZZ_CHECK(outcome.messages.size() > logged);
        if (!sevenDigits(*line)) {
            FUZZ_CHECK(!result);
            FUZZ_CHECK(outcome.messages.last().endsWith(QStringLiteral("SFIP: Unable to send packet header: Non Numeric")));
        }
        if (!result) {
            if (reassembler.ExpectedPart() == 0)
                taken.clear();
            continue;
        }
        if (reassembler.PartNumber() == 1)
            taken.clear(); // part 1 taken in its place always begins a sequence
        taken.append({reassembler.PartNumber(), line->mid(7)});
        FUZZ_CHECK(reassembler.PartNumber() >= 1 && reassembler.PartNumber() <= 10);
        if (!reassembler.SequenceComplete())
            continue;

        // The record holds the texts of parts 1 to n in order, up to the first missing part.
        QString expected;
        for (int j = 0; j < taken.size() && taken.at(j).first == j + 1; ++j)
            expected += taken.at(j).second;
        FUZZ_CHECK(reassembler.SequenceMessage() == expected);
        taken.clear();

        const QString record = reassembler.SequenceMessage();
        const RecordFrame framed = RecordFrame::build(record);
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
    static const QString path = QStringLiteral("/tmp/ipnd-fuzz-datafile-%1.dat").arg(::getpid());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();

    // The same input gives the same result.
    FUZZ_CHECK(replay(path) == replay(path));
    QFile::remove(path);
    return 0;
}
