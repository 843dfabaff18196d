#pragma once

#include "replay/DataFileReader.h"
#include "replay/RecordFrame.h"
#include "replay/SequenceReassembler.h"

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>

// Data-file lines through the reassembler, and the framing of each record that a line completes:
// the one loop that the replay's cycles, the count of what a file still holds and the check
// all read with.
class RecordReader
{
public:
    enum class Until {
        RecordComplete, // a line leaves the reassembler's record complete, as a replay cycle reads
        EndOfFile, // the last line of the file
    };
    enum class End {
        RecordComplete,
        EndOfFile,
        ReadError, // the reader says why
        NoLineYet, // a reader that does not wait has no line yet: read again once lines come
        Stopped, // onLine said to read no further
    };

    // One line read and what it did.
    struct Line
    {
        qint64 number = 0; // in the file, from 1
        SequenceReassembler::LineResult result;
        // Completed: the record and its framing.
        QString record;
        RecordFrame frame;
    };

    RecordReader(DataFileReader &reader, SequenceReassembler &reassembler)
        : m_reader(reader)
        , m_reassembler(reassembler)
    {
    }

    // Reads until the line that until asks for, or the end of the reading; each line goes to
    // onLine before the next is read, after the log lines that the reassembler wrote for it. An
    // onLine that returns a bool ends the reading when it returns false.
    template<typename OnLine>
    End read(Until until, OnLine &&onLine)
    {
        while (std::optional<QString> text = m_reader.readLine()) {
            Line line;
            line.number = m_reader.lineNumber();
            line.result = m_reassembler.takeLine(std::move(*text));
            if (line.result.outcome == SequenceReassembler::LineResult::Outcome::Completed) {
                line.record = m_reassembler.SequenceMessage();
                line.frame = RecordFrame::build(line.record);
            }
            if constexpr (std::is_same_v<std::invoke_result_t<OnLine, const Line &>, bool>) {
                if (!onLine(std::as_const(line)))
                    return End::Stopped;
            } else {
                onLine(std::as_const(line));
            }
            if (until == Until::RecordComplete && m_reassembler.SequenceComplete())
                return End::RecordComplete;
        }
        if (m_reader.isWaiting())
            return End::NoLineYet;
        return m_reader.hasReadError() ? End::ReadError : End::EndOfFile;
    }

private:
    DataFileReader &m_reader;
    SequenceReassembler &m_reassembler;
};
