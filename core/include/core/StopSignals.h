#pragma once

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

// The signals that stop a program (SIGINT, SIGTERM and the like), brought into the event loop:
// a signal handler may only write to a pipe, whose read end a notifier watches, so that the stop
// runs in the event loop like any other event. The handlers are installed without SA_RESTART, so
// that a system call that waits (a write to an output that takes nothing more) returns at the
// signal instead of holding the program. The pipe is the process's and lives as long as it;
// one object at a time catches the signals, and its end puts their default handling back.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~StopSignals() override;

    // False when no pipe could be had: the signals then keep their default handling.
    bool isCatching() const { return m_notifier != nullptr; }

    // The first stop signal that came to the process, 0 for none; for code that runs outside the
    // event loop, such as a write that the signal interrupted.
    static int firstArrived();

Q_SIGNALS:
    // In the event loop, once for each signal that came.
    void arrived(int signalNumber);

private:
    void takeSignal();

    std::vector<int> m_signals;
    QSocketNotifier *m_notifier = nullptr;
};
