#pragma once

#include <QString>

// The texts that the logic reads from and writes to the operator's controls. The window maps
// them onto its widgets; a headless front keeps them as plain strings.
enum class Control {
    txbPort,
    txbAddress,
    txbMessage,
    lbProcessed,
    PktNum,
    PktPer,
    RunControl,
    timerlabel,
    lbIPNDfile,
};

class Front
{
public:
    virtual ~Front() = default;
    virtual QString text(Control control) const = 0;
    virtual void setText(Control control, const QString &text) = 0;
};
