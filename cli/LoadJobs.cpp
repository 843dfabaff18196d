#include "cli/LoadJobs.h"

#include "core/Clock.h"

#include <QMutexLocker>

#include <cmath>

LoadJobs::LoadJobs(NextJob nextJob, std::optional<double> rate)
    : m_nextJob(std::move(nextJob))
    , m_rate(rate)
{
}

void LoadJobs::begin()
{
    const QMutexLocker locker(&m_lock);
    m_firstStart = steadyNanoseconds();
}

LoadJobs::Take LoadJobs::take()
{
    const QMutexLocker locker(&m_lock);
    if (m_stopped || m_dry)
        return {};
    const qint64 now = steadyNanoseconds();
    // Each start is planned from the first, not from the one before it, so that a late start is
    // not carried into the next ones.
    const qint64 planned = m_rate ? m_firstStart + qint64(std::llround(double(m_started) * 1e9 / *m_rate)) : now;
    if (planned > now)
        return {std::nullopt, planned};
    std::optional<Job> job = m_nextJob();
    if (!job) {
        m_dry = true;
        return {};
    }
    job->plannedStart = planned;
    ++m_started;
    m_lastStart = now;
    return {std::move(job), 0};
}

void LoadJobs::answerSend(quint64 job, bool written)
{
    const QMutexLocker locker(&m_lock);
    if (m_sendAnswer)
        m_sendAnswer(job, written);
    // A record that could not be sent waits to be offered again, even if the source had run dry.
    if (!written)
        m_dry = false;
}

void LoadJobs::stop()
{
    const QMutexLocker locker(&m_lock);
    m_stopped = true;
}

qint64 LoadJobs::started() const
{
    const QMutexLocker locker(&m_lock);
    return m_started;
}

qint64 LoadJobs::spanNanoseconds() const
{
    const QMutexLocker locker(&m_lock);
    return m_lastStart - m_firstStart;
}
