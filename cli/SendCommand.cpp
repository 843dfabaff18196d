#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExchangeRecorder.h"
#include "cli/HeadlessSession.h"
#include "cli/RunOutputs.h"
#include "cli/RunReport.h"
#include "link/TcpLink.h"
#include "testframes/TestFrames.h"

#include <QCoreApplication>

int runSend(const CommandLine &commandLine)
{
    if (const QString problem = HeadlessSession::addressProblem(*commandLine.address); !problem.isEmpty()) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
        return 2;
    }
    if (commandLine.asksForLoad())
        return runLoadSend(commandLine);
    HeadlessSession session(commandLine);
    RunReport report(QStringLiteral("ipnd-testgen send ") + commandLine.frameName);
    if (const int status = openRunOutputs(commandLine, session, report); status != 0)
        return status;
    TcpLink &link = session.link();
    // The command line takes only the tables' names, so the lookup always finds its frame.
    const QString frame = TestFrames::sendable(commandLine.frameName).value_or(TestFrames::Standard());
    // Following each exchange costs a little per frame; only a line that asks for it pays.
    std::optional<ExchangeRecorder> recorder;
    if (commandLine.asksForReports())
        recorder.emplace(link, session.log(), commandLine.expect);
    if (recorder)
        QObject::connect(&*recorder, &ExchangeRecorder::finished, &session,
                         [&report](const Exchange &exchange) { report.add(exchange); });
    qint64 sent = 0;
    qint64 notSent = 0;
    int offered = 0;
    quint64 offer = 0;

    // Each frame is offered once the one before it is done with; the answers come as signals.
    const auto offerNext = [&] {
        if (session.stopStatus() || offered == commandLine.count) {
            QCoreApplication::exit(0);
            return;
        }
        ++offered;
        const qint64 start = ExchangeRecorder::steadyNanoseconds();
        offer = link.SendTCPPacket(frame);
        if (!recorder)
            return;
        Exchange exchange;
        exchange.n = offered;
        exchange.name = QStringLiteral("%1 %2").arg(commandLine.frameName).arg(offered);
        recorder->offered(offer, std::move(exchange), frame, start);
    };
    const auto offerNextLater = [&] { QMetaObject::invokeMethod(&session, offerNext, Qt::QueuedConnection); };
    QObject::connect(&link, &TcpLink::sendFinished, &session, [&](quint64 answered, TcpLink::SendResult result) {
        if (answered != offer)
            return;
        if (result == TcpLink::SendResult::Written) {
            ++sent; // its exchange goes on
            return;
        }
        ++notSent;
        session.flush();
        offerNextLater();
    });
    QObject::connect(&link, &TcpLink::exchangeFinished, &session, [&](quint64 finished, bool) {
        if (finished == offer)
            offerNextLater();
    });
    offerNextLater();
    QCoreApplication::exec();

    const int reportStatus = finishRunOutputs(session, report);
    session.printSummary(sent, notSent, 0);
    if (const std::optional<int> stopped = session.stopStatus())
        return *stopped;
    if (reportStatus != 0)
        return reportStatus;
    return notSent == 0 && session.notAnswered() == 0 && report.mismatches() == 0 ? 0 : 1;
}
