#pragma once

#include "cli/Exchange.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class HeadlessSession;
class LoadWorker;
class QThread;
struct CommandLine;

// Frames over K links spread over worker threads, each thread with an event loop of its own.
// This object stays on the main thread: it hands the next job to a free link, paces the starts
// when a rate is asked, prints what the workers log (the one writer of standard output) and
// gathers their results.
class LoadRun : public QObject
{
    Q_OBJECT

public:
    struct Job
    {
        quint64 number = 0;
        QString frame;
        QString name; // the reports' name for it
        qint64 line = -1; // replay: the line that completed the record
    };
    // The next job, or none when there is no more work: asked only when a link is free and, at
    // a rate, when the next start is due.
    using NextJob = std::function<std::optional<Job>()>;

    LoadRun(HeadlessSession &session, const CommandLine &commandLine, QObject *parent = nullptr);
    ~LoadRun() override;

    // A link takes its next job this long after its exchange is over (replay's period).
    void setRestMs(int milliseconds) { m_restMs = milliseconds; }
    // Runs on the application's event loop until no job is left and every exchange is over, or
    // the session is stopped.
    void run(NextJob nextJob);

    qint64 replies() const;
    qint64 answered() const { return m_answered; }
    qint64 notAnswered() const { return m_notAnswered; }
    // The lines that go before the run's summary: the rate asked and held, the round trips.
    QStringList reportLines() const;

Q_SIGNALS:
    // An exchange over, from any link, when the line asks for reports.
    void exchangeRecorded(const Exchange &exchange);
    void sendAnswered(quint64 job, bool written);
    void exchangeDone(quint64 job, bool answered);

private:
    void pump();
    void linkFree(int link);
    void stopAll();
    void onSendAnswered(int link, quint64 job, bool written, const QString &lines);
    void onExchangeDone(int link, quint64 job, bool answered, qint64 roundTrip, qint32 replies, const QString &lines);

    HeadlessSession &m_session;
    NextJob m_nextJob;
    std::vector<QThread *> m_threads;
    std::vector<LoadWorker *> m_workers;
    std::vector<int> m_linkWorker; // the worker of each link
    std::vector<qint32> m_linkReplies;
    std::deque<int> m_freeLinks;
    std::optional<double> m_rate;
    int m_restMs = 0;
    int m_resting = 0;
    int m_inFlight = 0;
    bool m_stopping = false;
    bool m_done = false;
    QTimer m_pace;
    qint64 m_firstStart = 0; // the intended start of the first frame, steady nanoseconds
    qint64 m_lastStart = 0; // when the last frame was handed to its link
    qint64 m_started = 0;
    qint64 m_answered = 0;
    qint64 m_notAnswered = 0;
    std::vector<qint64> m_roundTrips; // nanoseconds, one for every answered exchange
};
