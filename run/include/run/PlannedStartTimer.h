#pragma once

#include <QObject>

class QSocketNotifier;

// Fires at a steady-clock time to the microsecond, where QTimer counts whole milliseconds from
// when it is armed and so fires up to one late: a paced start that is late shows as the
// receiver's latency. Made in, and used from, one thread.
class PlannedStartTimer : public QObject
{
    Q_OBJECT

public:
    explicit PlannedStartTimer(QObject *parent = nullptr);
    ~PlannedStartTimer() override;

    // steadyNs: a steadyNanoseconds() time; one in the past fires at once.
    void startAt(qint64 steadyNs);
    void stop();

Q_SIGNALS:
    void timeout();

private:
    int m_descriptor;
    QSocketNotifier *m_notifier = nullptr;
};
