/*
 * Sends the records of one data file to a receiver and turns the outcome into a summary line and
 * an exit status. LoadRun asks one callback for jobs and tells another whether each was written;
 * between the two calls a record sits in `offered`, and after a failed send in `held`, from where
 * it is offered again. Both callbacks share the counters and flags that end the run: budget spent,
 * file ended or given up. Afterwards the unread rest of the file is counted, if the run was not
 * stopped.
 */
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/HeadlessSession.h"
#include "cli/LoadRun.h"
#include "cli/RunOutputs.h"
#include "cli/RunReport.h"
#include "core/EventLog.h"
#include "replay/DataFile.h"
#include "replay/DataFileReader.h"
#include "replay/RecordReader.h"

#include <QHash>

#include <map>

namespace {

constexpr int MaxOffersNotTaken = 20;

// A framed record with what is needed to offer it again: its number and line stay the same through
// every repeat, while the job number changes.
struct Record
{
    QString text;
    QString frame;
    qint64 line = 0; // the line that completed it
    qint64 number = 0; // among the records offered, from 1
};

} // namespace

// The replay over K links: records are read in file order as links come free, so that the file
// is never held in memory; a record that a link could not take waits, ahead of every later
// record, for the next free link.
int runLoadReplay(const CommandLine &commandLine)
{
    HeadlessSession session(commandLine);
    RunReport report(QStringLiteral("ipnd-testgen replay ") + commandLine.dataFile);
    if (const int status = openRunOutputs(commandLine, session, report); status != 0)
        return status;
    DataFileReader reader;
    if (!reader.open(commandLine.dataFile)) {
        std::fprintf(stderr, "ipnd-testgen: cannot open the data file '%s'\n", commandLine.dataFile.toLocal8Bit().constData());
        return 2;
    }
    EventLog &log = session.log();
    SequenceReassembler reassembler(log);
    RecordReader records(reader, reassembler);
    const CommandLine::Shard shard = commandLine.shard.value_or(CommandLine::Shard{});

    DataFile::Counts counts;
    std::map<qint64, Record> held; // by place in the file, so that the first of them goes first
    QHash<quint64, std::pair<qint64, Record>> offered; // by job
    // Counts the records of all shards, because a record's place decides which shard it belongs
    // to.
    qint64 completed = 0; // records completed so far, the shard's count
    qint64 offers = 0;
    int offersNotTakenInARow = 0;
    bool fileEnded = false;
    bool gaveUp = false;
    quint64 jobs = 0;

    // The budget counts offers, not distinct records: a record refused twice and then written uses
    // three of them.
    const auto budgetSpent = [&] { return commandLine.packets && offers >= *commandLine.packets; };
    const auto offer = [&](qint64 place, Record record) {
        ++offers;
        const quint64 job = jobs++;
        // The job copies the frame and the line before the record is moved into `offered` below,
        // so this order must stay.
        LoadJobs::Job next{
            job, record.frame,
            commandLine.asksForReports() ? QStringLiteral("record %1 (line %2)").arg(record.number).arg(record.line) : QString(),
            record.line};
        offered.insert(job, {place, std::move(record)});
        return next;
    };
    // The next record of this shard that can be framed, or none at the end of the file.
    const auto readRecord = [&]() -> std::optional<std::pair<qint64, Record>> {
        while (!fileEnded) {
            std::optional<std::pair<qint64, Record>> found;
            const RecordReader::End end = records.read(RecordReader::Until::RecordComplete, [&](const RecordReader::Line &line) {
                ++counts.linesRead;
                if (line.result.outcome == SequenceReassembler::LineResult::Outcome::Refused)
                    ++counts.linesRefused;
                if (line.result.outcome != SequenceReassembler::LineResult::Outcome::Completed)
                    return;
                const qint64 place = completed++;
                // With a count of 3 and an index of 1 this shard takes places 1, 4, 7 and so on.
                // Shards with the same count and different indexes therefore share no record.
                if (place % shard.count != shard.index)
                    return;
                // A record that cannot be framed has already used up its place, so skipping it
                // does not shift the later records to other shards. It gets no record number.
                if (line.frame.outcome != RecordFrame::Outcome::Framed) {
                    ++counts.recordsNotFramed;
                    if (line.frame.outcome == RecordFrame::Outcome::Refused)
                        log.InsertLog(line.frame.refusal);
                    return;
                }
                ++counts.recordsOffered;
                found = std::pair{place, Record{line.record, line.frame.frame, line.number, counts.recordsOffered}};
            });
            if (end != RecordReader::End::RecordComplete) {
                fileEnded = true;
                if (end == RecordReader::End::ReadError)
                    log.InsertLog(QStringLiteral("SFIP: Data file read error: ") + reader.readError());
                else
                    log.InsertLog(QStringLiteral("SFIP: End of data file"));
            }
            // Nothing was found if the completed record belongs to another shard or could not be
            // framed; the loop then reads on until the file ends.
            if (found)
                return found;
        }
        return std::nullopt;
    };

    // Called under the run's lock, from whichever link asks.
    LoadRun load(session, commandLine, [&]() -> std::optional<LoadJobs::Job> {
        // Tested before the held records too: once the budget is spent, a held record stays held
        // and is counted as not sent.
        if (gaveUp || budgetSpent())
            return std::nullopt;
        if (!held.empty()) {
            auto first = held.extract(held.begin());
            return offer(first.key(), std::move(first.mapped()));
        }
        if (std::optional<std::pair<qint64, Record>> next = readRecord())
            return offer(next->first, std::move(next->second));
        return std::nullopt;
    });
    QObject::connect(&load, &LoadRun::exchangeRecorded, [&report](const Exchange &exchange) { report.add(exchange); });
    // A rest after each exchange sets the pace only when no rate is given; a period of 0.5 seconds
    // becomes 500 ms.
    if (!commandLine.rate)
        load.setRestMs(int(commandLine.periodSeconds * 1000));
    load.setSendAnswer([&](quint64 job, bool written) {
        // Taking the entry out keeps `offered` down to the jobs still waiting for their answer.
        // The place comes back with the record, so that it is held in its file order.
        auto [place, record] = offered.take(job);
        if (written) {
            offersNotTakenInARow = 0;
            log.InsertLog(QStringLiteral("RSFP: Data Sent: ") + record.text);
            return;
        }
        ++counts.offersNotTaken;
        log.InsertLog(QStringLiteral("RSFP: Data Held: ") + record.text);
        held.emplace(place, std::move(record));
        // Without a budget, twenty failures in a row end the replay, and one written frame starts
        // the count again. With a budget the count is not kept at all, since the budget itself
        // ends the repeats. The test for equality keeps further failures from jobs already under
        // way from logging the message again.
        if (!commandLine.packets && ++offersNotTakenInARow == MaxOffersNotTaken) {
            log.InsertLog(QStringLiteral("RSFP: Replay stopped: the receiver took no frame in %1 cycles").arg(MaxOffersNotTaken));
            gaveUp = true;
        }
    });
    load.run();

    std::optional<qint64> recordsNotRead;
    // Skipped when the file was read to its end, as nothing is left to count, and when the session
    // was stopped.
    if (!fileEnded && !session.stopStatus()) {
        // The budget is spent, or the receiver took nothing; what the file still holds for this
        // shard is counted, not sent.
        SystemClock clock;
        EventLog silent(clock);
        SequenceReassembler lookahead(reassembler, silent);
        // Goes on with the same reader, so counting starts at the first line the replay did not
        // read. The separate log keeps the lookahead's messages out of the session's log.
        RecordReader rest(reader, lookahead);
        qint64 lines = 0;
        qint64 restRecords = 0;
        const RecordReader::End end = rest.read(RecordReader::Until::EndOfFile, [&](const RecordReader::Line &line) {
            ++lines;
            // `completed` carries on from the replay: after 10 completed records the next one has
            // place 10, which keeps the shard's share right.
            if (line.result.outcome == SequenceReassembler::LineResult::Outcome::Completed
                && completed++ % shard.count == shard.index)
                ++restRecords;
        });
        if (end == RecordReader::End::ReadError)
            log.InsertLog(QStringLiteral("SFIP: Data file read error: ") + reader.readError());
        if (gaveUp) {
            // After giving up, the count is reported even when it is 0. After a spent budget it is
            // reported only if something was left to read, so a budget that ends exactly with the
            // file adds nothing.
            recordsNotRead = restRecords;
        } else if (lines > 0 || reader.hasReadError()) {
            log.InsertLog(
                QStringLiteral("SFIP: Budget of %1 cycles spent before the end of the data file").arg(*commandLine.packets));
            recordsNotRead = restRecords;
        }
    }

    QString more = QStringLiteral(", records not framed %1, lines read %2").arg(counts.recordsNotFramed).arg(counts.linesRead);
    if (counts.offersNotTaken > 0)
        more += QStringLiteral(", send attempts failed %1").arg(counts.offersNotTaken);
    if (recordsNotRead)
        more += QStringLiteral(", records not read %1").arg(*recordsNotRead);
    for (const QString &line : load.reportLines())
        session.printLine(line);
    const auto notSent = qint64(held.size());
    const int reportStatus = finishRunOutputs(session, report);
    session.printSummary(load.sent(), load.replies(), load.answered(), notSent, counts.linesRefused, more);
    // The summary is out by now; only the status is chosen here, the first case that applies
    // winning: a stop, a failed report, a read error, then a file without a record fit to offer.
    if (const std::optional<int> stopped = session.stopStatus())
        return *stopped;
    if (reportStatus != 0)
        return reportStatus;
    if (reader.hasReadError())
        return 2;
    if (counts.recordsOffered == 0)
        return 1;
    return notSent == 0 && load.notAnswered() == 0 && report.mismatches() == 0 ? 0 : 1;
}
