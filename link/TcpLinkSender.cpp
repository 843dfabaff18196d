/*
 * Passes each offered frame to the link with the destination asked for at that moment, and relays
 * the link's sendFinished as its own, under the link's offer numbers.
 */
#include "link/TcpLinkSender.h"

#include "link/TcpLink.h"

#include <utility>

TcpLinkSender::TcpLinkSender(TcpLink &link, DestinationOf destination, QObject *parent)
    : FrameSender(parent)
    , m_link(link)
    , m_destination(std::move(destination))
{
    connect(&m_link, &TcpLink::sendFinished, this, &FrameSender::sendFinished);
}

quint64 TcpLinkSender::offerFrame(const QString &frame)
{
    const Destination destination = m_destination();
    return m_link.SendTCPPacket(frame, destination.address, destination.port);
}
