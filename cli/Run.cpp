#include "cli/Run.h"

#include "cli/CommandLine.h"
#include "cli/HeadlessSession.h"
#include "cli/ReplyPattern.h"
#include "cli/RoundTrips.h"
#include "cli/RunLinks.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

Run::Run(HeadlessSession &session, const CommandLine &commandLine, RunJobs::Source &source, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_jobs(source, commandLine.rate)
{
    const int links = commandLine.connections.value_or(1);
    const int threads = std::clamp(commandLine.threads.value_or(QThread::idealThreadCount()), 1, links);
    const QString port = commandLine.port.value_or(QStringLiteral("50003"));
    // Following each exchange costs a little per frame; only a line that asks for reports pays it.
    const bool record = commandLine.asksForReports();
    qRegisterMetaType<Exchange>();
    // Compiled once for every link: the compiled pattern is shared and only read.
    std::optional<ReplyPattern> expect;
    if (commandLine.expect) {
        QString error; // the command line has refused a pattern that does not compile
        expect = ReplyPattern::compile(*commandLine.expect, error);
    }
    for (int number = 0; number < threads; ++number) {
        // The links are dealt out as evenly as they go.
        const int own = links / threads + (number < links % threads ? 1 : 0);
        auto *worker = new RunLinks(m_jobs, m_session, commandLine.address.value_or(QString()), port,
                                    int(commandLine.replyTimeoutSeconds * 1000), own, record, expect);
        if (threads > 1) {
            auto *thread = new QThread(this);
            worker->moveToThread(thread);
            m_threads.push_back(thread);
        }
        connect(worker, &RunLinks::exchangeRecorded, this, &Run::exchangeRecorded);
        connect(worker, &RunLinks::finished, this, &Run::workerFinished);
        m_workers.push_back(worker);
    }
    connect(&m_session, &HeadlessSession::stopRequested, this, &Run::stopAll);
}

Run::~Run()
{
    for (size_t number = 0; number < m_workers.size(); ++number) {
        if (m_threads.empty()) {
            m_workers[number]->removeLinks();
        } else {
            // The links go in their own thread; the main thread waits for that, not for events.
            QMetaObject::invokeMethod(m_workers[number], "removeLinks", Qt::BlockingQueuedConnection);
            m_threads[number]->quit();
            m_threads[number]->wait();
        }
        delete m_workers[number];
    }
}

void Run::setRestMs(int milliseconds)
{
    for (RunLinks *worker : m_workers)
        worker->setRestMs(milliseconds);
}

void Run::run()
{
    {
        const HeadlessSession::SignalsToMainThread toMain;
        for (QThread *thread : m_threads)
            thread->start();
    }
    for (RunLinks *worker : m_workers)
        QMetaObject::invokeMethod(worker, "start", Qt::QueuedConnection);
    QCoreApplication::exec();
}

void Run::workerFinished()
{
    if (++m_workersFinished < int(m_workers.size()))
        return;
    // Every worker is idle now: its totals are no longer written to.
    for (const RunLinks *worker : m_workers) {
        const RunLinks::Totals &totals = worker->totals();
        m_sent += totals.sent;
        m_notSent += totals.notSent;
        m_replies += totals.replies;
        m_answered += totals.answered;
        m_notAnswered += totals.notAnswered;
        m_roundTrips.insert(m_roundTrips.end(), totals.roundTrips.begin(), totals.roundTrips.end());
    }
    QCoreApplication::exit(0);
}

void Run::stopAll()
{
    m_jobs.stop();
    for (RunLinks *worker : m_workers)
        QMetaObject::invokeMethod(worker, "closeAll", Qt::QueuedConnection);
}

QStringList Run::reportLines() const
{
    QStringList lines;
    if (const std::optional<double> rate = m_jobs.rate())
        lines.append(rateLine(*rate, m_jobs.started(), m_jobs.spanNanoseconds()));
    if (!m_roundTrips.empty())
        lines.append(roundTripLine(m_roundTrips));
    return lines;
}
