#include "run/PlannedStartTimer.h"

#include "core/Clock.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sys/timerfd.h>
#include <unistd.h>

PlannedStartTimer::PlannedStartTimer(Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    // CLOCK_MONOTONIC is std::chrono::steady_clock's, CLOCK_REALTIME system_clock's; an absolute
    // time on the latter fires when the clock reaches it, also after the clock was set.
    , m_descriptor(::timerfd_create(clock == Clock::Wall ? CLOCK_REALTIME : CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    m_fallback.setSingleShot(true);
    m_fallback.setTimerType(Qt::PreciseTimer);
    connect(&m_fallback, &QTimer::timeout, this, &PlannedStartTimer::timeout);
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

void PlannedStartTimer::startAt(qint64 ns)
{
    if (m_descriptor < 0) {
        // No timer descriptor to be had: a Qt timer, to the millisecond, rounded up so that it
        // never fires before the time.
        const qint64 now = m_clock == Clock::Wall ? wallNanoseconds() : steadyNanoseconds();
        m_fallback.start(int(std::clamp<qint64>((ns - now + 999999) / 1000000, 0, std::numeric_limits<int>::max())));
        return;
    }
    itimerspec when = {};
    // A zero time would disarm the timer, so the earliest is 1 ns.
    const qint64 at = ns > 0 ? ns : 1;
    when.it_value.tv_sec = time_t(at / 1000000000);
    when.it_value.tv_nsec = long(at % 1000000000);
    ::timerfd_settime(m_descriptor, TFD_TIMER_ABSTIME, &when, nullptr);
}

void PlannedStartTimer::stop()
{
    m_fallback.stop();
    if (m_descriptor < 0)
        return;
    const itimerspec never = {};
    ::timerfd_settime(m_descriptor, TFD_TIMER_ABSTIME, &never, nullptr);
}
