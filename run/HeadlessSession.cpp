#include "run/HeadlessSession.h"

#include "report/ClosingLines.h"

#include "core/EscapedText.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

namespace {

const std::initializer_list<int> stopSignals = {SIGINT, SIGTERM, SIGHUP};

// Standard output is written by the main thread alone, without a bound on what a slow reader
// leaves (the run holds back its frames meanwhile), and what a stop leaves unwritten is dropped:
// the exit status says that the run was stopped.
OutputChannel::Rules standardOutputRules()
{
    OutputChannel::Rules rules;
    rules.writers = OutputChannel::Rules::Writers::OwnThread;
    rules.hardBound = false;
    rules.stopped = OutputChannel::Rules::Stopped::DropsTheRest;
    return rules;
}

// Whether a stop signal has come: a write then waits for the output a bounded time only.
bool stopSignalArrived()
{
    return StopSignals::firstArrived() != 0;
}

// Whether a Ctrl-C typed at this terminal shows there as "^C", with no line end after it: the
// terminal's foreground is this program and it echoes control characters.
bool echoesInterrupt(int descriptor)
{
    termios settings{};
    return ::isatty(descriptor) == 1 && ::tcgetpgrp(descriptor) == ::getpgrp() && ::tcgetattr(descriptor, &settings) == 0
        && (settings.c_lflag & ECHO) != 0 && (settings.c_lflag & ECHOCTL) != 0;
}

// Only interrupts a write that would wait for ever after a stop signal.
void onAlarm(int) { }

// The signals that the writes of the output meet, as the stop signals are: without SA_RESTART.
void catchOutputSignals()
{
    struct sigaction action = {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    // A reader that leaves (EPIPE) or a file over its size limit (EFBIG) is a failed write of the
    // output concerned, said and acted on, not the end of the process without a word.
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

// Once the run is being stopped, each write may wait half a second for the output at most.
class BoundedWait
{
public:
    explicit BoundedWait(bool stopping)
        : m_armed(stopping)
    {
        if (m_armed)
            setTimer(500000);
    }
    ~BoundedWait()
    {
        if (m_armed)
            setTimer(0);
    }
    BoundedWait(const BoundedWait &) = delete;
    BoundedWait &operator=(const BoundedWait &) = delete;

private:
    static void setTimer(long microseconds)
    {
        itimerval timer = {};
        timer.it_value.tv_usec = microseconds;
        timer.it_interval.tv_usec = microseconds;
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    bool m_armed;
};

} // namespace

HeadlessSession::SignalsToMainThread::SignalsToMainThread()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : stopSignals)
        sigaddset(&signals, signal);
    sigaddset(&signals, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &signals, &m_saved);
}

HeadlessSession::SignalsToMainThread::~SignalsToMainThread()
{
    pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
}

HeadlessSession::HeadlessSession(int outputDescriptor)
    : m_linesDescriptor(outputDescriptor)
    , m_terminal(::isatty(outputDescriptor) == 1)
    , m_output(standardOutputRules())
    , m_stopSignals(stopSignals)
{
    m_output.openDescriptor(outputDescriptor,
                            outputDescriptor == STDERR_FILENO ? QStringLiteral("standard error")
                                                              : QStringLiteral("standard output"));
    connect(&m_output, &OutputChannel::failed, this, &HeadlessSession::outputChannelFailed, Qt::DirectConnection);
    // Lines are gathered as they come and handed to the system once an exchange is over (on a
    // terminal at once). The run's links may log from their own threads, through the data
    // file's reading, say.
    connect(
        &m_log, &EventLog::lineAdded, this,
        [this](const QString &line) {
            if (!m_quiet)
                printLine(printedLogLine(line));
        },
        Qt::DirectConnection);

    if (m_stopSignals.isCatching()) {
        catchOutputSignals();
        connect(&m_stopSignals, &StopSignals::arrived, this, [this](int signal) {
            // The closing lines begin on a line of their own, not after the terminal's "^C".
            if (signal == SIGINT && !m_stopReason && echoesInterrupt(m_linesDescriptor))
                print("\n");
            stop(StopReason::bySignal(signal));
        });
    }
}

HeadlessSession::~HeadlessSession()
{
    // What is left still goes out, waiting for the output as long as it takes, unless a stop
    // signal came; the run's status is decided, and a write that fails now is not said.
    disconnect(&m_output, nullptr, this, nullptr);
    writeAllOut();
    // The stop signals' default handling comes back as m_stopSignals ends, after this.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGALRM, SIGPIPE, SIGXFSZ})
        ::sigaction(signal, &action, nullptr);
}

std::optional<StopReason> HeadlessSession::stopReason() const
{
    if (m_stopReason)
        return m_stopReason;
    // What came while no event loop ran: a signal before a failed write it interrupted.
    if (const int signal = StopSignals::firstArrived(); signal != 0)
        return StopReason::bySignal(signal);
    const QMutexLocker locker(&m_failureLock);
    return m_failure;
}

void HeadlessSession::stop(const StopReason &reason)
{
    if (m_stopReason)
        return;
    m_stopReason = reason;
    Q_EMIT stopRequested();
}

QString HeadlessSession::replyLine(const QString &reply, qint64 roundTripNs)
{
    // Escaped, so that a reply can neither end the line nor forge one of the program's own.
    return QLatin1String("Reply: ") + escapedText(reply) + QLatin1String(" (round trip ") + millisecondsText(roundTripNs)
        + QLatin1String(" ms)");
}

QString HeadlessSession::printedLogLine(const QString &line)
{
    return escapedText(line);
}

void HeadlessSession::print(const QByteArray &bytes)
{
    if (m_progressAmongLines) {
        const QMutexLocker locker(&m_progressLock);
        m_output.write(m_progressShown ? QByteArrayLiteral("\r\x1b[K") + bytes : bytes);
        m_progressShown = false;
    } else {
        m_output.write(bytes);
    }
    // On a terminal each line shows as it happens; a write that fails is acted on at the next
    // pass of the event loop, outside whatever handler printed.
    if (m_terminal)
        m_output.flush();
}

void HeadlessSession::flush()
{
    m_output.flush();
}

void HeadlessSession::writeAllOut()
{
    // Once the run is being stopped, the wait is bounded; a stop signal that comes during it ends
    // it, between two slices of it too.
    const bool stopping = stopSignalArrived();
    const BoundedWait bounded(stopping);
    m_output.flush([stopping] { return !stopping && stopSignalArrived() ? 0 : -1; });
}

void HeadlessSession::outputChannelFailed()
{
    if (m_output.failureNumber() == EPIPE)
        fail(StopReason::outputClosed(), QString());
    else
        fail(StopReason::outputFailed(), QStringLiteral("cannot write the output: ") + m_output.failure());
}

void HeadlessSession::outputFailed(const QString &message)
{
    fail(StopReason::outputFailed(), message);
}

void HeadlessSession::fail(const StopReason &reason, const QString &message)
{
    // The first failure is said and ends the run; what follows from it is not said again.
    {
        const QMutexLocker locker(&m_failureLock);
        if (m_failure)
            return;
        m_failure = reason;
    }
    if (!message.isEmpty())
        std::fprintf(stderr, "ipnd-testgen: %s\n", message.toLocal8Bit().constData());
    // Always from the event loop: the write that failed may be one the run makes under its own
    // lock (a data-file line logged while a job is taken), which stopping the run takes too.
    QMetaObject::invokeMethod(
        this, [this, reason] { stop(reason); }, Qt::QueuedConnection);
}

bool HeadlessSession::outputsFull() const
{
    if (m_output.isFull())
        return true;
    for (const OutputChannel *channel : m_watched) {
        if (channel->isFull())
            return true;
    }
    return false;
}

void HeadlessSession::watchOutput(OutputChannel &channel, const QString &option)
{
    m_watched.push_back(&channel);
    connect(
        &channel, &OutputChannel::failed, this, [this, option](const QString &error) { outputFailed(option + u' ' + error); },
        Qt::DirectConnection);
}

void HeadlessSession::watchStandardOutput(OutputChannel &channel, const QString &option)
{
    m_watched.push_back(&channel);
    connect(
        &channel, &OutputChannel::failed, this,
        [this, &channel, option](const QString &error) {
            if (channel.failureNumber() == EPIPE)
                fail(StopReason::outputClosed(), QString());
            else
                outputFailed(option + u' ' + error);
        },
        Qt::DirectConnection);
}

void HeadlessSession::printLine(const QString &line)
{
    print((line + u'\n').toLocal8Bit());
}

void HeadlessSession::showProgress(const QString &line)
{
    {
        const QMutexLocker locker(&m_progressLock);
        if (m_output.isFull())
            return;
        m_output.write("\r" + line.toLocal8Bit() + "\x1b[K");
        m_progressShown = true;
    }
    m_output.flush();
}

void HeadlessSession::endProgress()
{
    {
        const QMutexLocker locker(&m_progressLock);
        if (!m_progressShown)
            return;
        m_output.write(QByteArrayLiteral("\n"));
        m_progressShown = false;
    }
    m_output.flush();
}

void HeadlessSession::printText(const QString &text)
{
    print(text.toLocal8Bit());
}

void HeadlessSession::logToFile(const QString &line)
{
    m_logFile.append(line);
}

QString HeadlessSession::openLogFile(const QString &path)
{
    if (QString problem = m_logFile.open(path); !problem.isEmpty())
        return problem;
    watchOutput(m_logFile.channel(), QStringLiteral("--log-file:"));
    connect(
        &m_log, &EventLog::lineAdded, this, [this](const QString &line) { logToFile(printedLogLine(line)); },
        Qt::DirectConnection);
    return {};
}

void HeadlessSession::printSummary(const QString &line)
{
    printLine(line);
    // The last line: everything goes out now, waiting for the output as long as it takes, so
    // that a stop signal that ends the wait still decides the exit status.
    writeAllOut();
}
