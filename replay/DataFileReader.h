#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

// Reads a data file line by line, one character per byte, with LF or CRLF line ends. A line
// longer than MaxLineBytes keeps only its first MaxLineBytes; the rest is read and skipped, so no
// file can exhaust memory.
class DataFileReader
{
public:
    static constexpr qsizetype MaxLineBytes = 1024 * 1024;

    // Opens a regular file from its first line; anything else (missing, a directory, a FIFO,
    // unreadable) leaves the reader closed.
    bool open(const QString &path);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_path; }
    // The number of the line that readLine() returned last, counting from 1.
    qint64 lineNumber() const { return m_lineNumber; }

    // The next line without its line end, or nothing at the end of the file.
    std::optional<QString> readLine();

private:
    bool refill();

    QFile m_file;
    QString m_path;
    QByteArray m_buffer;
    qsizetype m_position = 0;
    qint64 m_lineNumber = 0;
};
