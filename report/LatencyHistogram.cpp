#include "report/LatencyHistogram.h"

#include <QtAlgorithms>

#include <algorithm>
#include <cmath>

LatencyHistogram::LatencyHistogram()
    : m_counts(size_t(BucketCount), 0)
{
}

int LatencyHistogram::bucketOf(qint64 nanoseconds)
{
    if (nanoseconds < LowestNs)
        return 0;
    const auto micro = quint64(nanoseconds / LowestNs);
    const int power = 63 - int(qCountLeadingZeroBits(micro));
    Q_ASSERT(power >= 0); // micro is 1 at least
    if (power >= Powers)
        return BucketCount - 1;
    const qint64 powerLow = LowestNs << power;
    return power * SubBuckets + int((nanoseconds - powerLow) * SubBuckets / powerLow);
}

double LatencyHistogram::bucketLow(int bucket)
{
    const int power = bucket / SubBuckets;
    return std::ldexp(double(LowestNs), power) * (1 + double(bucket % SubBuckets) / SubBuckets);
}

double LatencyHistogram::bucketHigh(int bucket)
{
    const int power = bucket / SubBuckets;
    return std::ldexp(double(LowestNs), power) * (1 + double(bucket % SubBuckets + 1) / SubBuckets);
}

void LatencyHistogram::add(qint64 nanoseconds)
{
    nanoseconds = std::max<qint64>(nanoseconds, 0);
    ++m_counts[size_t(bucketOf(nanoseconds))];
    m_sum += nanoseconds;
    if (m_count++ == 0) {
        m_min = m_max = nanoseconds;
        return;
    }
    m_min = std::min(m_min, nanoseconds);
    m_max = std::max(m_max, nanoseconds);
}

void LatencyHistogram::add(const LatencyHistogram &other)
{
    if (other.isEmpty())
        return;
    for (size_t bucket = 0; bucket < m_counts.size(); ++bucket)
        m_counts[bucket] += other.m_counts[bucket];
    setExtremes(isEmpty() ? other.m_min : std::min(m_min, other.m_min), std::max(m_max, other.m_max));
    m_count += other.m_count;
    m_sum += other.m_sum;
    m_sumKnown = m_sumKnown && other.m_sumKnown;
}

void LatencyHistogram::addToBucket(int bucket, qint64 count)
{
    m_counts[size_t(bucket)] += count;
    m_count += count;
}

void LatencyHistogram::setExtremes(qint64 minimum, qint64 maximum)
{
    m_min = minimum;
    m_max = maximum;
}

void LatencyHistogram::clear()
{
    std::fill(m_counts.begin(), m_counts.end(), 0);
    m_count = 0;
    m_sum = 0;
    m_sumKnown = true;
    m_min = m_max = -1;
}

qint64 LatencyHistogram::mean() const
{
    if (m_count == 0 || !m_sumKnown)
        return -1;
    // Split so that the rounding needs no sum past the range.
    return m_sum / m_count + (m_sum % m_count * 2 >= m_count ? 1 : 0);
}

qint64 LatencyHistogram::nearestRank(double percent, qint64 count)
{
    // In thousandths of a percent, in whole numbers: 99.9 / 100 * 1000 in doubles is a hair
    // above 999, which would take the rank after it.
    const auto permille = qint64(std::llround(percent * 1000));
    constexpr qint64 Whole = 100000;
    // Split so that the product stays in range for any count.
    return count / Whole * permille + (count % Whole * permille + Whole - 1) / Whole;
}

qint64 LatencyHistogram::percentile(double percent) const
{
    if (m_count == 0)
        return -1;
    const qint64 rank = std::clamp<qint64>(nearestRank(percent, m_count), 1, m_count);
    if (rank == 1)
        return m_min;
    if (rank == m_count)
        return m_max;
    qint64 seen = 0;
    for (int bucket = 0; bucket < BucketCount; ++bucket) {
        seen += m_counts[size_t(bucket)];
        if (seen >= rank) {
            const auto middle = qint64(std::llround((bucketLow(bucket) + bucketHigh(bucket)) / 2));
            return std::clamp(middle, m_min, m_max);
        }
    }
    return m_max;
}
