#pragma once

#include "core/Clock.h"
#include "core/EventLog.h"
#include "core/LogFile.h"
#include "core/OutputChannel.h"
#include "core/StopReason.h"
#include "core/StopSignals.h"
#include "core/TimeTexts.h"

#include <QMutex>
#include <QObject>

#include <csignal>
#include <optional>
#include <vector>

// What a run without a window shares: the event log, standard output (printed to from any thread,
// handed on once an exchange, or line by line on a terminal), the log file and the stop signals.
class HeadlessSession : public QObject
{
    Q_OBJECT

public:
    // Prints to the descriptor given, standard output by default, standard error when a report
    // takes standard output.
    explicit HeadlessSession(int outputDescriptor = 1);
    ~HeadlessSession() override;

    // The line that shows a reply, without the time of day; the round trip as the Round trip
    // line gives it, with decimals below a millisecond.
    static QString replyLine(const QString &reply, qint64 roundTripNs);
    // An event-log line as a run without a window prints it, logs it to the file and hands it to
    // the reports: with its control characters escaped (escapedText), as the data file's records,
    // the receiver's replies and the system's texts come into the lines as they are. The window
    // shows its lines as they are.
    static QString printedLogLine(const QString &line);

    EventLog &log() { return m_log; }
    // Quiet: the session's own log lines (the data file's) go to the log file only.
    void setQuiet(bool quiet) { m_quiet = quiet; }

    // The printing members may be called from any thread: a run's links print their own lines.
    // Hands what was printed to standard output. A closed pipe or a full device stops the run.
    void flush();
    // The run's last line: everything printed goes out now.
    void printSummary(const QString &line);
    // A line as it is, without the time of day.
    void printLine(const QString &line);
    // A progress line among the lines of a quiet run on a terminal: rewritten in place, and
    // erased before the next line printed, which takes its place. A line that the output does not
    // take at once is dropped, as ProgressLine drops it. Asked for before the run starts.
    void setProgressAmongLines() { m_progressAmongLines = true; }
    void showProgress(const QString &line);
    // Ends a progress line still shown, before the run's last lines.
    void endProgress();
    // Text that holds its own line ends, as it is.
    void printText(const QString &text);
    // An event-log line for the log file, if one is kept.
    void logToFile(const QString &line);
    bool keepsLogFile() const { return m_logFile.isOpen(); }
    // Whether the output is a terminal, on which each line is shown as it comes rather than once
    // its exchange is over.
    bool showsLinesAtOnce() const { return m_terminal; }
    // The descriptor that the lines go to.
    int linesDescriptor() const { return m_linesDescriptor; }

    // Appends every log line to the file from now on; the reason it cannot be opened, or empty.
    QString openLogFile(const QString &path);
    // Hands on the rest of the log file and closes it, waiting for a slow reader as
    // OutputChannel::finish() does.
    void finishLogFile(const OutputChannel::WaitLeft &waitLeft) { m_logFile.channel().finish(waitLeft); }

    // Set once the run must end before its work is done: a stop signal (SIGINT, SIGTERM or
    // SIGHUP), standard output's pipe closed by its reader, or an output that could not be
    // written. stopRequested() tells the run to close what is in progress.
    std::optional<StopReason> stopReason() const;

    // A file the run writes: a failed write ends the run with one line, "<option> cannot write
    // '<FILE>': <reason>", as an output that failed.
    void watchOutput(OutputChannel &channel, const QString &option);
    // A report on standard output: as a file the run writes, except that a reader that leaves
    // ends the run as a closed standard output does, without a word.
    void watchStandardOutput(OutputChannel &channel, const QString &option);
    // Thread-safe: says the message on standard error and ends the run as an output that failed;
    // only the first failure of a run is said.
    void outputFailed(const QString &message);
    // Whether standard output or a file the run writes holds as much as a slow reader may leave;
    // no new frame starts meanwhile.
    bool outputsFull() const;

    // While one lives, threads started take no stop signal: it comes to the main thread, whose
    // write it may have to interrupt.
    class SignalsToMainThread
    {
    public:
        SignalsToMainThread();
        ~SignalsToMainThread();
        SignalsToMainThread(const SignalsToMainThread &) = delete;
        SignalsToMainThread &operator=(const SignalsToMainThread &) = delete;

    private:
        sigset_t m_saved;
    };

Q_SIGNALS:
    void stopRequested();

private:
    void stop(const StopReason &reason);
    void fail(const StopReason &reason, const QString &message);

    // What is printed goes to standard output at the next flush(), or at once on a terminal.
    void print(const QByteArray &bytes);
    // Hands on everything printed, waiting for standard output as long as it takes, unless the
    // run is being stopped.
    void writeAllOut();
    // A failed write of standard output: a closed pipe ends the run as SIGPIPE would have, without
    // a word; anything else is said.
    void outputChannelFailed();

    int m_linesDescriptor;
    bool m_terminal;
    // Written from the main thread alone: a stop signal comes to it, and ends a write that waits
    // for an output that takes nothing more.
    OutputChannel m_output;
    mutable QMutex m_failureLock;
    std::optional<StopReason> m_failure; // of the first failed write, from any thread
    std::vector<OutputChannel *> m_watched;
    SystemClock m_clock;
    EventLog m_log{m_clock, TimeTexts::Style::TwentyFourHour};
    StopSignals m_stopSignals;
    std::optional<StopReason> m_stopReason;
    LogFile m_logFile;
    bool m_quiet = false; // set before the run, only read while it goes
    // Whether the lines' last bytes are a progress line, which the next line erases; under the
    // lock, so that a line printed from a link's thread and the progress line come in order.
    bool m_progressAmongLines = false; // set before the run, only read while it goes
    QMutex m_progressLock;
    bool m_progressShown = false;
};
