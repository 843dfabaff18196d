#include "run/FrameJobs.h"

#include <limits>
#include <utility>

FrameJobs::FrameJobs(QString frame, std::optional<quint64> count, QString name)
    : m_frame(std::move(frame))
    , m_name(std::move(name))
    , m_count(count.value_or(std::numeric_limits<quint64>::max()))
{
}

std::optional<RunJobs::Job> FrameJobs::next(quint64 number)
{
    if (number == m_count)
        return std::nullopt;
    m_given = number + 1;
    // Only the reports name the frames.
    return RunJobs::Job{number, m_frame, m_name.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(m_name).arg(number + 1)};
}
