#pragma once

#include "core/Clock.h"
#include "core/EventLog.h"
#include "core/RegionalTime.h"

#include <QStringList>

// Appends every message the log writes to messages, without the time of day in front, so that
// tests compare the texts themselves.
inline void recordLogMessages(EventLog &log, const Clock &clock, QStringList &messages)
{
    QObject::connect(&log, &EventLog::lineAdded, [&clock, &messages](const QString &line) {
        messages.append(line.mid(RegionalTime::timeOfDay(clock.now()).size() + 1));
    });
}
