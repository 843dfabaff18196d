#pragma once

#include "run/RunJobs.h"

#include <QString>

#include <optional>

// One frame, a number of times or, without a count, for as long as the run goes on. A runner of
// a shared run sends its share: runner I of N the frames I, I+N, I+2N, ... of the whole run's.
class FrameJobs : public RunJobs::Source
{
public:
    struct Shard
    {
        int index = 0; // from 0
        int count = 1;
    };

    // count: the whole run's; name: what the reports call the frames ("standard 3", numbered in
    // the whole run); empty names none, for a run that makes no report.
    FrameJobs(QString frame, std::optional<quint64> count, QString name = QString(), Shard shard = {0, 1});

    // The frames of the runner's share: the first count % N runners take one more.
    static quint64 share(quint64 count, Shard shard);

    std::optional<RunJobs::Job> next(quint64 number) override;
    bool spent() const override { return m_given >= m_count; }

private:
    QString m_frame;
    QString m_name;
    Shard m_shard;
    quint64 m_count; // the runner's share
    quint64 m_given = 0;
};
