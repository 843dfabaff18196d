#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;

// Fires at a time of its clock to the microsecond, where QTimer counts whole milliseconds from
// when it is armed and so fires up to one late: a paced start that is late shows as the
// receiver's latency, and runs on several machines that start together start apart. Made in,
// and used from, one thread.
class PlannedStartTimer : public QObject
{
    Q_OBJECT

public:
    enum class Clock {
        Steady, // steadyNanoseconds(): the run's own planned starts
        Wall, // wallNanoseconds(): a time of day, which follows the clock when it is set
    };

    explicit PlannedStartTimer(Clock clock = Clock::Steady, QObject *parent = nullptr);
    ~PlannedStartTimer() override;

    // ns: a time of the timer's clock; one in the past fires at once.
    void startAt(qint64 ns);
    void stop();

Q_SIGNALS:
    void timeout();

private:
    Clock m_clock;
    int m_descriptor;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_fallback; // when no timer descriptor can be had
};
