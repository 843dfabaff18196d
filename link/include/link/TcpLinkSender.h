#pragma once

#include "core/FrameSender.h"

#include <QString>

#include <functional>

class TcpLink;

// Frames offered to a link, each to the receiver that the owner names at the moment of the offer,
// as the operator may change it between two frames.
class TcpLinkSender : public FrameSender
{
    Q_OBJECT

public:
    struct Destination
    {
        QString address;
        QString port;
    };
    using DestinationOf = std::function<Destination()>;

    TcpLinkSender(TcpLink &link, DestinationOf destination, QObject *parent = nullptr);

    quint64 offerFrame(const QString &frame) override;

private:
    TcpLink &m_link;
    DestinationOf m_destination;
};
