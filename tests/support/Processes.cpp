#include "Processes.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace Programs {

namespace {

Run runWith(const QString &program, const QStringList &arguments, const QStringList &environment, int timeoutMs)
{
    QProcess process;
    if (!environment.isEmpty())
        process.setEnvironment(QProcess::systemEnvironment() + environment);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!finished.wait(timeoutMs)) {
        qWarning("%s did not end within %d ms; killed", qPrintable(program), timeoutMs);
        process.kill();
        process.waitForFinished();
    }
    Run result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    for (QString line : out.split(u'\n', Qt::SkipEmptyParts))
        result.out.append(line.remove(time));
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

} // namespace

Run run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    return runWith(program, arguments, {}, timeoutMs);
}

Run testgen(const QStringList &arguments, int timeoutMs)
{
    return run(QStringLiteral(IPND_TESTGEN), arguments, timeoutMs);
}

Run testgen(const QStringList &arguments, const QStringList &environment, int timeoutMs)
{
    return runWith(QStringLiteral(IPND_TESTGEN), arguments, environment, timeoutMs);
}

QStringList sendArguments(const QString &frame, const QString &port)
{
    return {"send", frame, "--address", "127.0.0.1", "--port", port};
}

QList<QByteArray> framesListedByCheck(const QString &dataFile)
{
    QList<QByteArray> listed;
    static const QRegularExpression frameLine(QStringLiteral("^Line \\d+: frame (.*)$"));
    for (const QString &line : testgen({"check", dataFile}).out) {
        const QRegularExpressionMatch match = frameLine.match(line);
        if (match.hasMatch())
            listed.append(match.captured(1).toLatin1());
    }
    return listed;
}

// Works on its own copy, for comparing frames whose order does not matter.
QList<QByteArray> sorted(QList<QByteArray> frames)
{
    std::sort(frames.begin(), frames.end());
    return frames;
}

bool isRoundTripLine(const QString &line)
{
    static const QRegularExpression roundTripLine(
        QStringLiteral("^Round trip: min (\\d+\\.\\d+) ms, mean (\\d+\\.\\d+) ms, p50 (\\d+\\.\\d+) ms, "
                       "p90 (\\d+\\.\\d+) ms, p95 (\\d+\\.\\d+) ms, p99 (\\d+\\.\\d+) ms, p99.9 (\\d+\\.\\d+) ms, "
                       "max (\\d+\\.\\d+) ms$"));
    const QRegularExpressionMatch match = roundTripLine.match(line);
    if (!match.hasMatch())
        return false;
    // The percentiles rise from min to max, and the mean lies between them.
    const QList<int> rising{1, 3, 4, 5, 6, 7, 8};
    for (qsizetype index = 0; index + 1 < rising.size(); ++index) {
        if (match.captured(rising.at(index)).toDouble() > match.captured(rising.at(index + 1)).toDouble())
            return false;
    }
    const double mean = match.captured(2).toDouble();
    return mean >= match.captured(1).toDouble() && mean <= match.captured(8).toDouble();
}

namespace {

QRegularExpressionMatch peerPortMatch(const QString &verdict)
{
    static const QRegularExpression port(QStringLiteral("(?: peer_port=|,\"peer_port\":)(\\d{1,5})(?= |,|$)"));
    QRegularExpressionMatch match = port.match(verdict);
    const uint number = match.captured(1).toUInt();
    return number >= 1 && number <= 65535 ? match : QRegularExpressionMatch();
}

} // namespace

quint16 peerPort(const QString &verdict)
{
    return quint16(peerPortMatch(verdict).captured(1).toUInt());
}

QStringList anyPeerPort(const QStringList &verdicts)
{
    QStringList result;
    for (QString verdict : verdicts) {
        const QRegularExpressionMatch match = peerPortMatch(verdict);
        if (match.hasMatch())
            verdict.replace(match.capturedStart(1), match.capturedLength(1), QStringLiteral("PORT"));
        result.append(verdict);
    }
    return result;
}

ReceiverProcess::ReceiverProcess(const QStringList &options, const QStringList &listen, Verdicts verdicts)
{
    if (verdicts == Verdicts::Discarded)
        m_process.setStandardOutputFile(QProcess::nullDevice());
    if (verdicts == Verdicts::OnAFullDevice)
        m_process.setStandardOutputFile(QStringLiteral("/dev/full"));
    if (verdicts == Verdicts::IntoAClosedPipe)
        m_process.setChildProcessModifier([] {
            int ends[2];
            if (::pipe(ends) == 0) {
                ::close(ends[0]);
                ::dup2(ends[1], STDOUT_FILENO);
            }
        });
    m_process.start(QStringLiteral(IPND_RECEIVER), listen + options);
    QTRY_VERIFY_WITH_TIMEOUT(m_stderr.append(m_process.readAllStandardError()).contains("listening on"), 10000);
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("listening on (?:127\\.0\\.0\\.1|\\[::1\\]):(\\d+)"))
                                              .match(QString::fromLatin1(m_stderr));
    m_port = match.captured(1);
}

ReceiverProcess::~ReceiverProcess()
{
    // Waiting after the kill makes sure that the process is gone before its QProcess is destroyed.
    m_process.kill();
    m_process.waitForFinished();
}

QStringList ReceiverProcess::verdicts()
{
    // Adds to what was read before, so each call returns the verdicts from the beginning.
    m_stdout += m_process.readAllStandardOutput();
    return QString::fromUtf8(m_stdout).split(u'\n', Qt::SkipEmptyParts);
}

bool ReceiverProcess::waitForExit(int milliseconds)
{
    // waitForFinished returns false for a process that has already ended, so the state is asked
    // first.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(milliseconds);
}

std::pair<int, QString> ReceiverProcess::stop(int signal)
{
    ::kill(pid_t(m_process.processId()), signal);
    m_process.waitForFinished(10000);
    // Read after the wait, so that what the program printed while stopping is included.
    m_stderr += m_process.readAllStandardError();
    return {m_process.exitCode(), QString::fromLatin1(m_stderr)};
}

QString ReceiverProcess::errorOutput()
{
    m_stderr += m_process.readAllStandardError();
    return QString::fromLatin1(m_stderr);
}

} // namespace Programs
