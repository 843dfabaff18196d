#include "core/TimeTexts.h"

#include "core/RegionalTime.h"

void TimeTexts::refreshFormats()
{
    const QLocale locale;
    if (!m_timeFormat.isEmpty() && m_localeName == locale.name())
        return;
    m_localeName = locale.name();
    m_timeFormat = RegionalTime::timeFormatWithoutZone(locale);
    m_dateFormat = locale.dateFormat(QLocale::ShortFormat);
    m_time = Cached();
    m_dateAndTime = Cached();
}

bool TimeTexts::isCurrent(const Cached &cached, const QDateTime &second) const
{
    return !cached.text.isNull() && cached.second == second && cached.second.offsetFromUtc() == second.offsetFromUtc();
}

QString TimeTexts::timeOfDay(const QDateTime &moment)
{
    refreshFormats();
    const QDateTime second = moment.addMSecs(-moment.time().msec());
    if (!isCurrent(m_time, second)) {
        m_time = {second, m_style == Style::TwentyFourHour ? moment.time().toString(u"HH:mm:ss")
                                                         : QLocale().toString(moment.time(), m_timeFormat)};
    }
    return m_time.text;
}

QString TimeTexts::dateAndTime(const QDateTime &moment)
{
    refreshFormats();
    const QDateTime second = moment.addMSecs(-moment.time().msec());
    if (!isCurrent(m_dateAndTime, second)) {
        const QLocale locale;
        m_dateAndTime = {second, locale.toString(moment.date(), m_dateFormat) + u' ' + locale.toString(moment.time(), m_timeFormat)};
    }
    return m_dateAndTime.text;
}
