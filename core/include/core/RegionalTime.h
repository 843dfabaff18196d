#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Time texts in the user's regional formats: hours, minutes and seconds without a time zone for
// log lines, and the short date followed by that time for the reply stamp.
namespace RegionalTime {

QString timeFormatWithoutZone(const QLocale &locale);
QString timeOfDay(const QDateTime &moment, const QLocale &locale = QLocale());
QString dateAndTime(const QDateTime &moment, const QLocale &locale = QLocale());

} // namespace RegionalTime
