#include "run/RunJobs.h"

#include "core/Clock.h"
#include "run/Pacing.h"

#include <QMutexLocker>

#include <algorithm>
#include <limits>
#include <utility>

RunJobs::RunJobs(Source &source, std::optional<double> rate)
    : m_source(source)
    , m_plan{rate, -1}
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
    const Pacing::Step step = Pacing::pace(m_plan, m_started, now - m_firstStart, m_source.spent());
    switch (step.action) {
    case Pacing::Step::Action::StopNoMore: m_dry = true; return {};
    case Pacing::Step::Action::StopAtDeadline: m_pastDeadline = true; return {};
    case Pacing::Step::Action::WaitUntil: return {std::nullopt, m_firstStart + step.atNs};
    case Pacing::Step::Action::StartNow: break;
    }
    // A wait before the next offer holds every link; under a rate the offer then takes the next
    // planned start, as the pacer finds it when it looks again.
    if (const qint64 notBefore = m_source.notBefore(); notBefore > now)
        return {std::nullopt, m_plan.durationNs >= 0 ? std::min(notBefore, m_firstStart + m_plan.durationNs) : notBefore};
    std::optional<Job> job = m_source.next(quint64(m_started));
    if (!job && m_source.waitsForWork()) {
        // No work now but more to come: workArrived() wakes the link, or the deadline does.
        constexpr qint64 Never = std::numeric_limits<qint64>::max();
        return {std::nullopt, m_plan.durationNs >= 0 ? m_firstStart + m_plan.durationNs : Never};
    }
    if (!job) {
        m_dry = true;
        return {};
    }
    job->plannedStart = m_firstStart + step.atNs;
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

qint64 RunJobs::deadline() const
{
    const QMutexLocker locker(&m_lock);
    return m_begun && m_plan.durationNs >= 0 ? m_firstStart + m_plan.durationNs : -1;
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

qint64 RunJobs::sinceFirstStartNanoseconds() const
{
    const QMutexLocker locker(&m_lock);
    return m_begun ? steadyNanoseconds() - m_firstStart : 0;
}
