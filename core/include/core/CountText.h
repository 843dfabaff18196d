#pragma once

#include <QString>

// A number and its unit, as the program's lines write counts and times: "1 second", "0.5 seconds",
// "3 bytes". The one place that picks the singular, so that no line says "1 seconds".
inline QString countText(qint64 count, const QString &singular, const QString &plural)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : plural);
}

// Seconds as the time-outs write them: the shortest text of the number, "0.5" or "2".
inline QString secondsText(double seconds)
{
    return QStringLiteral("%1 %2").arg(seconds).arg(seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"));
}

inline QString bytesText(qint64 bytes)
{
    return countText(bytes, QStringLiteral("byte"), QStringLiteral("bytes"));
}
