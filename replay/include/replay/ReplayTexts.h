#pragma once

#include "core/CountText.h"

#include <QString>

// What the window's replay and the headless one log of a record's offer, written once for both:
// receivers' testers read these lines, and a run's lines read as the window's do. The record's
// text goes in as the data file holds it, and the window shows it so; a run without a window
// escapes its control characters where it prints the line (HeadlessSession::printedLogLine).
namespace ReplayTexts {

// The record's frame was written.
inline QString dataSent(const QString &record)
{
    return QStringLiteral("RSFP: Data Sent: ") + record;
}

// The link could not take the record's frame: it is held and offered again.
inline QString dataHeld(const QString &record)
{
    return QStringLiteral("RSFP: Data Held: ") + record;
}

// A held record given up for another data file.
inline QString dataDropped(const QString &record)
{
    return QStringLiteral("RSFP: Data Dropped: ") + record;
}

// The receiver took no frame for that many seconds, and the replay gives up.
inline QString replayStopped(double seconds)
{
    return QStringLiteral("RSFP: Replay stopped: the receiver took no frame for %1").arg(secondsText(seconds));
}

} // namespace ReplayTexts
