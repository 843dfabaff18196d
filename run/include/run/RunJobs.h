#pragma once

#include "run/Pacing.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class EventLog;

// The work of a run, shared by every link of every thread: each free link takes its next frame
// from here itself, so that no exchange needs a call between threads. The source of the jobs is
// called one call at a time, under one lock, in whichever thread the link lives.
class RunJobs
{
public:
    struct Job
    {
        quint64 number = 0; // from 0, in the order the jobs were taken
        QString frame;
        QString name; // the reports' name for it
        qint64 line = -1; // replay: the line that completed the record
        qint64 plannedStart = 0; // steady nanoseconds: the round trip counts from here
    };

    // Where the jobs come from: the count of a send, the records of a replay.
    class Source
    {
    public:
        virtual ~Source() = default;
        // The next job, numbered, or none when there is no work now.
        virtual std::optional<Job> next(quint64 number) = 0;
        // A taken job's frame was written or could not be; what the source says of it goes to the
        // log of the link that sent it, among the lines of its exchange.
        virtual void sendAnswered(quint64 /*job*/, bool /*written*/, EventLog & /*linkLog*/) { }
        // Whether no job can come any more, so that a link need not rest before it learns so.
        virtual bool spent() const { return false; }
        // Whether next() had none only because the work has not come yet: the links wait for
        // workArrived() rather than end.
        virtual bool waitsForWork() const { return false; }
        // The steady time before which no job is to start (a record not taken waits before it is
        // offered again); 0 for none.
        virtual qint64 notBefore() const { return 0; }

    protected:
        // Work has come after next() had none and waitsForWork(): the links that wait for it
        // look again. Called in the main thread.
        void workArrived()
        {
            if (m_workArrived)
                m_workArrived();
        }

    private:
        friend class RunJobs;
        std::function<void()> m_workArrived;
    };

    // What a free link is to do.
    struct Take
    {
        std::optional<Job> job; // start this now
        qint64 waitUntil = 0; // or, without a job, look again at this steady time (0: no more work)
    };

    // rate: frames started per second over all links; none for as fast as the links go.
    RunJobs(Source &source, std::optional<double> rate);
    ~RunJobs();

    // No job starts once this long has passed since the first.
    void setDuration(qint64 nanoseconds) { m_plan.durationNs = nanoseconds; }
    qint64 durationNanoseconds() const { return m_plan.durationNs; } // -1 without one
    // A source that has no job yet but waits for work has the link wait, until the deadline if
    // there is one, and wakes it when work comes (standard input's lines, for a replay).
    Take take();
    // What wakes the links of one thread when a source's work comes; from any thread.
    void whenWorkArrives(std::function<void()> wake);
    void answerSend(quint64 job, bool written, EventLog &linkLog);
    // No job is handed out any more.
    void stop();
    bool spent() const;
    bool reachedDeadline() const;
    // The steady time at which no more jobs start, once the first was taken; -1 without one.
    qint64 deadline() const;

    std::optional<double> rate() const { return m_plan.rate; }
    qint64 started() const;
    // From the first planned start to the last actual one.
    qint64 spanNanoseconds() const;
    // From the first planned start to now; 0 before it.
    qint64 sinceFirstStartNanoseconds() const;

private:
    void wakeAll(); // the links that wait for work
    mutable QMutex m_lock;
    Source &m_source;
    Pacing::Plan m_plan; // the rate and the deadline, set before the run
    bool m_stopped = false;
    bool m_dry = false; // the source said there is no more work
    bool m_pastDeadline = false;
    bool m_begun = false; // the clock that a paced run plans its starts from has started
    qint64 m_firstStart = 0;
    qint64 m_lastStart = 0;
    qint64 m_started = 0;
    std::vector<std::function<void()>> m_wakes;
};
