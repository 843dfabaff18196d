#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <deque>

class QSocketNotifier;

// The whole lines of a descriptor that may hold none yet, such as a pipe or a terminal on standard
// input: read where it stands, never sought, and kept for a reader in any thread. Once started, a
// notifier on the descriptor reads what it holds as it comes, in the event loop of the thread that
// made the feed, so that a slow writer holds up nothing else; a reader that may wait reads for
// itself instead. Lines end as DataFileReader's do: LF or CRLF, the last one without either; a
// line longer than DataFileReader::MaxLineBytes keeps its first MaxLineBytes; a failed read ends
// reading for good, and the line it cut is not kept.
class LineFeed : public QObject
{
    Q_OBJECT

public:
    struct Taken
    {
        enum class What {
            Line,
            NotYet, // none has come yet; more may
            End,
            Failed, // errorString() says why
        };
        What what = What::NotYet;
        QByteArray line; // without its line end
    };

    explicit LineFeed(int descriptor, QObject *parent = nullptr);
    ~LineFeed() override;

    // Reads as the event loop finds bytes on the descriptor.
    void start();
    // Reads nothing more: what the descriptor still holds stays there.
    void stop();
    // Reads once, waiting as a read of the descriptor waits, for a reader that may wait (check).
    void readOnce();

    // Any thread may call these.
    Taken take();
    // Whether the end or a failed read was met: no line comes any more besides those kept.
    bool hasEnded() const;
    QString errorString() const;

Q_SIGNALS:
    // Lines came, or the end, or a failed read: take() has something new. In the feed's thread.
    void linesArrived();

private:
    void readSome();
    void resume();
    void keepLine(); // under the lock
    void endReading(); // under the lock

    const int m_descriptor;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_chunk;
    mutable QMutex m_lock;
    // Under the lock:
    std::deque<QByteArray> m_lines;
    qsizetype m_keptBytes = 0;
    QByteArray m_partial; // the line being read, up to MaxLineBytes of it
    bool m_truncated = false; // the line being read is longer than that
    bool m_ended = false;
    bool m_failed = false;
    bool m_paused = false; // the notifier waits for the reader to take what is kept
    bool m_stopped = false;
    QString m_error;
};
