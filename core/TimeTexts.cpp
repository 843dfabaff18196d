#include "core/TimeTexts.h"

#include "core/Clock.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace {

qint64 secondOf(qint64 msecsSinceEpoch)
{
    // Rounded down, so that the milliseconds before the epoch fall in their own second too.
    return msecsSinceEpoch / 1000 - (msecsSinceEpoch % 1000 < 0 ? 1 : 0);
}

} // namespace

QString TimeTexts::timeFormatWithoutZone(const QLocale &locale)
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

bool TimeTexts::isCurrent(const Cached &cached) const
{
    // Only the second is asked of the clock: its full time looks up the time zone, which is
    // needed only when the text changes.
    return !cached.text.isNull() && cached.second == secondOf(m_clock.msecsSinceEpoch());
}

QDateTime TimeTexts::refreshedNow()
{
    // The formats are worked out again only when the locale changed: that costs more than
    // formatting a time. Texts made in another locale are not current any more.
    const QLocale locale;
    if (m_timeFormat.isEmpty() || m_localeName != locale.name()) {
        m_localeName = locale.name();
        m_timeFormat = timeFormatWithoutZone(locale);
        m_dateFormat = locale.dateFormat(QLocale::ShortFormat);
        m_time = Cached();
        m_dateAndTime = Cached();
    }
    return m_clock.now();
}

QString TimeTexts::formattedTime(const QDateTime &moment) const
{
    if (m_style == Style::TwentyFourHour)
        return moment.time().toString(u"HH:mm:ss");
    return QLocale().toString(moment.time(), m_timeFormat);
}

QString TimeTexts::timeOfDay()
{
    if (!isCurrent(m_time)) {
        const QDateTime now = refreshedNow();
        m_time = {secondOf(now.toMSecsSinceEpoch()), formattedTime(now)};
    }
    return m_time.text;
}

QString TimeTexts::dateAndTime()
{
    if (!isCurrent(m_dateAndTime)) {
        const QDateTime now = refreshedNow();
        m_dateAndTime = {secondOf(now.toMSecsSinceEpoch()),
                         QLocale().toString(now.date(), m_dateFormat) + u' ' + formattedTime(now)};
    }
    return m_dateAndTime.text;
}
