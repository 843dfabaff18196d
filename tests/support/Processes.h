#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <utility>

// ipnd-testgen and ipnd-receiver run as processes, from the paths the build gives them
// (IPND_TESTGEN and IPND_RECEIVER), and what they print. In a namespace of their own, so that
// their short names meet none of the programs' own in a test that links both.
namespace Programs {

struct Run
{
    int status = -1; // the exit code, or -1 if the program did not end by itself
    QStringList out; // without the time of day in front of log lines
    QString err;
};

// Runs the program while this process's event loop keeps serving the test's receivers; one that
// has not ended after timeoutMs is killed.
Run run(const QString &program, const QStringList &arguments, int timeoutMs = 30000);
Run testgen(const QStringList &arguments, int timeoutMs = 30000);
// As testgen(), with these NAME=value settings in its environment besides.
Run testgen(const QStringList &arguments, const QStringList &environment, int timeoutMs = 30000);

// A send of the built-in frame to 127.0.0.1 on that port.
QStringList sendArguments(const QString &frame, const QString &port);

// The frames that check lists for a data file, in file order.
QList<QByteArray> framesListedByCheck(const QString &dataFile);

QList<QByteArray> sorted(QList<QByteArray> frames);

// The round-trip line's eight figures: the percentiles never go down from min to max, and the
// mean lies between those two.
bool isRoundTripLine(const QString &line);

// The sender's port that a verdict line of ipnd-receiver names, peer_port=PORT or, in a JSON
// line, "peer_port":PORT; 0 when it names none from 1 to 65535.
quint16 peerPort(const QString &verdict);
// The verdict lines with the sender's port as the word PORT, for senders whose ports the test
// cannot know; a line that names no port from 1 to 65535 is left as it is.
QStringList anyPeerPort(const QStringList &verdicts);

// ipnd-receiver on 127.0.0.1 on a port of its own choosing.
class ReceiverProcess
{
public:
    // Its verdicts are kept for verdicts(), or thrown away where a long run would only pile them up
    // in this process's memory; or its standard output cannot take them: a full device, or a
    // pipe whose reader has left.
    enum class Verdicts { Kept, Discarded, OnAFullDevice, IntoAClosedPipe };

    explicit ReceiverProcess(const QStringList &options = {}, const QStringList &listen = {"--listen", "127.0.0.1:0"},
                             Verdicts verdicts = Verdicts::Kept);
    ~ReceiverProcess();
    ReceiverProcess(const ReceiverProcess &) = delete;
    ReceiverProcess &operator=(const ReceiverProcess &) = delete;

    // Empty if it did not say where it listens.
    QString port() const { return m_port; }
    QStringList verdicts();
    // Stops it as a user would and returns its exit status and standard error.
    std::pair<int, QString> stop(int signal);
    QString errorOutput();
    // Whether it has ended by itself within the time, also if it had ended before the call.
    bool waitForExit(int milliseconds);
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_stderr;
    QByteArray m_stdout;
    QString m_port;
};

} // namespace Programs
