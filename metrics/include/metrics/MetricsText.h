#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

class LatencyHistogram;

// A scrape's text in Prometheus's text exposition format: each metric family once, its HELP and
// TYPE lines before its samples. Names and label values are the program's own, never a peer's
// text.
class MetricsText
{
public:
    using Labels = std::vector<std::pair<QByteArray, QByteArray>>;

    // The round trips' bucket bounds, in seconds, from 100 us to 60 s; +Inf follows them.
    static const std::vector<double> &bucketBounds();

    void counter(const QByteArray &name, const QByteArray &help, qint64 value);
    void gauge(const QByteArray &name, const QByteArray &help, double value);
    // One family of counters, a sample for each set of labels.
    void counters(const QByteArray &name, const QByteArray &help, const std::vector<std::pair<Labels, qint64>> &samples);
    // The bucket of each bound counts the values at or below it, as the histogram's own buckets
    // place them: the one that holds a bound counts as below it, so a count is within 1/128 of the
    // bound's value.
    void histogram(const QByteArray &name, const QByteArray &help, const LatencyHistogram &values);

    QByteArray text() const { return m_text; }

private:
    void family(const QByteArray &name, const QByteArray &help, const char *type);
    void sample(const QByteArray &name, const Labels &labels, const QByteArray &value);

    QByteArray m_text;
};
