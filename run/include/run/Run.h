#pragma once

#include "report/Exchange.h"
#include "report/RunCounts.h"
#include "report/RunSeconds.h"
#include "run/RunJobs.h"
#include "run/RunLinks.h"
#include "run/RunOptions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class HeadlessSession;
struct LinkSettings;
class PlannedStartTimer;
class ProgressLine;
class QThread;

// The one way send and replay run: frames over K links (one unless asked). With one thread of
// links they live on the application's own event loop; with more, each thread has an event loop
// of its own. The links take their jobs from the shared RunJobs and print their lines
// themselves; this object starts them, stops them on a stop signal, takes what they did once a
// second (for the progress line, the plot and the summary) and once they are finished, which adds
// up to what the whole run did.
class Run : public QObject
{
    Q_OBJECT

public:
    // The source is called under the jobs' lock, in whichever thread a link asks.
    Run(HeadlessSession &session, const RunOptions &options, const LinkSettings &settings, RunJobs::Source &source,
        QObject *parent = nullptr);
    ~Run() override;

    // The threads that a run of these options carries its links on: --threads, or by default as
    // many as the machine has cores, and with a rate over plain TCP no more than the rate needs;
    // never more than one a link.
    static int threadsOf(const RunOptions &options);
    // The most links that a descriptor limit leaves room for on that many threads, besides the
    // descriptors that the program and each thread keep of their own.
    static qint64 linksAllowed(qint64 descriptorLimit, int threads);

    // Where every link's socket comes from (see RunLinks::setSocketFactory); set before run(). The
    // factory is called in each link's own thread, several at once when the links have several.
    void setSocketFactory(const RunLinks::SocketFactory &factory);

    // Runs on the application's event loop until no job is left and every exchange is over, or
    // the session is stopped; with a start time, from that time, or at once when it is past,
    // saying how late; a stop while it waits ends the run with nothing sent.
    void run();

    // What every link did, so far and, once run() returns, in all; and what each second did.
    const RunCounts &counts() const { return m_counts; }
    const RunSeconds &seconds() const { return m_seconds; }
    int threads() const { return int(m_workers.size()); }
    std::optional<double> rateAsked() const { return m_jobs.rate(); }
    std::optional<double> rateHeld() const;
    qint64 framesStarted() const { return m_jobs.started(); }
    // The seconds from the first frame's start to the last one's; none before a frame started.
    std::optional<double> startsSpanSeconds() const;
    // Whether no more frames started because the run's time was up.
    bool reachedDeadline() const { return m_jobs.reachedDeadline(); }
    double elapsedSeconds() const { return m_elapsedSeconds; }
    QDateTime startedAt() const { return m_startedAt; }
    // With a start time: how late the run started, in seconds; 0 within a millisecond of it.
    std::optional<double> startLateSeconds() const { return m_startLateSeconds; }

Q_SIGNALS:
    // An exchange over, from any link, when the line asks for reports.
    void exchangeRecorded(const Exchange &exchange);

private:
    // The run's clock starts and the workers take their first jobs.
    void begin();
    void workerFinished();
    void stopAll();
    // The rate capped at the one asked, if any.
    std::optional<double> withinAsked(std::optional<double> held) const;
    // Asks every worker for what it did since the last time; the answers come to addPart().
    void askForParts();
    void addPart(const RunCounts &part);
    void secondOver();

    HeadlessSession &m_session;
    RunJobs m_jobs;
    std::vector<QThread *> m_threads; // none when the links run on the application's thread
    std::vector<RunLinks *> m_workers;
    int m_workersFinished = 0;
    RunCounts m_counts; // of the seconds over
    RunSeconds m_seconds;
    RunCounts m_second; // the parts of the second being gathered
    size_t m_partsAwaited = 0;
    bool m_finishing = false; // every worker is finished: the last parts are the run's end
    bool m_lastAsked = false; // the last parts were asked for once every worker was finished
    QTimer m_tick;
    QElapsedTimer m_sinceStart;
    QDateTime m_startedAt;
    std::optional<qint64> m_startAtNs;
    std::unique_ptr<PlannedStartTimer> m_startTimer;
    bool m_waiting = false; // for the start time
    std::optional<double> m_startLateSeconds;
    double m_elapsedSeconds = 0;
    std::unique_ptr<ProgressLine> m_progress;
};
