#include "run/PlannedStartTimer.h"

#include <QSocketNotifier>

#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

PlannedStartTimer::PlannedStartTimer(QObject *parent)
    : QObject(parent)
    , m_descriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (m_descriptor < 0)
        return;
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t expirations = 0;
        if (::read(m_descriptor, &expirations, sizeof expirations) == ssize_t(sizeof expirations))
            Q_EMIT timeout();
    });
}

PlannedStartTimer::~PlannedStartTimer()
{
    delete m_notifier;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void PlannedStartTimer::startAt(qint64 steadyNs)
{
    if (m_descriptor < 0) {
        // No timer descriptor to be had: as soon as the event loop comes round.
        QMetaObject::invokeMethod(this, &PlannedStartTimer::timeout, Qt::QueuedConnection);
        return;
    }
    itimerspec when = {};
    // The clock of steadyNanoseconds(), std::chrono::steady_clock, is CLOCK_MONOTONIC; a zero
    // time would disarm the timer, so the earliest is 1 ns.
    const qint64 at = steadyNs > 0 ? steadyNs : 1;
    when.it_value.tv_sec = time_t(at / 1000000000);
    when.it_value.tv_nsec = long(at % 1000000000);
    ::timerfd_settime(m_descriptor, TFD_TIMER_ABSTIME, &when, nullptr);
}

void PlannedStartTimer::stop()
{
    if (m_descriptor < 0)
        return;
    const itimerspec never = {};
    ::timerfd_settime(m_descriptor, TFD_TIMER_ABSTIME, &never, nullptr);
}
