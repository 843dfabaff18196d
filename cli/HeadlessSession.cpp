#include "cli/HeadlessSession.h"

#include "cli/CommandLine.h"
#include "link/QtTcpSocketControl.h"
#include "link/TcpLink.h"
#include "link/TcpSocketControl.h"

#include "core/EscapedText.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A signal handler may only write to a pipe; the event loop reads the signal number from it.
int signalPipe[2] = {-1, -1};

void onStopSignal(int signal)
{
    const auto byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool catchStopSignals()
{
    if (signalPipe[0] < 0) {
        if (::pipe(signalPipe) != 0)
            return false;
        ::fcntl(signalPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(signalPipe[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return true;
}

} // namespace

HeadlessSession::HeadlessSession(const CommandLine &commandLine, std::FILE *out)
    : m_out(out)
    , m_replyTimeoutMs(int(commandLine.replyTimeoutSeconds * 1000))
{
    m_front.setText(Control::txbAddress, commandLine.address.value_or(QString()));
    m_front.setText(Control::txbPort, commandLine.port.value_or(QStringLiteral("50003")));

    m_socket = new QtTcpSocketControl(this);
    m_link = new TcpLink(*m_socket, m_front, m_log, m_clock, this);

    m_link->setReplyTimeout(m_replyTimeoutMs);

    // Lines are written as they come and flushed once an exchange is over, rather than one
    // system call each.
    connect(&m_log, &EventLog::lineAdded, this,
            [this](const QString &line) { std::fprintf(m_out, "%s\n", line.toLocal8Bit().constData()); });
    connect(m_link, &TcpLink::connectionOpening, this, [this] { m_roundTrip.start(); });
    connect(m_link, &TcpLink::exchangeFinished, this, [this](quint64, bool answered) {
        ++(answered ? m_answered : m_notAnswered);
        flush();
    });
    connect(m_link, &TcpLink::replyReceived, this, [this](const QString &reply) {
        // Escaped, so that a reply can neither end the line nor forge one of the program's own.
        print(QStringLiteral("Reply: %1 (round trip %2 ms)").arg(escapedText(reply)).arg(m_roundTrip.elapsed()));
    });

    if (catchStopSignals()) {
        m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(m_signalNotifier, &QSocketNotifier::activated, this, &HeadlessSession::takeSignal);
    }
}

HeadlessSession::~HeadlessSession()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void HeadlessSession::takeSignal()
{
    char signal = 0;
    if (::read(signalPipe[0], &signal, 1) == 1)
        stop(128 + signal);
}

void HeadlessSession::stop(int status)
{
    if (m_stopStatus)
        return;
    m_stopStatus = status;
    m_link->cmdClose_Click();
    Q_EMIT stopRequested();
}

QString HeadlessSession::addressProblem(const QString &address)
{
    if (address.trimmed().isEmpty())
        return QStringLiteral("--address: no receiver address given");
    if (!QHostAddress(address).isNull())
        return QString();
    const QHostInfo info = QHostInfo::fromName(address);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return QStringLiteral("--address: '%1' cannot be used: %2").arg(address, info.errorString());
    return QString();
}

void HeadlessSession::print(const QString &text)
{
    std::fprintf(m_out, "%s %s\n", m_timeTexts.timeOfDay().toLocal8Bit().constData(), text.toLocal8Bit().constData());
}

void HeadlessSession::flush()
{
    if (std::fflush(m_out) == 0 && !std::ferror(m_out))
        return;
    const int error = errno;
    std::clearerr(m_out);
    if (error == EPIPE) {
        stop(128 + SIGPIPE);
        return;
    }
    if (!m_stopStatus)
        std::fprintf(stderr, "ipnd-testgen: cannot write the output: %s\n", std::strerror(error));
    stop(2);
}

void HeadlessSession::printLine(const QString &line)
{
    std::fprintf(m_out, "%s\n", line.toLocal8Bit().constData());
}

void HeadlessSession::printText(const QString &text)
{
    if (!text.isEmpty())
        std::fputs(text.toLocal8Bit().constData(), m_out);
    m_logFile.appendLines(text);
}

QString HeadlessSession::openLogFile(const QString &path)
{
    if (QString problem = m_logFile.open(path); !problem.isEmpty())
        return problem;
    connect(&m_log, &EventLog::lineAdded, this, [this](const QString &line) { m_logFile.append(line); });
    return {};
}

void HeadlessSession::printSummary(qint64 framesSent, qint64 framesNotSent, qint64 refusedLines, const QString &more)
{
    printSummary(framesSent, m_link->Processed(), m_answered, framesNotSent, refusedLines, more);
}

void HeadlessSession::printSummary(qint64 framesSent, qint64 replies, qint64 answered, qint64 framesNotSent, qint64 refusedLines,
                                   const QString &more)
{
    QString summary = QStringLiteral("Summary: frames sent %1, replies %2, frames not sent %3, refused lines %4")
                          .arg(framesSent)
                          .arg(replies)
                          .arg(framesNotSent)
                          .arg(refusedLines);
    if (framesSent > answered)
        summary += QStringLiteral(", frames not answered %1").arg(framesSent - answered);
    if (m_mismatches > 0)
        summary += QStringLiteral(", replies not matching %1").arg(m_mismatches);
    std::fprintf(m_out, "%s%s\n", summary.toLocal8Bit().constData(), more.toLocal8Bit().constData());
    flush();
}
