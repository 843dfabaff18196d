#pragma once

#include "cli/Exchange.h"
#include "cli/RunJobs.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class HeadlessSession;
class RunLinks;
class QThread;
struct CommandLine;

// The one way send and replay run: frames over K links (one unless asked). With one thread of
// links they live on the application's own event loop; with more, each thread has an event loop
// of its own. The links take their jobs from the shared RunJobs and print their lines
// themselves; this object starts them, stops them on a stop signal and gathers their totals once
// they are finished.
class Run : public QObject
{
    Q_OBJECT

public:
    // The source is called under the jobs' lock, in whichever thread a link asks.
    Run(HeadlessSession &session, const CommandLine &commandLine, RunJobs::Source &source, QObject *parent = nullptr);
    ~Run() override;

    // A link takes its next job this long after its exchange is over (replay's period).
    void setRestMs(int milliseconds);
    // Runs on the application's event loop until no job is left and every exchange is over, or
    // the session is stopped.
    void run();

    qint64 sent() const { return m_sent; }
    qint64 notSent() const { return m_notSent; }
    qint64 replies() const { return m_replies; }
    qint64 answered() const { return m_answered; }
    qint64 notAnswered() const { return m_notAnswered; }
    // The lines that go before the run's summary: the rate asked and held, when a rate was asked,
    // and the round trips, when an exchange was answered.
    QStringList reportLines() const;

Q_SIGNALS:
    // An exchange over, from any link, when the line asks for reports.
    void exchangeRecorded(const Exchange &exchange);

private:
    void workerFinished();
    void stopAll();

    HeadlessSession &m_session;
    RunJobs m_jobs;
    std::vector<QThread *> m_threads; // none when the links run on the application's thread
    std::vector<RunLinks *> m_workers;
    int m_workersFinished = 0;
    qint64 m_sent = 0;
    qint64 m_notSent = 0;
    qint64 m_replies = 0;
    qint64 m_answered = 0;
    qint64 m_notAnswered = 0;
    std::vector<qint64> m_roundTrips;
};
