#pragma once

#include "run/ReplyPattern.h"

#include <optional>

// How a run goes, as plain values: what the command line asked, read once before the run. Where
// the links reach the receiver is LinkSettings'; what the frames are is the job source's.
struct RunOptions
{
    // The paced starts a second that one thread keeps to their times over plain TCP, with room to
    // spare: by default a rate gets a thread for each such share. One thread of a machine of 15
    // cores kept 6000 a second within 0.4 ms (p99 of the round trips of a receiver that answers
    // in 0.1 ms), 7000 within 0.6 ms, 12,000 within 3.6 ms, and held no more than 16,000.
    static constexpr int StartsPerThread = 3000;

    std::optional<double> rate; // frames started per second over all links; none: as fast as they go
    std::optional<double> durationSeconds; // no frame starts once it is up
    int connections = 1;
    // None: as many as the machine has cores, with a rate over plain TCP no more than it needs, at
    // most one a link (Run::threadsOf).
    std::optional<int> threads;
    // The links speak TLS: a handshake for each frame costs a thread more than a share of starts
    // says (one thread held 400 a second where it kept 6000 over plain TCP), so a rate does not
    // lower the default threads.
    bool tls = false;
    int restMs = 0; // a link takes its next job this long after its exchange is over
    std::optional<ReplyPattern> expect; // the pattern that the whole reply must match
    bool record = false; // follow each exchange, for a report or a reply that must match
    bool quiet = false; // only the lines of failed exchanges
    bool progress = false; // the progress line on standard error
    std::optional<qint64> startAtNs; // wallNanoseconds(): the run waits for this time to start
};
