#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "core/Clock.h"
#include "core/EventLog.h"
#include "core/LinePrinter.h"
#include "replay/DataFileReader.h"
#include "replay/RecordReader.h"
#include "run/HeadlessSession.h"

#include <cstdio>

// The data file through the reassembler and the framing, without sending: one line for each
// record that would be sent and for each refused line, then a summary.
Outcome runCheck(const CommandLine &commandLine)
{
    DataFileReader reader;
    // Standard input is read as it comes, to its end, without seeking: a pipe or a terminal too.
    const bool opened = DataFileReader::isStandardInput(commandLine.dataFile)
        ? reader.openStandardInput(DataFileReader::Waiting::ForEachLine)
        : reader.open(commandLine.dataFile);
    if (!opened) {
        std::fprintf(stderr, "ipnd-testgen: cannot open the data file '%s'\n", commandLine.dataFile.toLocal8Bit().constData());
        return ExitStatus::Error;
    }

    // A standard output that fails ends the check as it ends send and replay.
    LinePrinter printer(LinePrinter::Flush::AsStdioDoes);
    // Escaped as a run's lines are: the records and the refusals hold the data file's text as it is.
    const auto printLine = [&printer](const QString &text) {
        printer.print(HeadlessSession::printedLogLine(text).toLocal8Bit());
    };
    SystemClock clock;
    // Programs read the output, as that of send and replay: hh:mm:ss whatever the locale.
    EventLog log(clock, TimeTexts::Style::TwentyFourHour);
    QObject::connect(&log, &EventLog::lineAdded, printLine);
    SequenceReassembler reassembler(log);
    RecordReader records(reader, reassembler);

    qint64 lines = 0, framedRecords = 0, refused = 0, notFramed = 0, inRecords = 0;
    const RecordReader::End end = records.read(RecordReader::Until::EndOfFile, [&](const RecordReader::Line &line) {
        ++lines;
        switch (line.result.outcome) {
        case SequenceReassembler::LineResult::Outcome::Taken: return !printer.failed();
        case SequenceReassembler::LineResult::Outcome::Refused:
            ++refused;
            printLine(QStringLiteral("Line %1: refused: %2").arg(line.number).arg(line.result.refusal));
            return !printer.failed();
        case SequenceReassembler::LineResult::Outcome::Completed: break;
        }
        if (line.frame.outcome == RecordFrame::Outcome::Framed) {
            ++framedRecords;
            inRecords += line.result.linesInRecord;
            printLine(QStringLiteral("Line %1: frame %2").arg(line.number).arg(line.frame.frame));
        } else {
            ++notFramed;
            printLine(QStringLiteral("Line %1: record not sent: %2")
                          .arg(line.number)
                          .arg(line.frame.outcome == RecordFrame::Outcome::TooShort ? QStringLiteral("10 characters or fewer")
                                                                                    : line.frame.refusal));
        }
        // What no one can be shown is not read on for.
        return !printer.failed();
    });

    if (end == RecordReader::End::ReadError)
        log.InsertLog(QStringLiteral("SFIP: Data file read error: ") + reader.readError());

    printLine(QStringLiteral("Summary: lines %1, frames that would be sent %2, refused lines %3, "
                             "records not sent %4, lines in no record sent %5")
                  .arg(lines)
                  .arg(framedRecords)
                  .arg(refused)
                  .arg(notFramed)
                  .arg(lines - inRecords));
    if (printer.finish(); const std::optional<StopReason> stopped = printer.stopReason()) {
        if (stopped->kind() == StopReason::Kind::OutputClosed)
            return *stopped;
        std::fprintf(stderr, "ipnd-testgen: cannot write the output: %s\n", printer.failure().toLocal8Bit().constData());
        return ExitStatus::Error;
    }
    if (end == RecordReader::End::ReadError)
        return ExitStatus::Error;
    return framedRecords > 0 && lines == inRecords ? ExitStatus::Passed : ExitStatus::Failed;
}
