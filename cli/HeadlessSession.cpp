#include "HeadlessSession.h"

#include "CommandLine.h"
#include "link/QtTcpSocketControl.h"
#include "link/TcpLink.h"
#include "link/TcpSocketControl.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

HeadlessSession::HeadlessSession(const CommandLine &commandLine, std::FILE *out)
    : m_out(out)
    , m_replyTimeoutMs(int(commandLine.replyTimeoutSeconds * 1000))
{
    m_front.setText(Control::txbAddress, commandLine.address.value_or(QString()));
    m_front.setText(Control::txbPort, commandLine.port.value_or(QStringLiteral("50003")));

    m_socket = new QtTcpSocketControl(this);
    m_link = new TcpLink(*m_socket, m_front, m_log, m_clock, this);

    // Lines are written as they come and flushed once an exchange is over (and before any wait),
    // rather than one system call each.
    connect(&m_log, &EventLog::lineAdded, this, [this](const QString &line) {
        std::fprintf(m_out, "%s\n", line.toLocal8Bit().constData());
    });
    connect(m_link, &TcpLink::connectionOpening, this, [this] { m_roundTrip.start(); });
    connect(m_link, &TcpLink::frameWritten, this, [this] { m_repliesAtWrite = m_link->Processed(); });
    connect(m_link, &TcpLink::replyReceived, this, [this](const QString &reply) {
        print(QStringLiteral("Reply: %1 (round trip %2 ms)").arg(reply).arg(m_roundTrip.elapsed()));
    });
}

HeadlessSession::~HeadlessSession() = default;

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
    std::fprintf(m_out, "%s %s\n", m_timeTexts.timeOfDay(m_clock.now()).toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
}

bool HeadlessSession::waitForReply()
{
    const bool answered = waitForReplyUnflushed();
    std::fflush(m_out);
    return answered;
}

void HeadlessSession::flush()
{
    std::fflush(m_out);
}

bool HeadlessSession::waitForReplyUnflushed()
{
    if (m_link->Processed() == m_repliesAtWrite && m_link->wskMessage().State() != 0) {
        std::fflush(m_out);
        // Passes of the event loop until the reply is in, each sleeping until something happens;
        // the deadline timer wakes the last one. (Quitting a nested loop would cost a wake-up.)
        bool timedOut = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, [&timedOut] { timedOut = true; });
        deadline.start(m_replyTimeoutMs);
        // A socket that is closed again can bring no reply: the listen after a close by the
        // receiver could not be had.
        while (!timedOut && m_link->Processed() == m_repliesAtWrite
               && m_link->wskMessage().State() != TcpSocketControl::sckClosed)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (m_link->Processed() > m_repliesAtWrite) {
        ++m_answered;
        return true;
    }
    ++m_notAnswered;
    if (m_link->wskMessage().State() == TcpSocketControl::sckClosed)
        return false;
    m_log.InsertLog(QStringLiteral("Event: No reply within %1 seconds, connection closed").arg(m_replyTimeoutMs / 1000.0));
    m_link->cmdClose_Click();
    return false;
}

void HeadlessSession::printSummary(qint64 framesSent, qint64 framesNotSent, qint64 refusedLines, const QString &more)
{
    QString summary = QStringLiteral("Summary: frames sent %1, replies %2, frames not sent %3, refused lines %4")
                          .arg(framesSent)
                          .arg(m_link->Processed())
                          .arg(framesNotSent)
                          .arg(refusedLines);
    if (framesSent > m_answered)
        summary += QStringLiteral(", frames not answered %1").arg(framesSent - m_answered);
    std::fprintf(m_out, "%s%s\n", summary.toLocal8Bit().constData(), more.toLocal8Bit().constData());
    std::fflush(m_out);
}
