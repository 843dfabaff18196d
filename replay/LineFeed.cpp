#include "replay/LineFeed.h"

#include "replay/DataFileReader.h"

#include <QMutexLocker>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr qsizetype ChunkBytes = 64 * 1024;
// Lines kept and not yet taken, past which the descriptor is left to hold the rest: a writer
// faster than the replay fills the pipe, not this process's memory.
constexpr qsizetype KeptBytes = 256 * 1024;

} // namespace

LineFeed::LineFeed(int descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
{
}

LineFeed::~LineFeed() = default;

void LineFeed::start()
{
    if (m_notifier)
        return;
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LineFeed::readSome);
}

void LineFeed::stop()
{
    const QMutexLocker locker(&m_lock);
    m_stopped = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
}

void LineFeed::readOnce()
{
    readSome();
}

void LineFeed::readSome()
{
    m_chunk.resize(ChunkBytes);
    // The notifier said the descriptor holds something, or its end: one read does not wait.
    const ssize_t got = ::read(m_descriptor, m_chunk.data(), size_t(m_chunk.size()));
    const int error = errno;
    {
        const QMutexLocker locker(&m_lock);
        if (m_stopped || m_ended)
            return;
        if (got < 0) {
            if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
                return; // nothing this time; the notifier or the next read tries again
            m_failed = true;
            m_error = qt_error_string(error);
            m_partial.clear(); // it may be any part of the real line
            endReading();
        } else if (got == 0) {
            if (!m_partial.isEmpty() || m_truncated)
                keepLine();
            endReading();
        } else {
            const char *at = m_chunk.constData();
            const char *const end = at + got;
            const size_t before = m_lines.size();
            while (at < end) {
                const void *newline = std::memchr(at, '\n', size_t(end - at));
                const char *const lineEnd = newline ? static_cast<const char *>(newline) : end;
                const qsizetype length = lineEnd - at;
                const qsizetype room = DataFileReader::MaxLineBytes - m_partial.size();
                if (length > room)
                    m_truncated = true;
                m_partial.append(at, qMin(length, room));
                if (!newline)
                    break;
                keepLine();
                at = lineEnd + 1;
            }
            if (m_keptBytes >= KeptBytes && m_notifier) {
                m_paused = true;
                m_notifier->setEnabled(false);
            }
            if (m_lines.size() == before)
                return; // only part of a line: nothing to take yet
        }
    }
    Q_EMIT linesArrived();
}

void LineFeed::keepLine()
{
    if (!m_truncated && m_partial.endsWith('\r'))
        m_partial.chop(1);
    m_keptBytes += m_partial.size() + 1;
    m_lines.push_back(std::exchange(m_partial, QByteArray()));
    m_truncated = false;
}

void LineFeed::endReading()
{
    m_ended = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
}

void LineFeed::resume()
{
    const QMutexLocker locker(&m_lock);
    if (m_notifier && !m_stopped && !m_ended)
        m_notifier->setEnabled(true);
}

LineFeed::Taken LineFeed::take()
{
    const QMutexLocker locker(&m_lock);
    if (m_lines.empty()) {
        if (m_failed)
            return {Taken::What::Failed, {}};
        return {m_ended ? Taken::What::End : Taken::What::NotYet, {}};
    }
    Taken taken{Taken::What::Line, std::move(m_lines.front())};
    m_lines.pop_front();
    m_keptBytes -= taken.line.size() + 1;
    if (m_paused && m_keptBytes < KeptBytes) {
        // The notifier belongs to the feed's thread; the reader may be in another.
        m_paused = false;
        QMetaObject::invokeMethod(this, &LineFeed::resume, Qt::QueuedConnection);
    }
    return taken;
}

bool LineFeed::hasEnded() const
{
    const QMutexLocker locker(&m_lock);
    return m_ended;
}

QString LineFeed::errorString() const
{
    const QMutexLocker locker(&m_lock);
    return m_error;
}
