#include "cli/RunMetrics.h"

#include "cli/CommandLine.h"
#include "metrics/MetricsEndpoint.h"
#include "metrics/MetricsText.h"
#include "run/HeadlessSession.h"
#include "run/Run.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

RunMetrics::RunMetrics() = default;
RunMetrics::~RunMetrics() = default;

bool RunMetrics::open(const CommandLine &commandLine)
{
    if (!commandLine.metrics)
        return true;
    // The command line took only an address that parses.
    const std::optional<MetricsEndpoint::Address> address = MetricsEndpoint::parse(*commandLine.metrics);
    m_endpoint = std::make_unique<MetricsEndpoint>([this] { return m_run ? textOf(*m_run) : QByteArray(); });
    if (!address || !m_endpoint->listen(*address)) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", m_endpoint->error().toLocal8Bit().constData());
        return false;
    }
    m_lingerSeconds = commandLine.metricsLingerSeconds;
    std::fprintf(stderr, "ipnd-testgen: metrics at http://%s/metrics\n",
                 MetricsEndpoint::addressText(address->host, m_endpoint->port()).toLocal8Bit().constData());
    std::fflush(stderr);
    return true;
}

void RunMetrics::linger(HeadlessSession &session)
{
    if (!m_endpoint || m_lingerSeconds <= 0 || session.stopReason())
        return;
    QTimer done;
    done.setSingleShot(true);
    QObject::connect(&done, &QTimer::timeout, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    const QMetaObject::Connection stop = QObject::connect(&session, &HeadlessSession::stopRequested, QCoreApplication::instance(),
                                                          [] { QCoreApplication::exit(0); });
    done.start(int(m_lingerSeconds * 1000));
    QCoreApplication::exec();
    QObject::disconnect(stop);
}

QByteArray RunMetrics::textOf(const Run &run)
{
    const RunCounts &counts = run.counts();
    MetricsText text;
    text.counter("ipnd_testgen_frames_started_total", "Frames whose exchange started.", run.framesStarted());
    text.counter("ipnd_testgen_frames_sent_total", "Frames written to the receiver.", counts.sent);
    text.counter("ipnd_testgen_frames_not_sent_total", "Frames offered that no link could write.", counts.notSent);
    text.counter("ipnd_testgen_frames_answered_total", "Frames written whose reply came.", counts.answered);
    text.counter("ipnd_testgen_frames_not_answered_total", "Frames written whose reply did not come.", counts.notAnswered);
    text.counter("ipnd_testgen_replies_matched_total", "Replies that --expect matched, or every reply without it.",
                 counts.answered - counts.mismatches - counts.notJudged);
    text.counter("ipnd_testgen_replies_refused_total", "Replies that --expect did not match.", counts.mismatches);
    if (const std::optional<double> rate = run.rateAsked())
        text.gauge("ipnd_testgen_rate_asked", "Frames a second that --rate asks for.", *rate);
    text.histogram("ipnd_testgen_round_trip_seconds", "Round trips of the frames answered, from the frame's write to its reply.",
                   counts.roundTrips);
    return text.text();
}
