#pragma once

#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

// The work of a load run, shared by every link of every thread: each free link takes its next
// frame from here itself, so that no exchange needs a call between threads. The run's own
// callbacks (the next job, what became of a send) are called one at a time, under one lock,
// in whichever thread the link lives.
class LoadJobs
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
    // The next job, or none when there is no more work.
    using NextJob = std::function<std::optional<Job>()>;
    // A taken job's frame was written or could not be.
    using SendAnswer = std::function<void(quint64 job, bool written)>;

    // What a free link is to do.
    struct Take
    {
        std::optional<Job> job; // start this now
        qint64 waitUntil = 0; // or, without a job, look again at this steady time (0: no more work)
    };

    // rate: frames started per second over all links; none for as fast as the links go.
    LoadJobs(NextJob nextJob, std::optional<double> rate);

    void setSendAnswer(SendAnswer answer) { m_sendAnswer = std::move(answer); }
    bool answersSends() const { return bool(m_sendAnswer); }
    // Starts the clock that a paced run plans its starts from.
    void begin();
    Take take();
    void answerSend(quint64 job, bool written);
    // No job is handed out any more.
    void stop();

    std::optional<double> rate() const { return m_rate; }
    qint64 started() const;
    // From the first planned start to the last actual one.
    qint64 spanNanoseconds() const;

private:
    mutable QMutex m_lock;
    NextJob m_nextJob;
    SendAnswer m_sendAnswer;
    std::optional<double> m_rate;
    bool m_stopped = false;
    bool m_dry = false; // the source said there is no more work
    qint64 m_firstStart = 0;
    qint64 m_lastStart = 0;
    qint64 m_started = 0;
};
