/*
 * Gives the same moment at each call until set changes it, so that log times can be predicted.
 */
#pragma once

#include "core/Clock.h"

class FixedClock : public Clock
{
public:
    explicit FixedClock(QDateTime moment = QDateTime(QDate(2026, 3, 4), QTime(13, 5, 9)))
        : m_moment(moment)
    {
    }
    QDateTime now() const override { return m_moment; }
    void set(const QDateTime &moment) { m_moment = moment; }

private:
    QDateTime m_moment;
};
