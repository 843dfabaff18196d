#include "RegionalTime.h"

namespace RegionalTime {

QString timeFormatWithoutZone(const QLocale &locale)
{
    // The long format is the one with seconds; its time zone field ('t') is dropped, along with
    // the blank in front of it.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        result.append(c);
    }
    return result.simplified();
}

QString timeOfDay(const QDateTime &moment, const QLocale &locale)
{
    return locale.toString(moment.time(), timeFormatWithoutZone(locale));
}

QString dateAndTime(const QDateTime &moment, const QLocale &locale)
{
    return locale.toString(moment.date(), QLocale::ShortFormat) + u' ' + timeOfDay(moment, locale);
}

} // namespace RegionalTime
