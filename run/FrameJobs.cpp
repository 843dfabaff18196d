#include "run/FrameJobs.h"

#include <limits>
#include <utility>

FrameJobs::FrameJobs(QString frame, std::optional<quint64> count, QString name, Shard shard)
    : m_frame(std::move(frame))
    , m_name(std::move(name))
    , m_shard(shard)
    , m_count(count ? share(*count, shard) : std::numeric_limits<quint64>::max())
{
}

quint64 FrameJobs::share(quint64 count, Shard shard)
{
    const auto runners = quint64(shard.count);
    return count / runners + (quint64(shard.index) < count % runners ? 1 : 0);
}

std::optional<RunJobs::Job> FrameJobs::next(quint64 number)
{
    if (number == m_count)
        return std::nullopt;
    m_given = number + 1;
    // Only the reports name the frames, by their number in the whole run, so that the runners'
    // reports name each frame once.
    const quint64 inRun = quint64(m_shard.index) + number * quint64(m_shard.count);
    return RunJobs::Job{number, m_frame, m_name.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(m_name).arg(inRun + 1)};
}
