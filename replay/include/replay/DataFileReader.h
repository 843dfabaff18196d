#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>

// Reads a data file line by line, one character per byte, with LF or CRLF line ends. A line
// longer than MaxLineBytes keeps only its first MaxLineBytes; the rest is read and skipped, so no
// file can exhaust memory. A failed read ends reading for good: the line it cut is not returned,
// so a short record is never taken for a whole one.
class DataFileReader
{
public:
    static constexpr qsizetype MaxLineBytes = 1024 * 1024;

    // Opens a regular file from its first line; anything else (missing, a directory, a FIFO,
    // unreadable) leaves the reader closed.
    bool open(const QString &path);
    // Reads from a device that is already open for reading, known by name; false if it is not.
    bool open(std::unique_ptr<QIODevice> device, const QString &name);
    void close();
    bool isOpen() const { return m_device && m_device->isOpen(); }
    QString path() const { return m_path; }
    // The number of the line that readLine() returned last, counting from 1.
    qint64 lineNumber() const { return m_lineNumber; }

    // The next line without its line end, or nothing at the end of the file or after a read error.
    std::optional<QString> readLine();
    bool hasReadError() const { return m_readFailed; }
    // Why the read failed, as the system tells it.
    QString readError() const { return m_readError; }

private:
    bool refill();

    std::unique_ptr<QIODevice> m_device;
    QString m_path;
    QByteArray m_buffer;
    qsizetype m_position = 0;
    qint64 m_lineNumber = 0;
    bool m_readFailed = false;
    QString m_readError;
};
