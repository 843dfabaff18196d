#pragma once

#include "core/Clock.h"
#include "core/EventLog.h"
#include "core/LogFile.h"
#include "core/TimeTexts.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <optional>

class QSocketNotifier;

// What a run without a window shares: the event log, standard output (written once an exchange,
// or line by line on a terminal, from any thread), the log file and the stop signals.
class HeadlessSession : public QObject
{
    Q_OBJECT

public:
    // Prints to the descriptor given, standard output by default.
    explicit HeadlessSession(int outputDescriptor = 1);
    ~HeadlessSession() override;

    // An address that can be used, or a reason why not.
    static QString addressProblem(const QString &address);
    // The line that shows a reply, without the time of day.
    static QString replyLine(const QString &reply, qint64 roundTripMs);

    EventLog &log() { return m_log; }

    // The printing members may be called from any thread: a run's links print their own lines.
    // Hands what was printed to standard output. A closed pipe or a full device stops the run.
    void flush();
    void printSummary(qint64 framesSent, qint64 replies, qint64 answered, qint64 framesNotSent, qint64 refusedLines,
                      const QString &more);
    // A line as it is, without the time of day.
    void printLine(const QString &line);
    // Text that holds its own line ends, as it is.
    void printText(const QString &text);
    // An event-log line for the log file, if one is kept.
    void logToFile(const QString &line);
    // Whether the output is a terminal, on which each line is shown as it comes rather than once
    // its exchange is over.
    bool showsLinesAtOnce() const { return m_terminal; }

    // Appends every log line to the file from now on; the reason it cannot be opened, or empty.
    QString openLogFile(const QString &path);
    // Replies that did not match what was expected, for the summary.
    void setMismatches(qint64 mismatches) { m_mismatches = mismatches; }

    // Set once the run must end before its work is done: 128 + the signal for SIGINT, SIGTERM
    // and SIGHUP, 141 for a closed output pipe (as a process ended by SIGPIPE), 2 for another
    // output error. stopRequested() tells the run to close what is in progress.
    std::optional<int> stopStatus() const { return m_stopStatus; }

Q_SIGNALS:
    void stopRequested();

private:
    void stop(int status);
    void takeSignal();

    // What is printed waits here until flush() hands it to standard output, or at once on a
    // terminal.
    void append(const QByteArray &bytes);
    void handOver();
    bool writePending(int &error);

    int m_outputDescriptor;
    bool m_terminal;
    QMutex m_pendingLock;
    QByteArray m_pending;
    QMutex m_flushLock; // held by the one thread writing m_writing
    QByteArray m_writing;
    std::atomic<bool> m_handOverWanted{false};
    std::atomic<int> m_failedStatus{0}; // the exit status that a failed write calls for
    std::atomic<bool> m_failureTaken{false};
    QMutex m_logFileLock;
    SystemClock m_clock;
    EventLog m_log{m_clock, TimeTexts::Style::TwentyFourHour};
    QSocketNotifier *m_signalNotifier = nullptr;
    std::optional<int> m_stopStatus;
    qint64 m_mismatches = 0;
    LogFile m_logFile;
};
