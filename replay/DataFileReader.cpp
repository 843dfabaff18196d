#include "DataFileReader.h"

#include <QFileInfo>

#include <cstring>

namespace {
constexpr qsizetype BufferBytes = 256 * 1024;
}

bool DataFileReader::open(const QString &path)
{
    close();
    // Opening a FIFO would wait for a writer; only regular files are data files.
    if (!QFileInfo(path).isFile())
        return false;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_path = path;
    return true;
}

void DataFileReader::close()
{
    m_file.close();
    m_path.clear();
    m_buffer.clear();
    m_position = 0;
    m_lineNumber = 0;
}

bool DataFileReader::refill()
{
    m_buffer.resize(BufferBytes);
    const qint64 got = m_file.read(m_buffer.data(), BufferBytes);
    m_buffer.resize(got > 0 ? got : 0);
    m_position = 0;
    return got > 0;
}

std::optional<QString> DataFileReader::readLine()
{
    if (!m_file.isOpen())
        return std::nullopt;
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
        if (m_position >= m_buffer.size() && !refill())
            break;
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
