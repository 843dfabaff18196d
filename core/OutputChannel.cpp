#include "core/OutputChannel.h"

#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

OutputChannel::OutputChannel(QObject *parent)
    : QObject(parent)
{
    m_retry.setInterval(50);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        const QMutexLocker locker(&m_lock);
        drainLocked(0);
    });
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
    if (!drainLocked(0))
        return false;
    // A run holds back its frames while the channel is full; what comes all the same (the window's
    // log) has a limit too.
    if (m_pending.size() > HardBound) {
        failLocked(QStringLiteral("the reader left more than %1 MiB unread").arg(HardBound >> 20));
        return false;
    }
    return true;
}

bool OutputChannel::flush(int waitMs)
{
    const QMutexLocker locker(&m_lock);
    return m_open ? drainLocked(waitMs) : m_error.isEmpty();
}

bool OutputChannel::finish(int waitMs)
{
    const QMutexLocker locker(&m_lock);
    if (!m_open)
        return m_error.isEmpty();
    const bool written = drainLocked(waitMs);
    closeLocked();
    return written;
}

QString OutputChannel::error() const
{
    const QMutexLocker locker(&m_lock);
    return m_error;
}

bool OutputChannel::drainLocked(int waitMs)
{
    qsizetype done = 0;
    QString failure;
    while (m_open && done < m_pending.size()) {
        const ssize_t written = ::write(m_descriptor, m_pending.constData() + done, size_t(m_pending.size() - done));
        if (written >= 0) {
            done += written;
            continue;
        }
        if (errno == EINTR)
            continue; // a regular file's write, which a signal does not end
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            failure = qt_error_string(errno);
            break;
        }
        if (waitMs == 0)
            break;
        pollfd ready = {m_descriptor, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, waitMs);
        if (polled < 0 && errno == EINTR) {
            // A signal while waiting for a slow reader: the run is being stopped.
            failure = QStringLiteral("the reader took nothing before the run was stopped");
            break;
        }
        if (polled == 0) {
            failure = QStringLiteral("the reader took nothing for %1 ms").arg(waitMs);
            break;
        }
    }
    if (!failure.isEmpty()) {
        failLocked(failure);
        return false;
    }
    m_pending.remove(0, done);
    if (m_pending.capacity() > Bound && m_pending.size() < Bound / 4)
        m_pending.squeeze(); // what a slow reader once left is not held for the rest of the run
    m_pendingSize = m_pending.size();
    return true;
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
