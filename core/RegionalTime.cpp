#include "core/RegionalTime.h"

#include <QRegularExpression>

namespace RegionalTime {

QString timeFormatWithoutZone(const QLocale &locale)
{
    // The long format is the one with seconds; its time zone field ('t') is dropped, and so are
    // the brackets, commas and blanks that stood around it, at either end or in between.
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
    static const QRegularExpression emptyBrackets(QStringLiteral("\\(\\s*\\)|\\[\\s*\\]"));
    static const QRegularExpression looseEnds(QStringLiteral("^[\\s,]+|[\\s,]+$"));
    result.remove(emptyBrackets);
    result.remove(looseEnds);
    return result.simplified();
}

namespace {

// The formats of the locale used last: working them out costs more than formatting a time.
struct Formats
{
    QString localeName;
    QString time;
    QString date;
};

const Formats &formatsFor(const QLocale &locale)
{
    static Formats formats;
    if (formats.time.isEmpty() || formats.localeName != locale.name()) {
        formats.localeName = locale.name();
        formats.time = timeFormatWithoutZone(locale);
        formats.date = locale.dateFormat(QLocale::ShortFormat);
    }
    return formats;
}

} // namespace

QString timeOfDay(const QDateTime &moment, const QLocale &locale)
{
    return locale.toString(moment.time(), formatsFor(locale).time);
}

QString dateAndTime(const QDateTime &moment, const QLocale &locale)
{
    const Formats &formats = formatsFor(locale);
    return locale.toString(moment.date(), formats.date) + u' ' + locale.toString(moment.time(), formats.time);
}

} // namespace RegionalTime
