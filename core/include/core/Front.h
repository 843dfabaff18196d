#pragma once

#include <QString>

// The replay's controls, whose texts the replay reads and writes. The window maps them onto its
// widgets; a test keeps them as plain strings.
enum class Control {
    PktNum,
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
