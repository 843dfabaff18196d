#include "run/RunJobs.h"

#include "core/Clock.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

RunJobs::RunJobs(Source &source, std::optional<double> rate)
    : m_source(source)
    , m_rate(rate)
{
    m_source.m_workArrived = [this] { wakeAll(); };
}

void RunJobs::wakeAll()
{
    const QMutexLocker locker(&m_lock);
    for (const std::function<void()> &wake : m_wakes)
        wake();
}

RunJobs::~RunJobs()
{
    m_source.m_workArrived = nullptr;
}

RunJobs::Take RunJobs::take()
{
    const QMutexLocker locker(&m_lock);
    if (m_stopped || m_dry || m_pastDeadline)
        return {};
    const qint64 now = steadyNanoseconds();
    // The clock starts with the first job taken, once a thread's links are made: making
    // thousands of them is the tool's own cost, not the receiver's latency.
    if (!m_begun) {
        m_begun = true;
        m_firstStart = now;
    }
    // Each start is planned from the first, not from the one before it, so that a late start is
    // not carried into the next ones.
    // Planned starts past a century are as good as never; they stay in range.
    constexpr double LatestOffset = 3.2e18;
    const qint64 planned = m_rate ? m_firstStart + qint64(std::min(LatestOffset, std::round(double(m_started) * 1e9 / *m_rate)))
                                  : now;
    // No frame starts at the deadline or after it, whenever it was planned for: a rate that is
    // not held does not stretch the run. A paced run waits for the deadline itself, so that a
    // run for a time takes that time.
    if (m_durationNs >= 0 && std::max(planned, now) - m_firstStart >= m_durationNs) {
        if (m_source.spent()) {
            m_dry = true; // the count came first
            return {};
        }
        const qint64 deadline = m_firstStart + m_durationNs;
        if (now < deadline)
            return {std::nullopt, deadline};
        m_pastDeadline = true;
        return {};
    }
    if (planned > now) {
        // Nothing to wait for when no job can come: a paced run ends with its last frame.
        if (m_source.spent()) {
            m_dry = true;
            return {};
        }
        return {std::nullopt, planned};
    }
    std::optional<Job> job = m_source.next(quint64(m_started));
    if (!job && m_source.waitsForWork()) {
        // No work now but more to come: workArrived() wakes the link, or the deadline does.
        constexpr qint64 Never = std::numeric_limits<qint64>::max();
        return {std::nullopt, m_durationNs >= 0 ? m_firstStart + m_durationNs : Never};
    }
    if (!job) {
        m_dry = true;
        return {};
    }
    job->plannedStart = planned;
    ++m_started;
    m_lastStart = now;
    return {std::move(job), 0};
}

void RunJobs::answerSend(quint64 job, bool written, EventLog &linkLog)
{
    const QMutexLocker locker(&m_lock);
    m_source.sendAnswered(job, written, linkLog);
    // A record that could not be sent waits to be offered again, even if the source had run dry.
    if (!written)
        m_dry = false;
}

void RunJobs::whenWorkArrives(std::function<void()> wake)
{
    const QMutexLocker locker(&m_lock);
    m_wakes.push_back(std::move(wake));
}

void RunJobs::stop()
{
    const QMutexLocker locker(&m_lock);
    m_stopped = true;
}

bool RunJobs::spent() const
{
    const QMutexLocker locker(&m_lock);
    return m_stopped || m_dry || m_pastDeadline || m_source.spent();
}

bool RunJobs::reachedDeadline() const
{
    const QMutexLocker locker(&m_lock);
    return m_pastDeadline;
}

qint64 RunJobs::started() const
{
    const QMutexLocker locker(&m_lock);
    return m_started;
}

qint64 RunJobs::spanNanoseconds() const
{
    const QMutexLocker locker(&m_lock);
    return m_lastStart - m_firstStart;
}
