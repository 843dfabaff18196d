// Reassembler lines per second over a data file, beside a plain std::getline loop over the same
// file: bench_reassembler FILE
#include "core/Clock.h"
#include "core/EventLog.h"
#include "replay/DataFileReader.h"
#include "replay/SequenceReassembler.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_reassembler FILE\n");
        return 2;
    }

    auto start = std::chrono::steady_clock::now();
    // Binary mode keeps a '\r' in the line, so plainBytes counts it; the '\n' that std::getline
    // removes is not counted.
    std::ifstream in(argv[1], std::ios::binary);
    std::string line;
    long long plainLines = 0, plainBytes = 0;
    while (std::getline(in, line)) {
        ++plainLines;
        plainBytes += qsizetype(line.size());
    }
    const double plainSeconds = seconds(start);

    SystemClock clock;
    EventLog log(clock);
    SequenceReassembler reassembler(log);
    DataFileReader reader;
    if (!reader.open(QString::fromLocal8Bit(argv[1])))
        return 1;
    // The clock restarts only once the reader is open, so setting up the log and the reassembler
    // is not part of the measured time.
    start = std::chrono::steady_clock::now();
    long long lines = 0, records = 0;
    // The loop tests the optional, not the text: a line that is present but empty still goes to
    // the reassembler.
    while (std::optional<QString> next = reader.readLine()) {
        ++lines;
        // Only the line that completes a record adds to records; the lines before it and the
        // refused ones add to lines alone.
        if (reassembler.takeLine(std::move(*next)).outcome == SequenceReassembler::LineResult::Outcome::Completed)
            ++records;
    }
    const double ownSeconds = seconds(start);

    std::printf("std::getline: %lld lines (%lld bytes) in %.3f s, %.0f lines/s\n", plainLines, plainBytes, plainSeconds,
                plainLines / plainSeconds);
    std::printf("reassembler:  %lld lines, %lld records, in %.3f s, %.0f lines/s\n", lines, records, ownSeconds,
                lines / ownSeconds);
    // 500,000 lines/s beside 2,000,000 for the plain loop prints 0.25.
    std::printf("ratio: %.2f of the plain loop\n", (lines / ownSeconds) / (plainLines / plainSeconds));
    return 0;
}
