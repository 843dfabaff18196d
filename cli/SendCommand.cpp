#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/HeadlessSession.h"
#include "cli/LinkSettings.h"
#include "cli/Run.h"
#include "cli/RunOutputs.h"
#include "cli/RunReport.h"
#include "cli/RunSummary.h"
#include "testframes/TestFrames.h"

#include <limits>
#include <utility>

namespace {

// The one frame, count times.
class SendJobs : public RunJobs::Source
{
public:
    SendJobs(const CommandLine &commandLine, QString frame)
        : m_frame(std::move(frame))
        , m_name(commandLine.frameName)
        // A run for a time alone has no count of its own.
        , m_count(commandLine.durationSeconds && !commandLine.countGiven ? std::numeric_limits<quint64>::max()
                                                                         : quint64(commandLine.count))
        , m_named(commandLine.asksForReports())
    {
    }

    std::optional<RunJobs::Job> next(quint64 number) override
    {
        if (number == m_count)
            return std::nullopt;
        m_given = number + 1;
        // Only the reports name the frames.
        return RunJobs::Job{number, m_frame, m_named ? QStringLiteral("%1 %2").arg(m_name).arg(number + 1) : QString()};
    }

    bool spent() const override { return m_given >= m_count; }

private:
    QString m_frame;
    QString m_name;
    quint64 m_count;
    quint64 m_given = 0;
    bool m_named;
};

} // namespace

int runSend(const CommandLine &commandLine)
{
    if (const QString problem = HeadlessSession::addressProblem(*commandLine.address); !problem.isEmpty()) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
        return 2;
    }
    const std::optional<LinkSettings> settings = LinkSettings::forRun(commandLine);
    if (!settings)
        return 2;
    HeadlessSession session;
    session.setQuiet(commandLine.quiet);
    RunReport report(QStringLiteral("ipnd-testgen send ") + commandLine.frameName);
    if (const int status = openRunOutputs(commandLine, session, report); status != 0)
        return status;
    // The command line takes only the tables' names, so the lookup always finds its frame.
    SendJobs jobs(commandLine, TestFrames::sendable(commandLine.frameName).value_or(TestFrames::Standard()));
    Run run(session, commandLine, *settings, jobs);
    QObject::connect(&run, &Run::exchangeRecorded, [&report](const Exchange &exchange) { report.add(exchange); });
    run.run();

    return closeRun(session, report, summaryOf(commandLine, run, report, session, QStringLiteral("count")));
}
