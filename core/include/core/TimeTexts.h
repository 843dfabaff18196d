#pragma once

#include <QString>

class Clock;
class QDateTime;
class QLocale;

// The time texts of one user of them, for the clock's time now, in the default locale's formats;
// each is made once a second: formatting a date and a time costs far more than the exchange or log
// line that shows it.
class TimeTexts
{
public:
    enum class Style {
        Regional, // the user's regional formats, as the window shows them
        TwentyFourHour, // hh:mm:ss whatever the locale, for output that programs read
    };

    explicit TimeTexts(const Clock &clock, Style style = Style::Regional)
        : m_clock(clock)
        , m_style(style)
    {
    }

    // Hours, minutes and seconds without a time zone, as log lines show them.
    QString timeOfDay();
    // The short date, a blank and the time of day, as the reply stamp shows them.
    QString dateAndTime();

    // The locale's long time format (the one with seconds) without its time zone.
    static QString timeFormatWithoutZone(const QLocale &locale);

private:
    struct Cached
    {
        qint64 second = 0; // seconds since the epoch, in UTC
        QString text; // null until made
    };
    bool isCurrent(const Cached &cached) const;
    QDateTime refreshedNow();
    QString formattedTime(const QDateTime &moment) const;

    const Clock &m_clock;
    Style m_style;
    QString m_localeName;
    QString m_timeFormat;
    QString m_dateFormat;
    Cached m_time;
    Cached m_dateAndTime;
};
