#include "run/HeadlessSession.h"

#include "report/ClosingLines.h"

#include "core/EscapedText.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace {

const std::initializer_list<int> stopSignals = {SIGINT, SIGTERM, SIGHUP};

// The longest a wait for standard output lasts before it looks whether the run is being stopped.
constexpr int WaitSliceMs = 100;

// Whether a stop signal has come: a write then waits for the output a bounded time only.
bool stopSignalArrived()
{
    return StopSignals::firstArrived() != 0;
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
    BoundedWait()
        : m_armed(stopSignalArrived())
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
    : m_outputDescriptor(outputDescriptor)
    , m_terminal(::isatty(outputDescriptor) == 1)
    , m_stopSignals(stopSignals)
{
    struct stat status = {};
    m_regularOutput = ::fstat(outputDescriptor, &status) == 0 && S_ISREG(status.st_mode);
    // A terminal says it takes bytes when it has a little room, and then makes a write of more
    // wait: it is written through a description of its own that does not wait, which leaves the
    // one shared with the shell as it is.
    m_writeDescriptor = outputDescriptor;
    if (m_terminal) {
        if (const char *name = ::ttyname(outputDescriptor)) {
            const int own = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (own >= 0)
                m_writeDescriptor = own;
        }
    }
    if (!m_regularOutput) {
        m_outputNotifier = new QSocketNotifier(m_writeDescriptor, QSocketNotifier::Write, this);
        m_outputNotifier->setEnabled(false);
        connect(m_outputNotifier, &QSocketNotifier::activated, this, &HeadlessSession::handOver);
    }
    // Lines are gathered as they come and handed to the system once an exchange is over (on a
    // terminal at once). The run's links may log from their own threads, through the data
    // file's reading, say.
    connect(
        &m_log, &EventLog::lineAdded, this,
        [this](const QString &line) {
            if (!m_quiet)
                printLine(line);
        },
        Qt::DirectConnection);

    if (m_stopSignals.isCatching()) {
        catchOutputSignals();
        connect(&m_stopSignals, &StopSignals::arrived, this, [this](int signal) { stop(128 + signal); });
    }
}

HeadlessSession::~HeadlessSession()
{
    // What is left still goes out, waiting for the output as long as it takes, unless a stop
    // signal came.
    int error = 0;
    const BoundedWait bounded;
    writePending(error, true);
    // The stop signals' default handling comes back as m_stopSignals ends, after this.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGALRM, SIGPIPE, SIGXFSZ})
        ::sigaction(signal, &action, nullptr);
    if (m_writeDescriptor != m_outputDescriptor)
        ::close(m_writeDescriptor);
}

std::optional<int> HeadlessSession::stopStatus() const
{
    if (m_stopStatus)
        return m_stopStatus;
    // What came while no event loop ran: a signal before a failed write it interrupted.
    if (const int signal = StopSignals::firstArrived(); signal != 0)
        return 128 + signal;
    if (const int failed = m_failedStatus; failed != 0)
        return failed;
    return std::nullopt;
}

void HeadlessSession::stop(int status)
{
    if (m_stopStatus)
        return;
    m_stopStatus = status;
    Q_EMIT stopRequested();
}

QString HeadlessSession::addressProblem(const QString &address)
{
    if (address.trimmed().isEmpty())
        return QStringLiteral("--address: no receiver address given");
    if (!QHostAddress(address).isNull())
        return QString();
    const QHostInfo info = QHostInfo::fromName(address);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return QStringLiteral("--address: '%1' cannot be used: %2").arg(address, info.errorString());
    return QString();
}

QString HeadlessSession::replyLine(const QString &reply, qint64 roundTripNs)
{
    // Escaped, so that a reply can neither end the line nor forge one of the program's own.
    return QLatin1String("Reply: ") + escapedText(reply) + QLatin1String(" (round trip ") + millisecondsText(roundTripNs)
        + QLatin1String(" ms)");
}

void HeadlessSession::append(const QByteArray &bytes)
{
    {
        const QMutexLocker locker(&m_pendingLock);
        m_pending += bytes;
        m_pendingSize += bytes.size();
    }
    // On a terminal each line shows as it happens; a write that fails is acted on at the next
    // flush, outside whatever handler printed.
    if (m_terminal)
        flush();
}

bool HeadlessSession::writePending(int &error, bool wait)
{
    {
        const QMutexLocker locker(&m_pendingLock);
        m_writing += m_pending;
        m_pending.resize(0); // keeps its room for the next lines
    }
    const bool stopping = stopSignalArrived();
    qsizetype done = 0;
    bool dropRest = false;
    bool written = true;
    while (done < m_writing.size()) {
        if (!m_regularOutput) {
            // A pipe or a terminal is written only as it takes the bytes, so that one that
            // takes nothing more holds the lines, not the event loop.
            // Waited for in slices: a stop signal that comes between two of them is seen at the next.
            pollfd ready = {m_writeDescriptor, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, wait ? WaitSliceMs : 0);
            if (polled < 0 && errno == EINTR) {
                dropRest = stopping || stopSignalArrived();
                if (dropRest)
                    break;
                continue;
            }
            if (polled == 0 && wait && !stopping && stopSignalArrived()) {
                dropRest = true;
                break;
            }
            if (polled == 0 && wait)
                continue;
            if (polled == 0)
                break;
        }
        // Once poll says so, a pipe takes PIPE_BUF bytes without waiting.
        const qsizetype left = m_writing.size() - done;
        const ssize_t count = ::write(m_writeDescriptor, m_writing.constData() + done,
                                      size_t(m_regularOutput ? left : qMin<qsizetype>(left, PIPE_BUF)));
        if (count < 0 && errno == EINTR) {
            // A stop signal while the output takes nothing: the rest is dropped.
            dropRest = stopping || stopSignalArrived();
            if (dropRest)
                break;
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait)
                break;
            // A paused terminal may say it takes bytes and take none: look again shortly.
            const timespec pause = {0, 10000000};
            if (::nanosleep(&pause, nullptr) != 0 && errno == EINTR && (stopping || stopSignalArrived())) {
                dropRest = true;
                break;
            }
            continue;
        }
        if (count < 0) {
            error = errno;
            written = false;
            dropRest = true;
            break;
        }
        done += count;
    }
    const qsizetype gone = dropRest ? m_writing.size() : done;
    m_writing.remove(0, gone);
    m_pendingSize -= gone;
    if (m_outputNotifier)
        m_outputNotifier->setEnabled(!m_writing.isEmpty() && !wait);
    return written;
}

void HeadlessSession::handOver()
{
    writeOut(false);
}

void HeadlessSession::writeOut(bool wait)
{
    // Only the main thread writes, outside the lock that printing takes: a stop signal comes to
    // it alone, and ends a write that waits for an output that takes nothing more.
    int error = 0;
    std::optional<BoundedWait> bounded;
    if (wait)
        bounded.emplace();
    if (!writePending(error, wait)) {
        if (error == EPIPE)
            fail(128 + SIGPIPE, QString());
        else
            fail(2, QStringLiteral("cannot write the output: ") + QString::fromLocal8Bit(std::strerror(error)));
    }
}

void HeadlessSession::flush()
{
    if (QThread::currentThread() == thread()) {
        handOver();
        return;
    }
    // A link's thread hands its lines to the main thread; many asks make one hand-over.
    if (!m_handOverQueued.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_handOverQueued = false;
                handOver();
            },
            Qt::QueuedConnection);
}

void HeadlessSession::outputFailed(const QString &message)
{
    fail(2, message);
}

void HeadlessSession::fail(int status, const QString &message)
{
    // The first failure is said and ends the run; what follows from it is not said again.
    int none = 0;
    if (!m_failedStatus.compare_exchange_strong(none, status))
        return;
    if (!message.isEmpty())
        std::fprintf(stderr, "ipnd-testgen: %s\n", message.toLocal8Bit().constData());
    // Always from the event loop: the write that failed may be one the run makes under its own
    // lock (a data-file line logged while a job is taken), which stopping the run takes too.
    QMetaObject::invokeMethod(
        this, [this, status] { stop(status); }, Qt::QueuedConnection);
}

bool HeadlessSession::outputsFull() const
{
    if (m_pendingSize.load(std::memory_order_relaxed) >= OutputChannel::Bound)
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

void HeadlessSession::printLine(const QString &line)
{
    append((line + u'\n').toLocal8Bit());
}

void HeadlessSession::printText(const QString &text)
{
    append(text.toLocal8Bit());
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
        &m_log, &EventLog::lineAdded, this, [this](const QString &line) { logToFile(line); }, Qt::DirectConnection);
    return {};
}

void HeadlessSession::printSummary(const QString &line)
{
    printLine(line);
    // The last line: everything goes out now, waiting for the output as long as it takes, so
    // that a stop signal that ends the wait still decides the exit status.
    writeOut(true);
}
