#include "replay/DataFileReader.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr qsizetype BufferBytes = 256 * 1024;

// Taken before main(): a program started without standard input has descriptor 0 given to the
// first thing it opens, such as the event loop's own descriptor, which is no data to read.
const bool standardInputAtStart = ::fcntl(STDIN_FILENO, F_GETFD) >= 0;
} // namespace

bool DataFileReader::open(const QString &path)
{
    // Closing first means that a failed open leaves the reader closed, not on the previous file.
    close();
    // Opening a FIFO would wait for a writer; only regular files are data files.
    if (!QFileInfo(path).isFile())
        return false;
    auto file = std::make_unique<QFile>(path);
    // Unbuffered because m_buffer already does that work; QFile would otherwise copy each block
    // once more.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    return open(std::move(file), path);
}

bool DataFileReader::open(std::unique_ptr<QIODevice> device, const QString &name)
{
    close();
    if (!device || !device->isReadable())
        return false;
    m_device = std::move(device);
    m_path = name;
    return true;
}

bool DataFileReader::openDescriptor(int descriptor, const QString &name, Waiting waiting)
{
    close();
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY)
        return false;
    m_feed = std::make_unique<LineFeed>(descriptor);
    m_waitsForLines = waiting == Waiting::ForEachLine;
    if (!m_waitsForLines)
        m_feed->start();
    m_path = name;
    return true;
}

bool DataFileReader::openStandardInput(Waiting waiting)
{
    if (!standardInputAtStart) {
        close();
        return false;
    }
    return openDescriptor(STDIN_FILENO, QStringLiteral("-"), waiting);
}

void DataFileReader::close()
{
    m_device.reset();
    m_feed.reset();
    m_waitsForLines = false;
    m_waiting = false;
    m_path.clear();
    m_buffer.clear();
    m_position = 0;
    m_lineNumber = 0;
    m_readFailed = false;
    m_readError.clear();
    m_hash.reset();
    m_bytesRead = 0;
}

void DataFileReader::hashContent()
{
    m_hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
}

std::optional<DataFileReader::Content> DataFileReader::content()
{
    if (!m_hash || !m_device || m_readFailed)
        return std::nullopt;
    // The lines not read yet are in the buffer, hashed when it was filled; the rest comes after.
    m_buffer.clear();
    m_position = 0;
    QByteArray rest(BufferBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = m_device->read(rest.data(), BufferBytes);
        if (got < 0) {
            m_readFailed = true;
            m_readError = m_device->errorString();
            return std::nullopt;
        }
        if (got == 0)
            break;
        m_hash->addData(QByteArrayView(rest.constData(), got));
        m_bytesRead += got;
    }
    return Content{m_bytesRead, m_hash->result().toHex()};
}

bool DataFileReader::refill()
{
    m_buffer.resize(BufferBytes);
    const qint64 got = m_device->read(m_buffer.data(), BufferBytes);
    m_buffer.resize(got > 0 ? got : 0);
    m_position = 0;
    if (m_hash && got > 0) {
        m_hash->addData(QByteArrayView(m_buffer.constData(), got));
        m_bytesRead += got;
    }
    if (got < 0) {
        m_readFailed = true;
        m_readError = m_device->errorString();
    }
    return got > 0;
}

std::optional<QString> DataFileReader::readLine()
{
    m_waiting = false;
    if (!isOpen() || m_readFailed)
        return std::nullopt;
    if (m_feed)
        return takeLine();
    if (m_position >= m_buffer.size() && !refill())
        return std::nullopt;

    // Most lines lie whole in the buffer and become text straight from it.
    const char *start = m_buffer.constData() + m_position;
    const qsizetype available = m_buffer.size() - m_position;
    if (const void *newline = std::memchr(start, '\n', size_t(available))) {
        qsizetype length = static_cast<const char *>(newline) - start;
        m_position += length + 1;
        if (length <= MaxLineBytes) {
            if (length > 0 && start[length - 1] == '\r')
                --length;
            ++m_lineNumber;
            return QString::fromLatin1(start, length);
        }
        m_position -= length + 1;
    }

    QByteArray line;
    bool truncated = false;
    for (;;) {
        if (m_position >= m_buffer.size() && !refill()) {
            if (m_readFailed)
                return std::nullopt; // the line read so far may be any part of the real one
            break;
        }
        start = m_buffer.constData() + m_position;
        const qsizetype left = m_buffer.size() - m_position;
        const void *newline = std::memchr(start, '\n', size_t(left));
        const qsizetype length = newline ? static_cast<const char *>(newline) - start : left;

        const qsizetype room = MaxLineBytes - line.size();
        if (length > room)
            truncated = true;
        line.append(start, qMin(length, room));
        m_position += length;
        if (newline) {
            ++m_position;
            break;
        }
    }
    if (!truncated && line.endsWith('\r'))
        line.chop(1);
    ++m_lineNumber;
    return QString::fromLatin1(line);
}

std::optional<QString> DataFileReader::takeLine()
{
    for (;;) {
        LineFeed::Taken taken = m_feed->take();
        switch (taken.what) {
        case LineFeed::Taken::What::Line: ++m_lineNumber; return QString::fromLatin1(taken.line);
        case LineFeed::Taken::What::NotYet:
            if (m_waitsForLines) {
                m_feed->readOnce();
                continue;
            }
            m_waiting = true;
            return std::nullopt;
        case LineFeed::Taken::What::End: return std::nullopt;
        case LineFeed::Taken::What::Failed:
            m_readFailed = true;
            m_readError = m_feed->errorString();
            return std::nullopt;
        }
    }
}
