#include "cli/HeadlessSession.h"

#include "core/EscapedText.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// A signal handler may only write to a pipe; the event loop reads the signal number from it.
int signalPipe[2] = {-1, -1};

void onStopSignal(int signal)
{
    const auto byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool catchStopSignals()
{
    if (signalPipe[0] < 0) {
        if (::pipe(signalPipe) != 0)
            return false;
        ::fcntl(signalPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(signalPipe[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return true;
}

} // namespace

HeadlessSession::HeadlessSession(int outputDescriptor)
    : m_outputDescriptor(outputDescriptor)
    , m_terminal(::isatty(outputDescriptor) == 1)
{
    // Lines are gathered as they come and handed to the system once an exchange is over (on a
    // terminal at once). The run's links may log from their own threads, through the data
    // file's reading, say.
    connect(
        &m_log, &EventLog::lineAdded, this, [this](const QString &line) { printLine(line); }, Qt::DirectConnection);

    if (catchStopSignals()) {
        m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(m_signalNotifier, &QSocketNotifier::activated, this, &HeadlessSession::takeSignal);
    }
}

HeadlessSession::~HeadlessSession()
{
    // What a run that ended early printed still goes out.
    int error = 0;
    writePending(error);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void HeadlessSession::takeSignal()
{
    char signal = 0;
    if (::read(signalPipe[0], &signal, 1) == 1)
        stop(128 + signal);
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

QString HeadlessSession::replyLine(const QString &reply, qint64 roundTripMs)
{
    // Escaped, so that a reply can neither end the line nor forge one of the program's own.
    return QLatin1String("Reply: ") + escapedText(reply) + QLatin1String(" (round trip ") + QString::number(roundTripMs)
        + QLatin1String(" ms)");
}

void HeadlessSession::append(const QByteArray &bytes)
{
    {
        const QMutexLocker locker(&m_pendingLock);
        m_pending += bytes;
    }
    // On a terminal each line shows as it happens; a write that fails is acted on at the next
    // flush, outside whatever handler printed.
    if (m_terminal)
        handOver();
}

bool HeadlessSession::writePending(int &error)
{
    {
        const QMutexLocker locker(&m_pendingLock);
        m_writing.swap(m_pending);
    }
    const char *data = m_writing.constData();
    auto left = size_t(m_writing.size());
    while (left > 0) {
        const ssize_t written = ::write(m_outputDescriptor, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            error = errno;
            m_writing.resize(0);
            return false;
        }
        data += written;
        left -= size_t(written);
    }
    m_writing.resize(0); // keeps its room for the next time
    return true;
}

void HeadlessSession::handOver()
{
    // The lines are handed to the system outside the lock that printing takes, and by one
    // thread at a time: a thread that finds another one writing leaves its lines to it, and that
    // one looks again once it is done.
    m_handOverWanted = true;
    while (m_handOverWanted) {
        if (!m_flushLock.tryLock())
            return;
        m_handOverWanted = false;
        int error = 0;
        if (!writePending(error) && m_failedStatus == 0) {
            m_failedStatus = error == EPIPE ? 128 + SIGPIPE : 2;
            if (error != EPIPE)
                std::fprintf(stderr, "ipnd-testgen: cannot write the output: %s\n", std::strerror(error));
        }
        m_flushLock.unlock();
    }
}

void HeadlessSession::flush()
{
    handOver();
    const int status = m_failedStatus;
    if (status == 0 || m_failureTaken.exchange(true))
        return;
    if (QThread::currentThread() == thread())
        stop(status);
    else
        QMetaObject::invokeMethod(
            this, [this, status] { stop(status); }, Qt::QueuedConnection);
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
    if (!m_logFile.isOpen())
        return; // opened, if at all, before the run: read without the lock
    const QMutexLocker locker(&m_logFileLock);
    m_logFile.append(line);
}

QString HeadlessSession::openLogFile(const QString &path)
{
    if (QString problem = m_logFile.open(path); !problem.isEmpty())
        return problem;
    connect(
        &m_log, &EventLog::lineAdded, this, [this](const QString &line) { logToFile(line); }, Qt::DirectConnection);
    return {};
}

void HeadlessSession::printSummary(qint64 framesSent, qint64 replies, qint64 answered, qint64 framesNotSent, qint64 refusedLines,
                                   const QString &more)
{
    QString summary = QStringLiteral("Summary: frames sent %1, replies %2, frames not sent %3, refused lines %4")
                          .arg(framesSent)
                          .arg(replies)
                          .arg(framesNotSent)
                          .arg(refusedLines);
    if (framesSent > answered)
        summary += QStringLiteral(", frames not answered %1").arg(framesSent - answered);
    if (m_mismatches > 0)
        summary += QStringLiteral(", replies not matching %1").arg(m_mismatches);
    printLine(summary + more);
    flush();
}
