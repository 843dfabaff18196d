/*
 * Keeps the newest Capacity log lines, each stamped with its time. InsertLog() adds a line and
 * announces it, while entry() and text() show the list as Capacity places, unfilled ones empty.
 */
#include "core/EventLog.h"

EventLog::EventLog(const Clock &clock, QObject *parent)
    : EventLog(clock, TimeTexts::Style::Regional, parent)
{
}

EventLog::EventLog(const Clock &clock, TimeTexts::Style timeStyle, QObject *parent)
    : QObject(parent)
    , m_timeTexts(clock, timeStyle)
{
}

void EventLog::InsertLog(const QString &Source)
{
    const QString time = m_timeTexts.timeOfDay();
    QString line;
    line.reserve(time.size() + 1 + Source.size());
    line.append(time).append(u' ').append(Source);
    if (m_entries.size() == Capacity)
        m_entries.removeFirst();
    m_entries.append(line);
    Q_EMIT lineAdded(line);
}

QString EventLog::entry(int number) const
{
    // Numbers run from 1 to Capacity, the newest line always last: with three lines held, the
    // oldest is Capacity - 2 and lower numbers give a null text.
    const int index = number - 1 - (Capacity - int(m_entries.size()));
    if (index < 0 || index >= m_entries.size())
        return QString();
    return m_entries.at(index);
}

QString EventLog::text() const
{
    qsizetype length = 2 * Capacity;
    for (const QString &line : m_entries)
        length += line.size();

    QString result;
    result.reserve(length);
    // Newest first, the reverse of entry()'s numbering; blank lines fill the rest.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it) {
        result += *it;
        result += QLatin1String("\r\n");
    }
    for (int i = int(m_entries.size()); i < Capacity; ++i)
        result += QLatin1String("\r\n");
    return result;
}
