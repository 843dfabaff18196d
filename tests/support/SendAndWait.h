#pragma once

#include "link/TcpLink.h"

#include <QTest>
#include <QTestEventLoop>

#include <optional>

// Offers a frame to the link for that receiver and runs the event loop until the link answers
// that offer, for a bounded time. A link that does not answer fails the test.
inline TcpLink::SendResult sendAndWait(TcpLink &link, const QString &frame, const QString &address, const QString &port,
                                       int timeoutMs = 15000)
{
    std::optional<TcpLink::SendResult> result;
    quint64 offer = 0;
    QTestEventLoop loop;
    const QMetaObject::Connection connection =
        QObject::connect(&link, &TcpLink::sendFinished, [&](quint64 answered, TcpLink::SendResult sendResult) {
            if (answered != offer)
                return;
            result = sendResult;
            loop.exitLoop();
        });
    offer = link.SendTCPPacket(frame, address, port);
    if (!result)
        loop.enterLoopMSecs(timeoutMs);
    QObject::disconnect(connection);
    if (!result) {
        QTest::qFail("the link did not answer the offer in time", __FILE__, __LINE__);
        return TcpLink::SendResult::Failed;
    }
    return *result;
}
