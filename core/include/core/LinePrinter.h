#pragma once

#include "core/StopReason.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <csignal>
#include <optional>

// Lines that a program prints to standard output as it goes: check's lines through stdio, the
// receiver's verdicts each in one write of its own. The first write that fails is kept, for the
// program to end on and say: a closed pipe (EPIPE) as a writer that SIGPIPE ended, anything else
// (a full device) with its reason. While one lives SIGPIPE is ignored, so that a reader that
// leaves is a failed write, not the end of the process before it could say anything.
class LinePrinter
{
public:
    enum class Flush {
        EachLine, // each line is handed to the system as it is printed, past stdio (the receiver's verdicts)
        AsStdioDoes, // at stdio's own pace: when its buffer fills, or a terminal's line ends
    };

    explicit LinePrinter(Flush flush);
    ~LinePrinter();
    LinePrinter(const LinePrinter &) = delete;
    LinePrinter &operator=(const LinePrinter &) = delete;

    // Prints the line, up to a NUL in it, and a line end; false once a write has failed, this one
    // or one before. From any thread: a line goes out whole.
    bool print(const QByteArray &line);
    // Hands on what stdio still holds; false once a write has failed.
    bool finish();

    bool failed() const { return m_failure.load() != 0; }
    // How the program ends for the failed write: the output closed (EPIPE) or failed; none while
    // every write went out.
    std::optional<StopReason> stopReason() const;
    // The system's reason for the failed write, "No space left on device".
    QString failure() const;

private:
    bool writeWhole(const char *line, qsizetype length);
    bool noteFailure();

    const Flush m_flush;
    std::atomic<int> m_failure{0}; // the errno of the first failed write
    struct sigaction m_savedPipe = {};
};
