#include "core/OutputChannel.h"

#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a pipe that has room, though not for the next whole line, is looked at again.
constexpr int RoomPauseMs = 10;
// The longest a last hand-on waits before it asks again how long it may.
constexpr int WaitSliceMs = 100;

} // namespace

OutputChannel::OutputChannel(QObject *parent)
    : QObject(parent)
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
    m_truncateAtBegin = mode == Mode::Truncate && m_regular;
    m_pipe = S_ISFIFO(status.st_mode);
    // What the file holds already is whole; a file to be replaced will hold nothing.
    m_wholeLinesEnd = m_regular && mode == Mode::Append ? qint64(status.st_size) : 0;
    m_path = path;
    m_error.clear();
    m_open = true;
    if (!m_regular)
        m_retry.start();
    return {};
}

void OutputChannel::begin()
{
    const QMutexLocker locker(&m_lock);
    if (m_open && m_truncateAtBegin && ::ftruncate(m_descriptor, 0) != 0)
        failLocked(qt_error_string(errno));
    m_truncateAtBegin = false;
}

bool OutputChannel::write(const QByteArray &bytes)
{
    const QMutexLocker locker(&m_lock);
    if (!m_open)
        return false;
    if (m_truncateAtBegin) {
        m_truncateAtBegin = false;
        if (::ftruncate(m_descriptor, 0) != 0) {
            failLocked(qt_error_string(errno));
            return false;
        }
    }
    m_pending += bytes;
    if (!drainLocked(nullptr))
        return false;
    // A run holds back its frames while the channel is full; what comes all the same (the window's
    // log) has a limit too.
    if (m_pending.size() > HardBound) {
        failLocked(QStringLiteral("the reader left more than %1 MiB unread").arg(HardBound >> 20));
        return false;
    }
    return true;
}

bool OutputChannel::finish(const WaitLeft &waitLeft)
{
    const QMutexLocker locker(&m_lock);
    if (!m_open)
        return m_error.isEmpty();
    const bool written = drainLocked(&waitLeft);
    closeLocked();
    return written;
}

QString OutputChannel::error() const
{
    const QMutexLocker locker(&m_lock);
    return m_error;
}

bool OutputChannel::drainLocked(const WaitLeft *waitLeft)
{
    qsizetype done = 0;
    QString failure;
    while (m_open && done < m_pending.size()) {
        const qsizetype size = wholeLinesThatFit(done);
        if (size > 0) {
            const ssize_t written = ::write(m_descriptor, m_pending.constData() + done, size_t(size));
            if (written >= 0) {
                noteWritten(done, written);
                done += written;
                continue;
            }
            if (errno == EINTR)
                continue; // a regular file's write, which a signal does not end
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                failure = qt_error_string(errno);
                break;
            }
        } else if (readerGone()) {
            // No write is tried while the pipe has no room for a whole line, so its failure
            // would never come: a reader that left with bytes unread would hold the run for ever.
            failure = qt_error_string(EPIPE);
            break;
        }
        if (!waitLeft)
            break;
        // Waited for in slices, each short enough that a stop that comes between two of them
        // is seen at the next.
        const int left = (*waitLeft)();
        if (left == 0) {
            failure = QStringLiteral("the reader took nothing before the run was stopped");
            break;
        }
        const int slice = left < 0 ? WaitSliceMs : qMin(left, WaitSliceMs);
        int interrupted = 0;
        if (size > 0) {
            pollfd ready = {m_descriptor, POLLOUT, 0};
            interrupted = ::poll(&ready, 1, slice) < 0 && errno == EINTR;
        } else {
            // The pipe has room, but not for the next whole line: poll cannot wait for that.
            const timespec pause = {0, long(qMin(slice, RoomPauseMs)) * 1000000};
            interrupted = ::nanosleep(&pause, nullptr) != 0 && errno == EINTR;
        }
        if (interrupted) {
            // A signal while waiting for a slow reader: the run is being stopped.
            failure = QStringLiteral("the reader took nothing before the run was stopped");
            break;
        }
    }
    if (!failure.isEmpty()) {
        // A regular file keeps its whole lines only: a line cut by a full disk or a size limit
        // would read as a garbled record.
        if (m_regular && m_wholeLinesEnd >= 0) [[maybe_unused]]
            const int cut = ::ftruncate(m_descriptor, off_t(m_wholeLinesEnd));
        failLocked(failure);
        return false;
    }
    m_pending.remove(0, done);
    if (m_pending.capacity() > Bound && m_pending.size() < Bound / 4)
        m_pending.squeeze(); // what a slow reader once left is not held for the rest of the run
    m_pendingSize = m_pending.size();
    return true;
}

bool OutputChannel::readerGone() const
{
    // A pipe whose every reader has closed it polls as an error on its writing end.
    pollfd probe = {m_descriptor, POLLOUT, 0};
    return m_pipe && ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLERR) != 0;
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
    if (!m_regular)
        return;
    const qsizetype lineEnd = m_pending.lastIndexOf('\n', from + count - 1);
    if (lineEnd < from)
        return;
    // The file's offset is the end of what was written, also when appending.
    const off_t end = ::lseek(m_descriptor, 0, SEEK_CUR);
    if (end >= 0)
        m_wholeLinesEnd = qint64(end) - (from + count - (lineEnd + 1));
}

void OutputChannel::failLocked(const QString &reason)
{
    m_error = QStringLiteral("cannot write '%1': %2").arg(m_path, reason);
    closeLocked();
    Q_EMIT failed(m_error);
}

void OutputChannel::closeLocked()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    m_open = false;
    m_pending.clear();
    m_pendingSize = 0;
    // The timer belongs to the thread that made the channel; it is stopped only there.
    if (m_retry.isActive() && thread() == QThread::currentThread())
        m_retry.stop();
}
