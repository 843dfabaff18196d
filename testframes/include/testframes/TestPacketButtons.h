#pragma once

#include <QObject>

class TcpLink;

// The handlers of the five "Single Test Packets" buttons: each hands its frame to the link.
class TestPacketButtons : public QObject
{
    Q_OBJECT

public:
    explicit TestPacketButtons(TcpLink &link, QObject *parent = nullptr);

public Q_SLOTS:
    void cmdStandard_Click();
    void cmdLongAdd_Click();
    void cmdNoAdd_Click();
    void cmdMinAdd_Click();
    void cmdMaxAdd_Click();

private:
    TcpLink &m_link;
};
