#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/HeadlessSession.h"
#include "link/TcpLink.h"
#include "testframes/TestFrames.h"

int runSend(const CommandLine &commandLine)
{
    if (const QString problem = HeadlessSession::addressProblem(*commandLine.address); !problem.isEmpty()) {
        std::fprintf(stderr, "ipnd-testgen: %s\n", problem.toLocal8Bit().constData());
        return 2;
    }
    HeadlessSession session(commandLine);
    // The command line takes only the table's names, so the lookup always finds its frame.
    const QString frame = TestFrames::named(commandLine.frameName).value_or(TestFrames::Standard());
    qint64 sent = 0;
    qint64 notSent = 0;
    for (int i = 0; i < commandLine.count && !session.stopStatus(); ++i) {
        if (session.link().SendTCPPacket(frame) == TcpLink::SendResult::Written) {
            ++sent;
            session.waitForReply();
        } else {
            ++notSent;
            session.flush();
        }
    }
    session.printSummary(sent, notSent, 0);
    if (const std::optional<int> stopped = session.stopStatus())
        return *stopped;
    return notSent == 0 && session.notAnswered() == 0 ? 0 : 1;
}
