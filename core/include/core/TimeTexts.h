#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The regional time texts of one user of them, made once a second: formatting a date and a time
// costs far more than the exchange or log line that shows it.
class TimeTexts
{
public:
    enum class Style {
        Regional,    // the user's regional formats, as the window shows them
        TwentyFourHour, // hh:mm:ss whatever the locale, for output that programs read
    };

    explicit TimeTexts(Style style = Style::Regional)
        : m_style(style)
    {
    }

    QString timeOfDay(const QDateTime &moment);
    QString dateAndTime(const QDateTime &moment);

private:
    struct Cached
    {
        QDateTime second;
        QString text;
    };
    bool isCurrent(const Cached &cached, const QDateTime &second) const;
    void refreshFormats();

    Style m_style;
    QString m_localeName;
    QString m_timeFormat;
    QString m_dateFormat;
    Cached m_time;
    Cached m_dateAndTime;
};
