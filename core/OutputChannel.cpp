#include "core/OutputChannel.h"

#include <QFile>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a pipe that has room, though not for the next whole line, or a terminal that says it
// takes bytes and takes none, is looked at again.
constexpr int RoomPauseMs = 10;
// The longest a last hand-on waits before it asks again how long it may.
constexpr int WaitSliceMs = 100;

} // namespace

OutputChannel::OutputChannel(QObject *parent)
    : OutputChannel(Rules(), parent)
{
}

OutputChannel::OutputChannel(const Rules &rules, QObject *parent)
    : QObject(parent)
    , m_rules(rules)
{
    m_retry.setInterval(50);
    connect(&m_retry, &QTimer::timeout, this, &OutputChannel::retry);
}

void OutputChannel::retry()
{
    const QMutexLocker locker(&m_lock);
    drainLocked(nullptr);
}

OutputChannel::~OutputChannel()
{
    const QMutexLocker locker(&m_lock);
    closeLocked();
}

QString OutputChannel::open(const QString &path, Mode mode)
{
    const QMutexLocker locker(&m_lock);
    closeLocked();
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (mode == Mode::Append ? O_APPEND : 0);
    int descriptor = -1;
    do
        descriptor = ::open(QFile::encodeName(path).constData(), flags, 0666);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        const int error = errno;
        struct stat status = {};
        if (error == ENXIO && ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode))
            return QStringLiteral("no process is reading it");
        return qt_error_string(error);
    }
    struct stat status = {};
    m_regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    // A regular file never makes a writer wait for a reader; it is written as any file is.
    if (m_regular)
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    m_descriptor = descriptor;
    m_ownsDescriptor = true;
    m_descriptionWaits = false;
    m_truncateAtBegin = mode == Mode::Truncate && m_regular;
    m_pipe = S_ISFIFO(status.st_mode);
    // What the file holds already is whole; a file to be replaced will hold nothing.
    m_wholeLinesEnd = m_regular && mode == Mode::Append ? qint64(status.st_size) : 0;
    m_path = path;
    startLocked();
    return {};
}

void OutputChannel::openDescriptor(int descriptor, const QString &name)
{
    const QMutexLocker locker(&m_lock);
    closeLocked();
    struct stat status = {};
    m_regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    m_pipe = S_ISFIFO(status.st_mode);
    m_descriptor = descriptor;
    m_ownsDescriptor = false;
    m_descriptionWaits = !m_regular;
    if (::isatty(descriptor) == 1) {
        if (const char *terminal = ::ttyname(descriptor)) {
            const int own = ::open(terminal, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (own >= 0) {
                m_descriptor = own;
                m_ownsDescriptor = true;
                m_descriptionWaits = false;
            }
        }
    }
    m_truncateAtBegin = false;
    m_wholeLinesEnd = -1; // the shell's file, left as written
    m_path = name;
    startLocked();
}

void OutputChannel::startLocked()
{
    m_failure.clear();
    m_failureNumber = 0;
    m_open = true;
    if (m_regular)
        return;
    if (m_rules.writers == Rules::Writers::AnyThread) {
        m_retry.start();
        return;
    }
    // Written in its own thread alone, it is written again as soon as the descriptor takes bytes.
    delete m_ready;
    m_ready = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
    m_ready->setEnabled(false);
    connect(m_ready, &QSocketNotifier::activated, this, &OutputChannel::handOn);
}

void OutputChannel::begin()
{
    const QMutexLocker locker(&m_lock);
    if (m_open && m_truncateAtBegin && ::ftruncate(m_descriptor, 0) != 0)
        failLocked(qt_error_string(errno), errno);
    m_truncateAtBegin = false;
}

bool OutputChannel::write(const QByteArray &bytes)
{
    if (m_rules.writers == Rules::Writers::OwnThread) {
        const QMutexLocker locker(&m_writtenLock);
        if (!m_open)
            return false;
        m_written += bytes;
        m_pendingSize += bytes.size();
        return true;
    }
    const QMutexLocker locker(&m_lock);
    if (!m_open)
        return false;
    if (m_truncateAtBegin) {
        m_truncateAtBegin = false;
        if (::ftruncate(m_descriptor, 0) != 0) {
            failLocked(qt_error_string(errno), errno);
            return false;
        }
    }
    m_pending += bytes;
    m_pendingSize += bytes.size();
    return drainLocked(nullptr);
}

void OutputChannel::flush()
{
    if (m_rules.writers == Rules::Writers::AnyThread)
        return; // each write was handed on as it came
    if (QThread::currentThread() == thread()) {
        handOn();
        return;
    }
    if (!m_handOnQueued.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_handOnQueued = false;
                handOn();
            },
            Qt::QueuedConnection);
}

void OutputChannel::handOn()
{
    const QMutexLocker locker(&m_lock);
    takeWrittenLocked();
    drainLocked(nullptr);
}

bool OutputChannel::flush(const WaitLeft &waitLeft)
{
    const QMutexLocker locker(&m_lock);
    if (!m_open)
        return m_failure.isEmpty();
    takeWrittenLocked();
    return drainLocked(&waitLeft);
}

bool OutputChannel::finish(const WaitLeft &waitLeft)
{
    const QMutexLocker locker(&m_lock);
    if (!m_open)
        return m_failure.isEmpty();
    const bool written = flush(waitLeft);
    closeLocked();
    return written;
}

QString OutputChannel::error() const
{
    const QMutexLocker locker(&m_lock);
    return m_failure.isEmpty() ? QString() : QStringLiteral("cannot write '%1': %2").arg(m_path, m_failure);
}

QString OutputChannel::failure() const
{
    const QMutexLocker locker(&m_lock);
    return m_failure;
}

int OutputChannel::failureNumber() const
{
    const QMutexLocker locker(&m_lock);
    return m_failureNumber;
}

void OutputChannel::takeWrittenLocked()
{
    const QMutexLocker locker(&m_writtenLock);
    m_pending += m_written;
    m_written.resize(0); // keeps its room for the next lines
}

bool OutputChannel::drainLocked(const WaitLeft *waitLeft)
{
    qsizetype done = 0;
    int failureNumber = 0;
    bool stopped = false; // a wait that the run's stop ended
    bool readyAndRefused = false; // poll() said the descriptor takes bytes, and it took none
    while (m_open && done < m_pending.size()) {
        const qsizetype size = nextWriteSize(done);
        if (size > 0) {
            const ssize_t written = ::write(m_descriptor, m_pending.constData() + done, size_t(size));
            if (written >= 0) {
                noteWritten(done, written);
                done += written;
                readyAndRefused = false;
                continue;
            }
            if (errno == EINTR && m_regular)
                continue; // a regular file's write, which a signal does not end
            if (errno == EINTR) {
                // A write that waited (standard output's description may), ended by a signal:
                // the run is being stopped.
                stopped = true;
                break;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                failureNumber = errno;
                break;
            }
            // Standard output's description takes bytes once poll() says so; a terminal may
            // say so when paused and take none.
            readyAndRefused = readyAndRefused || m_descriptionWaits;
        } else if (readerGone()) {
            // No write is tried while the pipe has no room for a whole line, so its failure
            // would never come: a reader that left with bytes unread would hold the run for ever.
            failureNumber = EPIPE;
            break;
        }
        if (!waitLeft)
            break;
        // Waited for in slices, each short enough that a stop that comes between two of them
        // is seen at the next.
        const int left = (*waitLeft)();
        if (left == 0) {
            stopped = true;
            break;
        }
        const int slice = left < 0 ? WaitSliceMs : qMin(left, WaitSliceMs);
        int interrupted = 0;
        if (size > 0 ? !readyAndRefused : m_descriptionWaits) {
            pollfd ready = {m_descriptor, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, slice);
            interrupted = polled < 0 && errno == EINTR;
            readyAndRefused = polled > 0 && size > 0;
        } else {
            // The pipe has room, but not for the next whole line, or the terminal takes nothing
            // though it says it does: poll cannot wait for that.
            const timespec pause = {0, long(qMin(slice, RoomPauseMs)) * 1000000};
            interrupted = ::nanosleep(&pause, nullptr) != 0 && errno == EINTR;
        }
        if (interrupted) {
            // A signal while waiting for a slow reader: the run is being stopped.
            stopped = true;
            break;
        }
    }
    if (stopped && m_rules.stopped == Rules::Stopped::DropsTheRest) {
        done = m_pending.size();
    } else if (stopped || failureNumber != 0) {
        // A regular file keeps its whole lines only: a line cut by a full disk or a size limit
        // would read as a garbled record.
        if (m_regular && m_wholeLinesEnd >= 0) [[maybe_unused]]
            const int cut = ::ftruncate(m_descriptor, off_t(m_wholeLinesEnd));
        failLocked(failureNumber != 0 ? qt_error_string(failureNumber)
                                      : QStringLiteral("the reader took nothing before the run was stopped"),
                   failureNumber);
        return false;
    }
    m_pending.remove(0, done);
    m_pendingSize -= done;
    if (m_pending.capacity() > Bound && m_pending.size() < Bound / 4)
        m_pending.squeeze(); // what a slow reader once left is not held for the rest of the run
    // A run holds back its frames while the channel is full; what comes all the same (the window's
    // log) has a limit too.
    if (m_rules.hardBound && m_pending.size() > HardBound) {
        failLocked(QStringLiteral("the reader left more than %1 MiB unread").arg(HardBound >> 20), 0);
        return false;
    }
    if (m_ready)
        m_ready->setEnabled(!waitLeft && !m_pending.isEmpty());
    return true;
}

bool OutputChannel::readerGone() const
{
    // A pipe whose every reader has closed it polls as an error on its writing end. Standard
    // output's is polled before each write, which then fails.
    pollfd probe = {m_descriptor, POLLOUT, 0};
    return m_pipe && !m_descriptionWaits && ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLERR) != 0;
}

qsizetype OutputChannel::nextWriteSize(qsizetype from) const
{
    const qsizetype left = m_pending.size() - from;
    if (m_regular)
        return left;
    if (m_descriptionWaits) {
        // Once poll() says so (or that the reader left, which the write then says), a pipe takes
        // PIPE_BUF bytes without waiting.
        pollfd ready = {m_descriptor, POLLOUT, 0};
        return ::poll(&ready, 1, 0) > 0 ? qMin<qsizetype>(left, PIPE_BUF) : 0;
    }
    return wholeLinesThatFit(from);
}

qsizetype OutputChannel::wholeLinesThatFit(qsizetype from) const
{
    const qsizetype left = m_pending.size() - from;
    if (!m_pipe)
        return left;
    // Into a pipe or FIFO only whole lines go, as far as they fit in its room now: a run stopped
    // while its reader is slow leaves it whole lines, not half of one. A line longer than the
    // pipe holds goes as it can.
    int capacity = ::fcntl(m_descriptor, F_GETPIPE_SZ);
    int unread = 0;
    if (capacity <= 0 || ::ioctl(m_descriptor, FIONREAD, &unread) != 0)
        return left;
    // The pipe holds its bytes in pages: what is unread may take a page more than it fills, and
    // a write only a page's room is sure to go whole.
    constexpr qsizetype Page = 4096;
    const qsizetype room = qsizetype(capacity) - ((qsizetype(unread) + Page - 1) / Page + 1) * Page;
    if (room <= 0)
        return 0;
    if (left <= room && m_pending.endsWith('\n'))
        return left;
    const qsizetype lastLineEnd = m_pending.lastIndexOf('\n', from + qMin(left, room) - 1);
    if (lastLineEnd >= from)
        return lastLineEnd + 1 - from;
    const qsizetype lineEnd = m_pending.indexOf('\n', from);
    const qsizetype line = lineEnd < 0 ? left : lineEnd + 1 - from;
    return line > capacity ? qMin(left, room) : 0;
}

void OutputChannel::noteWritten(qsizetype from, qsizetype count)
{
    if (!m_regular || m_wholeLinesEnd < 0)
        return;
    const qsizetype lineEnd = m_pending.lastIndexOf('\n', from + count - 1);
    if (lineEnd < from)
        return;
    // The file's offset is the end of what was written, also when appending.
    const off_t end = ::lseek(m_descriptor, 0, SEEK_CUR);
    if (end >= 0)
        m_wholeLinesEnd = qint64(end) - (from + count - (lineEnd + 1));
}

void OutputChannel::failLocked(const QString &reason, int number)
{
    m_failure = reason;
    m_failureNumber = number;
    closeLocked();
    Q_EMIT failed(error());
}

void OutputChannel::closeLocked()
{
    // The timer and the notifier belong to the thread that made the channel; they are stopped
    // only there.
    const bool ownThread = thread() == QThread::currentThread();
    if (m_ready && ownThread)
        m_ready->setEnabled(false);
    if (m_descriptor >= 0 && m_ownsDescriptor)
        ::close(m_descriptor);
    m_descriptor = -1;
    {
        const QMutexLocker locker(&m_writtenLock);
        m_open = false;
        m_written.clear();
        m_pending.clear();
        m_pendingSize = 0;
    }
    if (m_retry.isActive() && ownThread)
        m_retry.stop();
}
