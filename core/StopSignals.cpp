#include "core/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t firstSignal = 0;

void onStopSignal(int signalNumber)
{
    // The signal may come between a call of the interrupted code and its look at errno, which
    // the write below would otherwise change under it.
    const int savedErrno = errno;
    if (firstSignal == 0)
        firstSignal = signalNumber;
    const auto byte = char(signalNumber);
    // The write end does not wait: a handler that met a full pipe would hold the program.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

bool havePipe()
{
    if (signalPipe[0] >= 0)
        return true;
    if (::pipe(signalPipe) != 0)
        return false;
    // The pipe is not handed to the programs that a run may start.
    ::fcntl(signalPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    return true;
}

} // namespace

StopSignals::StopSignals(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent)
    , m_signals(signalNumbers)
{
    if (!havePipe())
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::takeSignal);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : m_signals)
        ::sigaction(signalNumber, &action, nullptr);
}

StopSignals::~StopSignals()
{
    if (!m_notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int signalNumber : m_signals)
        ::sigaction(signalNumber, &action, nullptr);
}

int StopSignals::firstArrived()
{
    return firstSignal;
}

void StopSignals::takeSignal()
{
    char signalNumber = 0;
    if (::read(signalPipe[0], &signalNumber, 1) == 1)
        Q_EMIT arrived(signalNumber);
}
