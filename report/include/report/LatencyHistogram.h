#pragma once

#include <QtGlobal>

#include <optional>
#include <vector>

// Round trips counted in log-linear buckets: each power of two from 1 us up is cut into
// SubBuckets equal parts, so that any value lies within 1/256 of its bucket's middle, and the
// memory is the same for ten exchanges or ten billion. Values below 1 us go into the first
// bucket, values past the longest reply time-out into the last; the least and the greatest
// are kept exactly. Two histograms of the same scheme add up without loss.
class LatencyHistogram
{
public:
    static constexpr qint64 LowestNs = 1000;
    static constexpr int SubBuckets = 128;
    // 1 us times 2^37 is past 86,400 s, the longest reply time-out.
    static constexpr int Powers = 37;
    static constexpr int BucketCount = SubBuckets * Powers;

    LatencyHistogram();

    void add(qint64 nanoseconds);
    void add(const LatencyHistogram &other);
    // A bucket's count as read back from a summary; min and max as they were recorded.
    void addToBucket(int bucket, qint64 count);
    void setExtremes(qint64 minimum, qint64 maximum);
    // The sum of every value added, as read back from a summary, or none when the summary kept
    // none: the mean is exact, also of histograms added up, or not given at all.
    void setSum(std::optional<qint64> nanoseconds)
    {
        m_sum = nanoseconds.value_or(0);
        m_sumKnown = nanoseconds.has_value();
    }
    void clear();

    qint64 count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    qint64 min() const { return m_min; } // exact; -1 when empty
    qint64 max() const { return m_max; }
    // Of every value added, each as it was; none when a histogram read back without it is among
    // them.
    std::optional<qint64> sum() const { return m_sumKnown ? std::optional<qint64>(m_sum) : std::nullopt; }
    // The exact mean, rounded to the nanosecond; -1 when empty or when the sum is not known.
    qint64 mean() const;
    // The nearest-rank percentile: the middle of the bucket that holds it, within [min, max];
    // -1 when empty.
    qint64 percentile(double percent) const;
    qint64 bucketCount(int bucket) const { return m_counts[size_t(bucket)]; }

    // The rank of the percentile among count values, from 1: the least rank that percent of
    // them are at or below.
    static qint64 nearestRank(double percent, qint64 count);
    static int bucketOf(qint64 nanoseconds);
    // The bucket's values are from its low to its high, high excluded.
    static double bucketLow(int bucket);
    static double bucketHigh(int bucket);

private:
    std::vector<qint64> m_counts;
    qint64 m_count = 0;
    qint64 m_sum = 0;
    bool m_sumKnown = true;
    qint64 m_min = -1;
    qint64 m_max = -1;
};
