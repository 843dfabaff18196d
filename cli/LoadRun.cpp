/*
 * Spreads jobs over a number of links that live in worker threads, while all bookkeeping stays in
 * the thread of this object. pump() is the centre: it takes a free link, asks for a job and queues
 * it to the link's worker. The worker's signals come back as queued calls, which free the link and
 * call pump() again. Every link is free, in flight or resting, and the run ends when nothing is in
 * flight and no further job can come.
 */
#include "cli/LoadRun.h"

#include "cli/CommandLine.h"
#include "cli/HeadlessSession.h"
#include "cli/LoadWorker.h"
#include "cli/RoundTrips.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <numeric>

LoadRun::LoadRun(HeadlessSession &session, const CommandLine &commandLine, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_rate(commandLine.rate)
{
    const int links = commandLine.connections.value_or(1);
    // There are never more threads than links: 3 links on 8 cores get 3 threads. `links` must be
    // at least 1, as the bounds of the clamp would otherwise cross.
    const int threads = std::clamp(commandLine.threads.value_or(QThread::idealThreadCount()), 1, links);
    const QString port = commandLine.port.value_or(QStringLiteral("50003"));
    // Following each exchange costs a little per frame; only a line that asks for reports pays it.
    const bool record = commandLine.asksForReports();
    // Exchange travels between threads in a queued signal, which needs its type registered.
    qRegisterMetaType<Exchange>();
    for (int number = 0; number < threads; ++number) {
        // Made without a parent, since Qt does not move an object that has one to another thread;
        // the destructor therefore deletes it by hand.
        auto *worker = new LoadWorker(commandLine.address.value_or(QString()), port, int(commandLine.replyTimeoutSeconds * 1000),
                                      record, commandLine.expect);
        auto *thread = new QThread(this);
        worker->moveToThread(thread);
        connect(worker, &LoadWorker::linesReady, this, [this](const QString &lines) { m_session.printText(lines); });
        connect(worker, &LoadWorker::sendAnswered, this, &LoadRun::onSendAnswered);
        connect(worker, &LoadWorker::exchangeRecorded, this, &LoadRun::exchangeRecorded);
        connect(worker, &LoadWorker::exchangeDone, this, &LoadRun::onExchangeDone);
        thread->start();
        m_threads.push_back(thread);
        m_workers.push_back(worker);
    }
    for (int link = 0; link < links; ++link) {
        // With 5 links and 2 threads, worker 0 gets links 0, 2 and 4, and worker 1 gets 1 and 3.
        const int worker = link % threads;
        m_linkWorker.push_back(worker);
        // Queued, so that the link is created in its worker's thread and before any offer, which
        // is posted later to the same worker.
        QMetaObject::invokeMethod(m_workers[size_t(worker)], "addLink", Qt::QueuedConnection, Q_ARG(int, link));
        m_freeLinks.push_back(link);
    }
    m_linkReplies.assign(size_t(links), 0);
    m_pace.setSingleShot(true);
    m_pace.setTimerType(Qt::PreciseTimer);
    connect(&m_pace, &QTimer::timeout, this, &LoadRun::pump);
    connect(&m_session, &HeadlessSession::stopRequested, this, &LoadRun::stopAll);
}

LoadRun::~LoadRun()
{
    for (size_t number = 0; number < m_workers.size(); ++number) {
        // The links go in their own thread; the main thread waits for that, not for events.
        QMetaObject::invokeMethod(m_workers[number], "removeLinks", Qt::BlockingQueuedConnection);
        // The thread must have finished before its worker is deleted from here.
        m_threads[number]->quit();
        m_threads[number]->wait();
        delete m_workers[number];
    }
}

void LoadRun::run(NextJob nextJob)
{
    m_nextJob = std::move(nextJob);
    m_firstStart = LoadWorker::steadyNanoseconds();
    // The first pump has to run inside exec(): an exit() called before the event loop starts has
    // no effect, and a run without jobs would never return.
    QMetaObject::invokeMethod(this, &LoadRun::pump, Qt::QueuedConnection);
    QCoreApplication::exec();
}

void LoadRun::pump()
{
    if (m_done)
        return;
    while (!m_stopping && !m_session.stopStatus() && !m_freeLinks.empty()) {
        const qint64 now = LoadWorker::steadyNanoseconds();
        // Each start is planned from the first, not from the one before it, so that a late start
        // is not carried into the next ones.
        const qint64 planned = m_rate ? m_firstStart + qint64(std::llround(double(m_started) * 1e9 / *m_rate)) : now;
        if (planned > now) {
            // Rounded up, so that the timer is not set short of the planned time: 1.2 ms ahead
            // gives 2 ms.
            m_pace.start(int((planned - now + 999999) / 1000000));
            return;
        }
        // Asked only when a link is free and the start is due, so a job that is handed out is
        // always sent on.
        std::optional<Job> job = m_nextJob();
        if (!job)
            break;
        const int link = m_freeLinks.front();
        m_freeLinks.pop_front();
        ++m_started;
        ++m_inFlight;
        m_lastStart = now;
        QMetaObject::invokeMethod(m_workers[size_t(m_linkWorker[size_t(link)])], "offer", Qt::QueuedConnection, Q_ARG(int, link),
                                  Q_ARG(quint64, job->number), Q_ARG(QString, job->frame), Q_ARG(qint64, planned),
                                  Q_ARG(QString, job->name), Q_ARG(qint64, job->line));
    }
    const bool stopped = m_stopping || m_session.stopStatus();
    // While a link rests, the loop may have ended for want of a free link and not of a job, so the
    // run waits for it. A stop does not wait for rests, only for what is in flight.
    if (m_inFlight == 0 && (stopped || m_resting == 0)) {
        m_done = true;
        m_pace.stop();
        QCoreApplication::exit(0);
    }
}

// Must be called once for each job sent out, or m_inFlight never returns to 0 and the run does not
// end.
void LoadRun::linkFree(int link)
{
    --m_inFlight;
    if (m_restMs > 0 && !m_stopping) {
        ++m_resting;
        QTimer::singleShot(m_restMs, this, [this, link] {
            --m_resting;
            m_freeLinks.push_back(link);
            pump();
        });
    } else {
        m_freeLinks.push_back(link);
    }
    m_session.flush();
    pump();
}

void LoadRun::stopAll()
{
    m_stopping = true;
    m_pace.stop();
    for (LoadWorker *worker : m_workers)
        QMetaObject::invokeMethod(worker, "closeAll", Qt::QueuedConnection);
    // Ends the run at once if nothing is in flight; otherwise the workers' answers lead to the
    // last pump.
    pump();
}

void LoadRun::onSendAnswered(int link, quint64 job, bool written, const QString &lines)
{
    m_session.printText(lines);
    // Emitted before the link is freed, so that listeners have dealt with the failure when pump()
    // asks for the next job. A written frame keeps its link until onExchangeDone().
    Q_EMIT sendAnswered(job, written);
    if (!written)
        linkFree(link);
}

void LoadRun::onExchangeDone(int link, quint64 job, bool answered, qint64 roundTrip, qint32 replies, const QString &lines)
{
    m_session.printText(lines);
    // The link's count replaces the earlier one and is not added to it; replies() sums the latest
    // count of each link.
    m_linkReplies[size_t(link)] = replies;
    ++(answered ? m_answered : m_notAnswered);
    if (answered && roundTrip >= 0)
        m_roundTrips.push_back(roundTrip);
    Q_EMIT exchangeDone(job, answered);
    linkFree(link);
}

qint64 LoadRun::replies() const
{
    return std::accumulate(m_linkReplies.begin(), m_linkReplies.end(), qint64(0));
}

QStringList LoadRun::reportLines() const
{
    QStringList lines;
    if (m_rate)
        lines.append(rateLine(*m_rate, m_started, m_lastStart - m_firstStart));
    if (!m_roundTrips.empty())
        lines.append(roundTripLine(m_roundTrips));
    return lines;
}
