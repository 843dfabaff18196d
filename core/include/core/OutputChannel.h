#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>

class QSocketNotifier;

// An output of a run: a file that it writes (a report, the log file), opened by its path, or
// standard output, opened on its descriptor. A regular file is written as the bytes come.
// Anything else (a FIFO, a pipe, a terminal) is written without waiting: what the reader has not
// taken yet waits here and is handed on as the descriptor takes it; isFull() tells the run to
// start no new work meanwhile. A file opened by its path that is a FIFO no process reads is
// refused at once, where a plain open would wait for a reader for ever. A write that fails
// closes the channel and emits failed().
class OutputChannel : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Truncate, Append };
    // What a channel holds for a slow reader before it counts as full.
    static constexpr qsizetype Bound = 1 << 20;
    // What it holds at most, where Rules::hardBound says so: past that, the channel fails.
    static constexpr qsizetype HardBound = 16 * Bound;

    // How a channel is written, besides what its file is. The defaults are those of the files a
    // run writes.
    struct Rules
    {
        enum class Writers {
            // Any thread, each write handed on at once, under the channel's lock.
            AnyThread,
            // The channel's own thread alone: what any thread writes waits, in its order, until
            // flush() hands it on, in the own thread's event loop when another thread asks.
            // Standard output is written so: a stop signal comes to the main thread alone and
            // must be able to end a write that waits, and a link's lines go out in one write
            // for each exchange.
            OwnThread,
        };
        Writers writers = Writers::AnyThread;
        // Whether what a reader leaves unread may grow past HardBound, or fails the channel
        // there. A run holds back its frames while a channel is full; what comes all the same
        // (the window's log) has a limit. Standard output has none: only the lines of the
        // exchanges under way come while the run holds back.
        bool hardBound = true;
        enum class Stopped {
            // The channel fails, as for a write that failed, and its failure is said.
            Fails,
            // What the reader did not take is dropped and the channel stays open, for the lines
            // still to come: standard output, of which the exit status says the run was stopped.
            DropsTheRest,
        };
        // What a wait that the run's stop ends does with what is left.
        Stopped stopped = Stopped::Fails;
    };

    explicit OutputChannel(QObject *parent = nullptr);
    explicit OutputChannel(const Rules &rules, QObject *parent = nullptr);
    ~OutputChannel() override;

    // The reason the path cannot be opened for writing, or an empty text. A file opened to be
    // truncated keeps what it holds until begin(), so that a run refused after opening it (for
    // another output that cannot be had) leaves it as it was.
    QString open(const QString &path, Mode mode);
    // A descriptor that the process holds and shares with others, standard output: its
    // description is left as it is (never set not to wait, never closed, a file in it never cut
    // back), and so a pipe or a device is written only once poll() says it takes bytes, PIPE_BUF
    // at a time, which it then takes without waiting. A terminal is written through a
    // description of its own that does not wait: it says it takes bytes when it has a little
    // room, and would then make a larger write wait. name is the file's in error().
    void openDescriptor(int descriptor, const QString &name);
    void begin();
    bool isOpen() const { return m_open; }
    QString fileName() const { return m_path; }

    // Takes the bytes; false once the channel has failed or is closed.
    bool write(const QByteArray &bytes);
    // Hands on what the descriptor takes now of what was written. Only a channel of
    // Writers::OwnThread needs it; from another thread, its own thread does so at its next pass
    // of the event loop, many asks making one hand-on.
    void flush();
    bool isFull() const { return m_pendingSize.load(std::memory_order_relaxed) >= Bound; }
    // How long a last hand-on may still wait for a slow reader, asked again as it waits: -1 for
    // as long as it takes, 0 for no longer (the run was stopped), else the milliseconds left.
    using WaitLeft = std::function<int()>;
    // Hands on everything written, waiting for a slow reader as waitLeft() allows, but not past
    // a signal, which comes only to stop the run; false when the channel failed. From the
    // channel's own thread for Writers::OwnThread.
    bool flush(const WaitLeft &waitLeft);
    // Hands on everything as flush(waitLeft) does and closes the file.
    bool finish(const WaitLeft &waitLeft = [] { return -1; });
    // "cannot write '<FILE>': <reason>", once a write failed.
    QString error() const;
    // The reason alone, and the system's number for it (EPIPE: the reader closed the pipe), 0
    // for a failure of the channel's own (its bound, a stop).
    QString failure() const;
    int failureNumber() const;

Q_SIGNALS:
    // From the thread whose write failed, once.
    void failed(const QString &error);

private:
    void startLocked(); // once the descriptor is had
    void handOn(); // an OwnThread channel's hand-on, in its own thread
    void retry(); // writes what the descriptor did not take before
    // Moves what was written into what is pending. Under m_lock.
    void takeWrittenLocked();
    // Writes what it can now (no waitLeft), or all of it. Under m_lock.
    bool drainLocked(const WaitLeft *waitLeft);
    void failLocked(const QString &reason, int number);
    bool readerGone() const;
    // How much of what is pending from there goes in the next write; 0 when nothing can now.
    qsizetype nextWriteSize(qsizetype from) const;
    qsizetype wholeLinesThatFit(qsizetype from) const;
    // Keeps where the last whole line written ends, to cut back to on a failure.
    void noteWritten(qsizetype from, qsizetype count);
    void closeLocked();

    const Rules m_rules;
    // Held while the descriptor is written and its state changes; failed()'s handler may ask
    // for error().
    mutable QRecursiveMutex m_lock;
    // Only around m_written, so that writing never waits for a write to the descriptor.
    QMutex m_writtenLock;
    QByteArray m_written; // taken by write(), not yet pending
    int m_descriptor = -1;
    bool m_ownsDescriptor = true; // false for standard output's, which stays open
    // Standard output's pipe or device, whose description may make a write wait: written once
    // poll() says it takes bytes, PIPE_BUF at a time.
    bool m_descriptionWaits = false;
    bool m_regular = true;
    bool m_truncateAtBegin = false;
    bool m_pipe = false;
    // A regular file's offset after its last whole line written; -1 for a file never cut back.
    qint64 m_wholeLinesEnd = -1;
    std::atomic<bool> m_open{false};
    QString m_path;
    QByteArray m_pending;
    std::atomic<qsizetype> m_pendingSize{0}; // of m_written and m_pending
    QString m_failure;
    int m_failureNumber = 0;
    QTimer m_retry; // hands on what a slow reader left, while the event loop runs
    QSocketNotifier *m_ready = nullptr; // an OwnThread channel's: the descriptor takes bytes again
    std::atomic<bool> m_handOnQueued{false};
};
