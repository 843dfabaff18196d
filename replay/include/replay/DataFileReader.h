#pragma once

#include "replay/LineFeed.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>

// Reads a data file line by line, one character per byte, with LF or CRLF line ends. A line
// longer than MaxLineBytes keeps only its first MaxLineBytes; the rest is read and skipped, so no
// file can exhaust memory. A failed read ends reading for good: the line it cut is not returned,
// so a short record is never taken for a whole one. Standard input, a pipe or a terminal, is read
// by its descriptor through a LineFeed, with the same lines.
class DataFileReader
{
public:
    static constexpr qsizetype MaxLineBytes = 1024 * 1024;

    // How a reader of a descriptor meets a line that has not come yet.
    enum class Waiting {
        ForEachLine, // readLine() waits for it, as a read of the descriptor waits (check)
        Never, // readLine() returns none and isWaiting() says so; feed() says when lines come
    };

    // Whether a data file's name stands for standard input: "-"; a file of that name is "./-".
    static bool isStandardInput(const QString &path) { return path == QLatin1String("-"); }

    // Opens a regular file from its first line; anything else (missing, a directory, a FIFO,
    // unreadable) leaves the reader closed.
    bool open(const QString &path);
    // Reads from a device that is already open for reading, known by name; false if it is not.
    bool open(std::unique_ptr<QIODevice> device, const QString &name);
    // Reads a descriptor that is open for reading (standard input: a pipe, a terminal, a file)
    // from where it stands, by its lines as they come (see LineFeed), known by name; with
    // Waiting::Never the feed reads in this thread's event loop. False if it is not open for
    // reading.
    bool openDescriptor(int descriptor, const QString &name, Waiting waiting);
    // Standard input, named "-", if the program started with one.
    bool openStandardInput(Waiting waiting);
    void close();
    bool isOpen() const { return m_feed || (m_device && m_device->isOpen()); }
    QString path() const { return m_path; }
    // The number of the line that readLine() returned last, counting from 1.
    qint64 lineNumber() const { return m_lineNumber; }

    // The next line without its line end, or nothing at the end of the file or after a read error.
    std::optional<QString> readLine();
    // Whether the last readLine() found no line yet on a descriptor that may still bring some.
    bool isWaiting() const { return m_waiting; }
    // The feed of a descriptor being read, which says when lines come; none for a file.
    LineFeed *feed() const { return m_feed.get(); }
    bool hasReadError() const { return m_readFailed; }

    // The bytes a file held as they were read, for a summary that names the file whose records
    // went out, whatever its path names by the run's end.
    struct Content
    {
        qint64 size = 0;
        QByteArray sha256; // in hex
    };
    // Hashes every byte read from now on: right after open(), before the first line.
    void hashContent();
    // Reads what is left of the file from the device that the lines came from, hashing it too,
    // and gives the size and SHA-256 of all it held; none for a descriptor or a reader that
    // hashes nothing, or after a read error. No line is read after it.
    std::optional<Content> content();
    // Why the read failed, as the system tells it.
    QString readError() const { return m_readError; }

private:
    bool refill();
    std::optional<QString> takeLine();

    std::unique_ptr<QIODevice> m_device;
    std::unique_ptr<LineFeed> m_feed;
    bool m_waitsForLines = false; // Waiting::ForEachLine
    bool m_waiting = false;
    QString m_path;
    QByteArray m_buffer;
    qsizetype m_position = 0;
    qint64 m_lineNumber = 0;
    bool m_readFailed = false;
    QString m_readError;
    std::unique_ptr<QCryptographicHash> m_hash; // of what was read, when asked
    qint64 m_bytesRead = 0;
};
