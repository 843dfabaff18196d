#pragma once

#include "core/TimeTexts.h"

#include <QObject>
#include <QString>
#include <QStringList>

class Clock;

// The event log: the last 100 lines, newest first, each the time of day, a blank and a message.
// It holds no widget; on lineAdded() the window shows text() and a headless front prints the line.
class EventLog : public QObject
{
    Q_OBJECT

public:
    static constexpr int Capacity = 100;

    explicit EventLog(const Clock &clock, QObject *parent = nullptr);
    EventLog(const Clock &clock, TimeTexts::Style timeStyle, QObject *parent = nullptr);

    void InsertLog(const QString &Source);

    // Entry 1 is the oldest line held, entry 100 the newest; unfilled entries are empty.
    QString entry(int number) const;
    // The box text: entries 100 down to 1, each followed by a carriage return and a line feed.
    QString text() const;

Q_SIGNALS:
    void lineAdded(const QString &line);

private:
    QStringList m_entries; // oldest first, at most Capacity
    TimeTexts m_timeTexts;
};
