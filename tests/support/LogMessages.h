#pragma once

#include "core/EventLog.h"

#include <QStringList>
#include <QTest>

// Appends every message the log writes to messages, without the time of day in front, so that
// tests compare the texts themselves. The log's clock is a FixedClock at its own moment and the
// locale is C, so every line starts with "13:05:09 ".
inline void recordLogMessages(EventLog &log, QStringList &messages)
{
    QObject::connect(&log, &EventLog::lineAdded, [&messages](const QString &line) {
        const QLatin1String time("13:05:09 ");
        QVERIFY2(line.startsWith(time), qPrintable(QStringLiteral("no time of day in front: ") + line));
        messages.append(line.mid(time.size()));
    });
}
