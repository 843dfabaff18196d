#include "CommandLine.h"
#include "Commands.h"
#include "HeadlessSession.h"
#include "replay/DataFile.h"

#include <QEventLoop>
#include <QTimer>

int runReplay(const CommandLine &commandLine)
{
    if (const QString problem = HeadlessSession::addressProblem(*commandLine.address); !problem.isEmpty()) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
        return 2;
    }
    HeadlessSession session(commandLine);
    NoDialog dialog;
    DataFile replay(session.front(), session.log(), session.link(), dialog);
    if (!replay.openFile(commandLine.dataFile)) {
        std::fprintf(stderr, "ipnd-testgen: cannot open the data file '%s'\n",
                     commandLine.dataFile.toLocal8Bit().constData());
        return 2;
    }
    replay.setPacketsLeft(commandLine.packets);

    bool ended = false;
    QObject::connect(&replay, &DataFile::replayEnded, [&ended] { ended = true; });
    const int periodMs = int(commandLine.periodSeconds * 1000);
    while (!ended && replay.PacketsLeft() > 0) {
        const qint64 writtenBefore = replay.counts().framesWritten;
        replay.cycle();
        if (replay.counts().framesWritten > writtenBefore)
            session.waitForReply();
        else
            session.flush();
        if (!ended && periodMs > 0 && replay.PacketsLeft() > 0) {
            QEventLoop pause;
            QTimer::singleShot(periodMs, &pause, &QEventLoop::quit);
            pause.exec();
        }
    }

    const DataFile::Counts &counts = replay.counts();
    session.printSummary(counts.framesWritten, counts.framesNotWritten, counts.linesRefused,
                         QStringLiteral(", records not framed %1, lines read %2").arg(counts.recordsNotFramed).arg(counts.linesRead));
    return counts.framesNotWritten == 0 && session.notAnswered() == 0 ? 0 : 1;
}
