#pragma once

#include "core/EventLog.h"
#include "link/TcpLink.h"
#include "support/FixedClock.h"
#include "support/LogMessages.h"
#include "support/SendAndWait.h"

#include <QStringList>

// A link over a socket of the test's choosing (scripted or real), told to send to the address
// and port it holds, with its log messages and the replies it reports recorded in order.
template<typename Socket>
struct LinkFixture
{
    LinkFixture()
    {
        recordLogMessages(log, lines);
        QObject::connect(&link, &TcpLink::replyReceived, [this](const QString &reply) { replies.append(reply); });
    }
    LinkFixture(const LinkFixture &) = delete;
    LinkFixture &operator=(const LinkFixture &) = delete;

    TcpLink::SendResult send(const QString &frame) { return sendAndWait(link, frame, address, port); }
    quint64 offer(const QString &frame) { return link.SendTCPPacket(frame, address, port); }

    FixedClock clock;
    EventLog log{clock};
    Socket socket;
    TcpLink link{socket, log};
    QString address = QStringLiteral("127.0.0.1");
    QString port = QStringLiteral("50003");
    QStringList lines;
    QStringList replies; // as the link reported them, each counted
};
