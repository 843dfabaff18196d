#pragma once

#include "run/RunJobs.h"

#include <QString>

#include <optional>

// One frame, a number of times or, without a count, for as long as the run goes on.
class FrameJobs : public RunJobs::Source
{
public:
    // name: what the reports call the frames ("standard 3"); empty names none, for a run that
    // makes no report.
    FrameJobs(QString frame, std::optional<quint64> count, QString name = QString());

    std::optional<RunJobs::Job> next(quint64 number) override;
    bool spent() const override { return m_given >= m_count; }

private:
    QString m_frame;
    QString m_name;
    quint64 m_count;
    quint64 m_given = 0;
};
