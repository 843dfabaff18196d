#include "replay/RecordSource.h"

#include "core/Clock.h"
#include "core/EventLog.h"
#include "replay/RecordReader.h"

#include <utility>

RecordSource::RecordSource(EventLog &log)
    : m_log(log)
    , m_reassembler(log)
{
}

bool RecordSource::open(const QString &path)
{
    // Held records, counts and a half-collected sequence outlive an open; a caller that wants a
    // fresh start also calls dropHeld() and resetSequence().
    m_completed = 0;
    m_reachedEnd = false;
    return m_reader.open(path);
}

bool RecordSource::openStandardInput()
{
    m_completed = 0;
    m_reachedEnd = false;
    return m_reader.openStandardInput(DataFileReader::Waiting::Never);
}

void RecordSource::setShard(int index, int count)
{
    m_shardIndex = index;
    m_shardCount = count;
}

std::optional<RecordSource::Record> RecordSource::next()
{
    if (!m_held.empty()) {
        Record record = std::move(m_held.extract(m_held.begin()).mapped());
        record.held = true;
        return record;
    }
    for (;;) {
        std::optional<Record> record = readCycle();
        if (record || m_reachedEnd || m_reader.isWaiting())
            return record;
    }
}

std::optional<RecordSource::Record> RecordSource::readCycle()
{
    m_reachedEnd = false;
    std::optional<Record> found;
    RecordReader records(m_reader, m_reassembler);
    const RecordReader::End end = records.read(RecordReader::Until::RecordComplete, [&](const RecordReader::Line &line) {
        ++m_counts.linesRead;
        if (line.result.outcome == SequenceReassembler::LineResult::Outcome::Refused)
            ++m_counts.linesRefused;
        if (line.result.outcome != SequenceReassembler::LineResult::Outcome::Completed)
            return;
        const qint64 place = m_completed++;
        if (!inShard(place))
            return;
        if (line.frame.outcome != RecordFrame::Outcome::Framed) {
            ++m_counts.recordsNotFramed;
            if (line.frame.outcome == RecordFrame::Outcome::Refused)
                m_log.InsertLog(line.frame.refusal);
        }
        found = Record{place, line.number, line.record, line.frame, false};
    });
    if (end != RecordReader::End::RecordComplete && end != RecordReader::End::NoLineYet) {
        m_reachedEnd = true;
        logEnd();
    }
    return found;
}

void RecordSource::logEnd()
{
    if (m_reader.hasReadError())
        m_log.InsertLog(QStringLiteral("SFIP: Data file read error: ") + m_reader.readError());
    else
        m_log.InsertLog(QStringLiteral("SFIP: End of data file"));
}

void RecordSource::hold(Record record)
{
    const qint64 place = record.place;
    m_held.insert_or_assign(place, std::move(record));
}

std::vector<RecordSource::Record> RecordSource::dropHeld()
{
    std::vector<Record> dropped;
    for (auto &[place, record] : m_held)
        dropped.push_back(std::move(record));
    m_held.clear();
    return dropped;
}

// Reads the file to its end and advances m_completed, so no new record is left to read afterwards.
// Held records are not in the result.
RecordSource::Rest RecordSource::countRest()
{
    // A copy of the reassembler goes on from the record being collected, logging to a log of
    // its own that nobody shows.
    SystemClock clock;
    EventLog silent(clock);
    SequenceReassembler lookahead(m_reassembler, silent);
    RecordReader records(m_reader, lookahead);
    Rest rest;
    const RecordReader::End end = records.read(RecordReader::Until::EndOfFile, [&](const RecordReader::Line &line) {
        ++rest.lines;
        // The place advances only for completed records, because && skips the right side for other
        // lines; numbering continues where readCycle() stopped.
        if (line.result.outcome == SequenceReassembler::LineResult::Outcome::Completed && inShard(m_completed++))
            ++rest.records;
    });
    if (end == RecordReader::End::ReadError)
        m_log.InsertLog(QStringLiteral("SFIP: Data file read error: ") + m_reader.readError());
    return rest;
}
