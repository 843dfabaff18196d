#pragma once

#include <QByteArray>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>

// A file that a run writes (a report, the log file), written from any thread. A regular file is
// written as the bytes come. Anything else (a FIFO, a pipe, a terminal) is opened and written
// without waiting: a FIFO that no process reads is refused at once, where a plain open would wait
// for a reader for ever, and what the reader has not taken yet waits here, up to a bound, and is
// handed on as the descriptor takes it; isFull() tells the run to start no new work meanwhile.
// A write that fails closes the channel and emits failed().
class OutputChannel : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Truncate, Append };
    // What a channel holds for a slow reader before it counts as full.
    static constexpr qsizetype Bound = 1 << 20;
    // What it holds at most: past that, the channel fails.
    static constexpr qsizetype HardBound = 16 * Bound;

    explicit OutputChannel(QObject *parent = nullptr);
    ~OutputChannel() override;

    // The reason the path cannot be opened for writing, or an empty text. A file opened to be
    // truncated keeps what it holds until begin(), so that a run refused after opening it (for
    // another output that cannot be had) leaves it as it was.
    QString open(const QString &path, Mode mode);
    void begin();
    bool isOpen() const { return m_open; }
    QString fileName() const { return m_path; }

    // Takes the bytes; false once the channel has failed or is closed.
    bool write(const QByteArray &bytes);
    bool isFull() const { return m_pendingSize.load(std::memory_order_relaxed) >= Bound; }
    // How long a last hand-on may still wait for a slow reader, asked again as it waits: -1 for
    // as long as it takes, else the milliseconds left.
    using WaitLeft = std::function<int()>;
    // Hands on everything held and closes the file, waiting for a slow reader as waitLeft()
    // allows, but not past a signal; false when it could not.
    bool finish(const WaitLeft &waitLeft = [] { return -1; });
    // "cannot write '<FILE>': <reason>", once a write failed.
    QString error() const;

Q_SIGNALS:
    // From the thread whose write failed, once.
    void failed(const QString &error);

private:
    // Writes what it can now (no waitLeft), or all of it. Under m_lock.
    bool drainLocked(const WaitLeft *waitLeft);
    void retry(); // writes what standard output did not take before
    void failLocked(const QString &reason);
    // How much of what is pending from there goes in the next write.
    bool readerGone() const;
    qsizetype wholeLinesThatFit(qsizetype from) const;
    // Keeps where the last whole line written ends, to cut back to on a failure.
    void noteWritten(qsizetype from, qsizetype count);
    void closeLocked();

    mutable QRecursiveMutex m_lock; // failed()'s handler may ask for error()
    int m_descriptor = -1;
    bool m_regular = true;
    bool m_truncateAtBegin = false;
    bool m_pipe = false;
    qint64 m_wholeLinesEnd = -1; // a regular file's offset after its last whole line written
    std::atomic<bool> m_open{false};
    QString m_path;
    QByteArray m_pending;
    std::atomic<qsizetype> m_pendingSize{0};
    QString m_error;
    QTimer m_retry; // hands on what a slow reader left, while the event loop runs
};
