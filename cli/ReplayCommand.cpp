#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExchangeRecorder.h"
#include "cli/HeadlessSession.h"
#include "cli/RunOutputs.h"
#include "cli/RunReport.h"
#include "link/TcpLink.h"
#include "replay/DataFile.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

namespace {

constexpr int MaxCyclesNotTaken = 20;

} // namespace

int runReplay(const CommandLine &commandLine)
{
    if (const QString problem = HeadlessSession::addressProblem(*commandLine.address); !problem.isEmpty()) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
        return 2;
    }
    if (commandLine.asksForLoad())
        return runLoadReplay(commandLine);
    HeadlessSession session(commandLine);
    RunReport report(QStringLiteral("ipnd-testgen replay ") + commandLine.dataFile);
    if (const int status = openRunOutputs(commandLine, session, report); status != 0)
        return status;
    // Made before the replay, so that it hears of a frame not sent before the next cycle starts.
    std::optional<ExchangeRecorder> recorder;
    if (commandLine.asksForReports())
        recorder.emplace(session.link(), session.log(), commandLine.expect);
    if (recorder)
        QObject::connect(&*recorder, &ExchangeRecorder::finished, &session,
                         [&report](const Exchange &exchange) { report.add(exchange); });
    NoDialog dialog;
    DataFile replay(session.front(), session.log(), session.link(), dialog);
    QObject::connect(&replay, &DataFile::recordOffered, &session, [&](quint64 offer, qint64 line, const QString &frame) {
        if (!recorder)
            return;
        Exchange exchange;
        exchange.n = replay.counts().recordsOffered;
        exchange.line = line;
        exchange.name = QStringLiteral("record %1 (line %2)").arg(exchange.n).arg(line);
        recorder->offered(offer, std::move(exchange), frame, steadyNanoseconds());
    });
    if (!replay.openFile(commandLine.dataFile)) {
        std::fprintf(stderr, "ipnd-testgen: cannot open the data file '%s'\n", commandLine.dataFile.toLocal8Bit().constData());
        return 2;
    }
    replay.setPacketsLeft(commandLine.packets);

    bool ended = false;
    QObject::connect(&replay, &DataFile::replayEnded, [&ended] { ended = true; });
    const int periodMs = int(commandLine.periodSeconds * 1000);
    // Without a budget a held record is offered again every cycle; a receiver that takes none
    // of them ends the run instead of keeping it going for ever.
    int cyclesNotTaken = 0;
    bool gaveUp = false;
    bool exchangeOpen = false;
    qint64 notTakenBefore = 0;
    QTimer pause;
    pause.setSingleShot(true);

    // A cycle, then the exchange of its frame, then the period; each step starts from a signal.
    const auto startCycle = [&] {
        if (ended || gaveUp || replay.budgetSpent() || session.stopStatus()) {
            QCoreApplication::exit(0);
            return;
        }
        notTakenBefore = replay.counts().offersNotTaken;
        session.link().endIdleListen();
        replay.cycle();
    };
    QTimer nextCycle; // the next cycle starts in the pass after the one that ended the last
    nextCycle.setSingleShot(true);
    nextCycle.setInterval(0);
    QObject::connect(&nextCycle, &QTimer::timeout, &session, startCycle);
    const auto startCycleLater = [&] { nextCycle.start(); };
    const auto afterCycle = [&] {
        if (!ended && periodMs > 0 && !replay.budgetSpent() && !session.stopStatus())
            pause.start(periodMs);
        else
            startCycleLater();
    };
    QObject::connect(&pause, &QTimer::timeout, &session, startCycle);
    QObject::connect(&replay, &DataFile::cycleFinished, &session, [&] {
        if (replay.wroteInCycle()) {
            cyclesNotTaken = 0;
            exchangeOpen = true; // the cycle goes on until its exchange is over
            return;
        }
        cyclesNotTaken = replay.counts().offersNotTaken > notTakenBefore ? cyclesNotTaken + 1 : 0;
        if (!commandLine.packets && cyclesNotTaken >= MaxCyclesNotTaken) {
            session.log().InsertLog(
                QStringLiteral("RSFP: Replay stopped: the receiver took no frame in %1 cycles").arg(MaxCyclesNotTaken));
            gaveUp = true;
        }
        session.flush();
        afterCycle();
    });
    QObject::connect(&session.link(), &TcpLink::exchangeFinished, &session, [&] {
        if (std::exchange(exchangeOpen, false))
            afterCycle();
    });
    QObject::connect(&session, &HeadlessSession::stopRequested, &session, [&] {
        if (pause.isActive()) {
            pause.stop();
            startCycleLater();
        }
    });
    startCycleLater();
    QCoreApplication::exec();

    std::optional<DataFile::Rest> rest;
    if (!ended && !session.stopStatus()) {
        // The budget is spent, or the receiver took nothing; what the file still holds is
        // counted, not sent.
        rest = replay.readRest();
        if (!gaveUp) {
            if (rest->lines > 0 || replay.readFailed())
                session.log().InsertLog(
                    QStringLiteral("SFIP: Budget of %1 cycles spent before the end of the data file").arg(*commandLine.packets));
            else
                rest.reset();
        }
    }

    const DataFile::Counts &counts = replay.counts();
    QString more = QStringLiteral(", records not framed %1, lines read %2").arg(counts.recordsNotFramed).arg(counts.linesRead);
    if (counts.offersNotTaken > 0)
        more += QStringLiteral(", send attempts failed %1").arg(counts.offersNotTaken);
    if (rest)
        more += QStringLiteral(", records not read %1").arg(rest->records);
    const int reportStatus = finishRunOutputs(session, report);
    session.printSummary(counts.framesWritten, replay.recordsNotSent(), counts.linesRefused, more);
    if (const std::optional<int> stopped = session.stopStatus())
        return *stopped;
    if (reportStatus != 0)
        return reportStatus;
    if (replay.readFailed())
        return 2;
    if (counts.recordsOffered == 0)
        return 1; // nothing in the file was fit to send
    return replay.recordsNotSent() == 0 && session.notAnswered() == 0 && report.mismatches() == 0 ? 0 : 1;
}
