#pragma once

#include "report/Exchange.h"
#include "report/LatencyHistogram.h"

#include <QtGlobal>

// What the links of a run did, counted as their exchanges go: a worker's since the run last
// asked, a second's, the whole run's, a summary's and a merge of summaries are all one of these,
// and they add up with +=.
// Two pairs count different things on purpose: replies are every reply a link took, also one
// that came outside an exchange, while answered are the exchanges that ended with their reply;
// notSent are the offers that no link could write, so that a replay's record held and offered
// again counts at each offer (its summary's records never sent are RunSummary's own).
struct RunCounts
{
    qint64 sent = 0; // frames written
    qint64 notSent = 0; // offers not written
    qint64 answered = 0; // written, and their reply came: matching, not matching or not judged
    qint64 notAnswered = 0; // written, and no reply came
    qint64 replies = 0;
    qint64 exchanges = 0; // over, whatever became of them
    qint64 failures = 0; // not sent, not answered, or a reply that did not pass
    qint64 mismatches = 0; // answered by a reply that does not match --expect
    qint64 notJudged = 0; // answered by a reply that the pattern's engine gave up on
    // Still connecting when the run's time was up, and let go: no exchange, and no failure.
    qint64 abandonedAtDeadline = 0;
    LatencyHistogram roundTrips; // of the answered exchanges

    // An exchange that is over, by its verdict. Its frame was counted sent when it was written,
    // long before the exchange may be over, and its reply when it came.
    void add(const Exchange &exchange)
    {
        ++exchanges;
        if (exchange.failed())
            ++failures;
        switch (exchange.verdict) {
        case Exchange::Verdict::NotSent: ++notSent; return;
        case Exchange::Verdict::NotAnswered: ++notAnswered; return;
        case Exchange::Verdict::Mismatch: ++mismatches; break;
        case Exchange::Verdict::NotJudged: ++notJudged; break;
        case Exchange::Verdict::Answered: break;
        }
        ++answered;
        roundTrips.add(exchange.roundTripNs);
    }

    RunCounts &operator+=(const RunCounts &other)
    {
        sent += other.sent;
        notSent += other.notSent;
        answered += other.answered;
        notAnswered += other.notAnswered;
        replies += other.replies;
        exchanges += other.exchanges;
        failures += other.failures;
        mismatches += other.mismatches;
        notJudged += other.notJudged;
        abandonedAtDeadline += other.abandonedAtDeadline;
        roundTrips.add(other.roundTrips);
        return *this;
    }
};
