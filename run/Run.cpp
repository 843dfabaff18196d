#include "run/Run.h"

#include "core/Clock.h"
#include "report/ClosingLines.h"
#include "run/HeadlessSession.h"
#include "run/PlannedStartTimer.h"
#include "run/ProgressLine.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <utility>

namespace {

constexpr int TickMs = 1000;
// A start later than this after its time is said: a timer's own lateness is well below it.
constexpr qint64 LateStartNs = 1000000;
// Each link holds one descriptor, its connection. Besides, the program keeps its own: the standard
// streams, the log and report files, a terminal's own description, the stop signals', the start
// time's timer, the main event loop's wake-up, name lookups and libraries as they load. And each
// thread: its event loop's wake-up, its planned-start timer, and the one more of a link that
// takes a connection back, which holds it and its listen at once within one handler, so one link
// of a thread at a time.
constexpr qint64 OwnDescriptors = 64;
constexpr qint64 DescriptorsPerThread = 3;

} // namespace

Run::Run(HeadlessSession &session, const RunOptions &options, const LinkSettings &settings, RunJobs::Source &source,
         QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_jobs(source, options.rate)
    , m_startAtNs(options.startAtNs)
{
    if (options.durationSeconds)
        m_jobs.setDuration(qint64(*options.durationSeconds * 1e9));
    if (options.progress)
        m_progress = std::make_unique<ProgressLine>(m_session, options.quiet, STDERR_FILENO);
    m_tick.setInterval(TickMs);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &Run::askForParts);
    const int links = std::max(1, options.connections);
    const int threads = threadsOf(options);
    qRegisterMetaType<Exchange>();
    for (int number = 0; number < threads; ++number) {
        // The links are dealt out as evenly as they go.
        const int own = links / threads + (number < links % threads ? 1 : 0);
        // Following each exchange costs a little per frame; only a run that reports pays it. The
        // compiled pattern is shared by every link and only read.
        auto *worker = new RunLinks(m_jobs, m_session, settings, own, options.record, options.expect);
        if (threads > 1) {
            auto *thread = new QThread(this);
            worker->moveToThread(thread);
            m_threads.push_back(thread);
        }
        worker->setQuiet(options.quiet);
        worker->setRestMs(options.restMs);
        connect(worker, &RunLinks::exchangeRecorded, this, &Run::exchangeRecorded);
        connect(worker, &RunLinks::finished, this, &Run::workerFinished);
        m_workers.push_back(worker);
    }
    connect(&m_session, &HeadlessSession::stopRequested, this, &Run::stopAll);
}

int Run::threadsOf(const RunOptions &options)
{
    int threads = options.threads.value_or(QThread::idealThreadCount());
    if (!options.threads && options.rate && !options.tls)
        threads = std::min(threads, int(std::ceil(*options.rate / RunOptions::StartsPerThread)));
    return std::clamp(threads, 1, std::max(1, options.connections));
}

qint64 Run::linksAllowed(qint64 descriptorLimit, int threads)
{
    return std::max<qint64>(0, descriptorLimit - OwnDescriptors - DescriptorsPerThread * threads);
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

void Run::setSocketFactory(const RunLinks::SocketFactory &factory)
{
    for (RunLinks *worker : m_workers)
        worker->setSocketFactory(factory);
}

void Run::run()
{
    {
        const HeadlessSession::SignalsToMainThread toMain;
        for (QThread *thread : m_threads)
            thread->start();
    }
    if (m_startAtNs) {
        // Everything that can refuse the run has been checked: the wait is on the event loop,
        // so that a stop signal ends it.
        m_startTimer = std::make_unique<PlannedStartTimer>(PlannedStartTimer::Clock::Wall);
        connect(m_startTimer.get(), &PlannedStartTimer::timeout, this, &Run::begin);
        m_waiting = true;
        m_startTimer->startAt(*m_startAtNs);
    } else {
        begin();
    }
    QCoreApplication::exec();
}

void Run::begin()
{
    const qint64 now = wallNanoseconds();
    if (std::exchange(m_waiting, false)) {
        m_startTimer->stop();
        // Said before the first frame, so that a run that could not start on time shows it.
        const qint64 lateNs = now - *m_startAtNs;
        m_startLateSeconds = lateNs > LateStartNs ? double(lateNs) / 1e9 : 0;
        if (lateNs > LateStartNs) {
            m_session.printLine(QStringLiteral("Started %1 s after --start-at").arg(*m_startLateSeconds, 0, 'f', 3));
            m_session.flush();
        }
    }
    // The run's clock starts before any worker can take its first job, from which a run for a
    // time counts its deadline: the elapsed time is never shorter than that time.
    m_startedAt = QDateTime::fromMSecsSinceEpoch(now / 1000000, Qt::UTC);
    m_sinceStart.start();
    for (RunLinks *worker : m_workers)
        QMetaObject::invokeMethod(worker, "start", Qt::QueuedConnection);
    m_tick.start();
}

void Run::askForParts()
{
    // A second whose parts are not all in yet takes the next one's too.
    if (m_partsAwaited > 0)
        return;
    m_partsAwaited = m_workers.size();
    for (RunLinks *worker : m_workers) {
        // Taken in the worker's own thread, so that its links never share what they count.
        QMetaObject::invokeMethod(
            worker,
            [this, worker] {
                QMetaObject::invokeMethod(
                    this, [this, part = worker->takeInterval()] { addPart(part); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
}

void Run::addPart(const RunCounts &part)
{
    m_second += part;
    if (--m_partsAwaited > 0)
        return;
    secondOver();
    if (!m_finishing)
        return;
    if (!m_lastAsked) {
        // These parts were asked for before every worker was finished.
        m_lastAsked = true;
        askForParts();
        return;
    }
    if (m_progress)
        m_progress->end();
    m_elapsedSeconds = double(m_sinceStart.nsecsElapsed()) / 1e9;
    QCoreApplication::exit(0);
}

void Run::secondOver()
{
    const LatencyHistogram &roundTrips = m_second.roundTrips;
    m_seconds.push_back(RunSecond{m_second.exchanges, m_second.failures, roundTrips.percentile(50), roundTrips.percentile(99)});
    m_counts += m_second;
    if (m_progress && !m_finishing) {
        // The rate up to now, not to the last start: it falls while no frame starts.
        const std::optional<double> held = withinAsked(heldRate(m_jobs.started(), m_jobs.sinceFirstStartNanoseconds()));
        // The round trips of the second just over.
        const auto shown = [&roundTrips](qint64 nanoseconds) {
            return roundTrips.isEmpty() ? QStringLiteral("-") : millisecondsText(nanoseconds) + QStringLiteral(" ms");
        };
        m_progress->show(
            QStringLiteral("elapsed %1 s, frames sent %2, replies %3, not answered %4, rate %5/s, mean %6, p95 %7, p99 %8")
                .arg(qRound(double(m_sinceStart.elapsed()) / 1000))
                .arg(m_counts.sent)
                .arg(m_counts.answered)
                .arg(m_counts.notAnswered)
                .arg(held ? QString::number(*held, 'f', *held >= 100 ? 0 : 1) : QStringLiteral("-"), shown(roundTrips.mean()),
                     shown(roundTrips.percentile(95)), shown(roundTrips.percentile(99))));
    }
    m_second = RunCounts();
}

std::optional<double> Run::rateHeld() const
{
    std::optional<double> held = heldRate(m_jobs.started(), m_jobs.spanNanoseconds());
    // A run that reached its deadline had its whole time to start frames: links stuck after the
    // last start (connections that were never made) held fewer than the span of the starts says.
    if (held && m_jobs.reachedDeadline() && m_jobs.durationNanoseconds() > 0)
        held = std::min(*held, double(m_jobs.started()) * 1e9 / double(m_jobs.durationNanoseconds()));
    return withinAsked(held);
}

std::optional<double> Run::withinAsked(std::optional<double> held) const
{
    if (held && m_jobs.rate())
        return std::min(*held, *m_jobs.rate());
    return held;
}

std::optional<double> Run::startsSpanSeconds() const
{
    if (m_jobs.started() < 1)
        return std::nullopt;
    return double(m_jobs.spanNanoseconds()) / 1e9;
}

void Run::workerFinished()
{
    if (++m_workersFinished < int(m_workers.size()))
        return;
    // The last parts, asked for as every second's are, hold the rest of what the workers did and
    // end the run once they are in.
    m_finishing = true;
    m_tick.stop();
    if (m_partsAwaited > 0)
        return; // addPart() asks for the last parts once these are in
    m_lastAsked = true;
    askForParts();
}

void Run::stopAll()
{
    m_jobs.stop();
    // Stopped while it waits for its start, which is no late start: the workers start with no
    // job to take, and finish.
    if (std::exchange(m_waiting, false)) {
        m_startTimer->stop();
        m_startLateSeconds = 0;
        begin();
    }
    for (RunLinks *worker : m_workers)
        QMetaObject::invokeMethod(worker, "closeAll", Qt::QueuedConnection);
}
