#pragma once

#include <QObject>
#include <QString>

// Where a replay hands its frames: an offer is answered later, once, by sendFinished(). The
// window implements it with its link and the address and port in its boxes, so that the replay
// knows nothing of sockets.
class FrameSender : public QObject
{
    Q_OBJECT

public:
    enum class SendResult {
        Written, // both parts handed to the connection
        Busy, // the socket was not closed: dropped without a trace
        Failed, // not written, or cut short; the event log says why
    };
    Q_ENUM(SendResult)

    using QObject::QObject;

    // Returns the number of the offer, which sendFinished() carries.
    virtual quint64 offerFrame(const QString &frame) = 0;

Q_SIGNALS:
    void sendFinished(quint64 offer, FrameSender::SendResult result);
};
