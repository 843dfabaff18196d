#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "core/Clock.h"
#include "core/EventLog.h"
#include "replay/DataFileReader.h"
#include "replay/RecordFrame.h"
#include "replay/SequenceReassembler.h"

#include <QList>

#include <cstdio>

namespace {

void printLine(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

// The data file through the reassembler and the framing, without sending: one line for each
// record that would be sent and for each refused line, then a summary.
int runCheck(const CommandLine &commandLine)
{
    DataFileReader reader;
    if (!reader.open(commandLine.dataFile)) {
        std::fprintf(stderr, "ipnd-testgen: cannot open the data file '%s'\n",
                     commandLine.dataFile.toLocal8Bit().constData());
        return 2;
    }

    SystemClock clock;
    EventLog log(clock);
    QString lastMessage;
    QObject::connect(&log, &EventLog::lineAdded, [&lastMessage](const QString &line) {
        printLine(line);
        lastMessage = line.section(u' ', 1);
    });
    SequenceReassembler reassembler(log);

    qint64 lines = 0, records = 0, refused = 0, notFramed = 0, inRecords = 0;
    qint64 sequenceLines = 0; // lines taken into the record being collected
    while (std::optional<QString> line = reader.readLine()) {
        ++lines;
        const qint64 number = reader.lineNumber();
        if (!reassembler.takeLine(std::move(*line))) {
            ++refused;
            printLine(QStringLiteral("Line %1: refused: %2").arg(number).arg(lastMessage));
            if (reassembler.ExpectedPart() == 0)
                sequenceLines = 0; // the sequence was reset
            continue;
        }
        if (reassembler.PartNumber() == 1)
            sequenceLines = 0; // part 1 taken in its place begins a sequence
        ++sequenceLines;
        if (!reassembler.SequenceComplete() || reassembler.ExpectedPart() != 0)
            continue;

        const RecordFrame framed = RecordFrame::build(reassembler.SequenceMessage());
        if (framed.outcome == RecordFrame::Outcome::Framed) {
            ++records;
            inRecords += sequenceLines;
            printLine(QStringLiteral("Line %1: frame %2").arg(number).arg(framed.frame));
        } else {
            ++notFramed;
            printLine(QStringLiteral("Line %1: record not sent: %2")
                          .arg(number)
                          .arg(framed.outcome == RecordFrame::Outcome::TooShort ? QStringLiteral("10 characters or fewer")
                                                                                 : framed.refusal));
        }
        sequenceLines = 0;
    }

    if (reader.hasReadError())
        log.InsertLog(QStringLiteral("SFIP: Data file read error: ") + reader.readError());

    printLine(QStringLiteral("Summary: lines %1, frames that would be sent %2, refused lines %3, "
                             "records not sent %4, lines in no record sent %5")
                  .arg(lines)
                  .arg(records)
                  .arg(refused)
                  .arg(notFramed)
                  .arg(lines - inRecords));
    if (reader.hasReadError())
        return 2;
    return records > 0 && lines == inRecords ? 0 : 1;
}
