#pragma once

#include <QDateTime>

#include <chrono>

// Where log and reply stamps get the time, so that tests can fix it.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Cheap to call, unlike now(), which looks up the time zone.
    virtual qint64 msecsSinceEpoch() const { return now().toMSecsSinceEpoch(); }
};

class SystemClock : public Clock
{
public:
    // Local time from the UTC clock and the zone's offset, which is looked up once a minute:
    // the lookup reads the zone file, too slow for every reply and log line.
    QDateTime now() const override
    {
        const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
        if (msecs / 60000 != m_offsetMinute) {
            m_offsetSeconds = QDateTime::currentDateTime().offsetFromUtc();
            m_offsetMinute = msecs / 60000;
        }
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, m_offsetSeconds);
    }
    qint64 msecsSinceEpoch() const override { return QDateTime::currentMSecsSinceEpoch(); }

private:
    mutable qint64 m_offsetMinute = -1;
    mutable int m_offsetSeconds = 0;
};

// The steady clock that round trips and planned starts are read from, the same in every thread.
inline qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The wall clock, std::chrono::system_clock (CLOCK_REALTIME), in nanoseconds since 1970 (UTC): a
// start planned for a time of day on several machines is read from it.
inline qint64 wallNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
