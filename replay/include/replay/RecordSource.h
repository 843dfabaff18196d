#pragma once

#include "replay/DataFileReader.h"
#include "replay/RecordFrame.h"
#include "replay/SequenceReassembler.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

class EventLog;

// The records of a data file as a replay takes them, one at a time: every record that a line
// completes, with its framing and the line that completed it; records held for another offer go
// first, in file order; with a shard, only the shard's records. The one reader of data files for
// the window's replay and the headless one, so that both read, count and log alike. The headless
// one may read standard input instead, whose records come as their lines do.
class RecordSource
{
public:
    struct Record
    {
        qint64 place = 0; // among the records completed in the file, from 0
        qint64 line = 0; // the line that completed it
        QString text;
        RecordFrame frame;
        bool held = false; // offered before and held: this is another offer of it
    };
    struct Counts
    {
        qint64 linesRead = 0;
        qint64 linesRefused = 0; // lines that the reassembler did not take
        qint64 recordsNotFramed = 0; // completed records too short or unfit for a frame
    };
    struct Rest
    {
        qint64 lines = 0;
        qint64 records = 0;
    };

    // The reassembler and the framing log to this log.
    explicit RecordSource(EventLog &log);

    // Opens the data file from its first line; the record being collected is kept (see
    // resetSequence()).
    bool open(const QString &path);
    // Opens standard input, named "-", read as its lines come in this thread's event loop (see
    // LineFeed): a record whose lines have not come yet is none, with waitsForLines() set.
    bool openStandardInput();
    bool isOpen() const { return m_reader.isOpen(); }
    QString path() const { return m_reader.path(); }
    // Records index, index + count, index + 2 count, ... of the file, counted from 0.
    void setShard(int index, int count);

    // The next record: a held one, or the next one of the shard that the file completes. A record
    // that cannot be framed is counted, and its refusal logged. None at the end of the file or
    // after a read error, which is logged each time it is met; or, on standard input, until the
    // record's lines have come.
    std::optional<Record> next();
    // What one replay cycle of the window reads, held records aside: lines until the
    // reassembler's sequence is complete after one of them. That may be the line that completes
    // a record (of the shard: then it is returned), or a line that leaves a sequence completed
    // before as it was; or the end of the file or a read error, logged as by next().
    std::optional<Record> readCycle();
    // Whether the last read met the end of the file or a read error.
    bool reachedEnd() const { return m_reachedEnd; }
    // Whether the last read found no line yet on standard input, which may still bring some; the
    // feed says when they come.
    bool waitsForLines() const { return m_reader.isWaiting(); }
    LineFeed *feed() const { return m_reader.feed(); }
    bool hasReadError() const { return m_reader.hasReadError(); }
    QString readError() const { return m_reader.readError(); }
    // The size and SHA-256 of the bytes the file held as it was read (see DataFileReader): asked
    // for right after open(), given once the replay is over.
    void hashContent() { m_reader.hashContent(); }
    std::optional<DataFileReader::Content> content() { return m_reader.content(); }

    // A record that could not be sent, to be offered again before anything is read on.
    void hold(Record record);
    bool holdsRecords() const { return !m_held.empty(); }
    qint64 heldCount() const { return qint64(m_held.size()); }
    const Record *firstHeld() const { return m_held.empty() ? nullptr : &m_held.begin()->second; }
    // Gives up the held records, for another data file.
    std::vector<Record> dropHeld();
    // Forgets the record being collected, for another data file.
    void resetSequence() { m_reassembler.ResetSequence(); }

    // Reads the rest of the file without logging it and counts its lines and the shard's records
    // they complete, as the next offers would have; for a replay that ends before its file does.
    // A read error is logged.
    Rest countRest();
    // Whether countRest() can count the rest: not that of standard input before its end, which
    // would be waited for, perhaps for ever.
    bool restIsKnown() const { return !m_reader.feed() || m_reader.feed()->hasEnded(); }

    const Counts &counts() const { return m_counts; }

private:
    bool inShard(qint64 place) const { return place % m_shardCount == m_shardIndex; }
    void logEnd();

    EventLog &m_log;
    DataFileReader m_reader;
    SequenceReassembler m_reassembler;
    std::map<qint64, Record> m_held; // by place, so that the first of them goes first
    Counts m_counts;
    qint64 m_completed = 0; // records completed so far, which the shard counts
    int m_shardIndex = 0;
    int m_shardCount = 1;
    bool m_reachedEnd = false;
};
