#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/HeadlessSession.h"
#include "cli/LoadRun.h"
#include "testframes/TestFrames.h"

int runLoadSend(const CommandLine &commandLine)
{
    HeadlessSession session(commandLine);
    LoadRun load(session, commandLine);
    const QString frame = TestFrames::named(commandLine.frameName).value_or(TestFrames::Standard());
    qint64 sent = 0;
    qint64 notSent = 0;
    quint64 offered = 0;
    QObject::connect(&load, &LoadRun::sendAnswered, [&](quint64, bool written) { ++(written ? sent : notSent); });
    load.run([&]() -> std::optional<LoadRun::Job> {
        if (offered == quint64(commandLine.count))
            return std::nullopt;
        return LoadRun::Job{offered++, frame};
    });

    for (const QString &line : load.reportLines())
        session.printLine(line);
    session.printSummary(sent, load.replies(), load.answered(), notSent, 0, QString());
    if (const std::optional<int> stopped = session.stopStatus())
        return *stopped;
    return notSent == 0 && load.notAnswered() == 0 ? 0 : 1;
}
