/*
 * Each button click hands its own fixed test frame to the link, ready framed, so nothing is built
 * or checked here.
 */
#include "testframes/TestPacketButtons.h"

#include "link/TcpLink.h"
#include "testframes/TestFrames.h"

TestPacketButtons::TestPacketButtons(TcpLink &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
}

void TestPacketButtons::cmdStandard_Click()
{
    m_link.SendTCPPacket(TestFrames::Standard());
}
void TestPacketButtons::cmdLongAdd_Click()
{
    m_link.SendTCPPacket(TestFrames::Long());
}
void TestPacketButtons::cmdNoAdd_Click()
{
    m_link.SendTCPPacket(TestFrames::NoAdd());
}
void TestPacketButtons::cmdMinAdd_Click()
{
    m_link.SendTCPPacket(TestFrames::Min());
}
void TestPacketButtons::cmdMaxAdd_Click()
{
    // The longest of the five: its length field reads 0706, against 0688 for Long.
    m_link.SendTCPPacket(TestFrames::Max());
}
