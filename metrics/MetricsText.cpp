#include "metrics/MetricsText.h"

#include "report/LatencyHistogram.h"

#include <cmath>

const std::vector<double> &MetricsText::bucketBounds()
{
    static const std::vector<double> bounds{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                            0.1,    0.25,    0.5,    1,     2.5,    5,     10,   30,    60};
    return bounds;
}

void MetricsText::family(const QByteArray &name, const QByteArray &help, const char *type)
{
    m_text += "# HELP " + name + ' ' + help + '\n';
    m_text += "# TYPE " + name + ' ' + type + '\n';
}

void MetricsText::sample(const QByteArray &name, const Labels &labels, const QByteArray &value)
{
    m_text += name;
    if (!labels.empty()) {
        m_text += '{';
        for (size_t at = 0; at < labels.size(); ++at)
            m_text += (at > 0 ? "," : "") + labels[at].first + "=\"" + labels[at].second + '"';
        m_text += '}';
    }
    m_text += ' ' + value + '\n';
}

void MetricsText::counter(const QByteArray &name, const QByteArray &help, qint64 value)
{
    counters(name, help, {{Labels(), value}});
}

void MetricsText::gauge(const QByteArray &name, const QByteArray &help, double value)
{
    family(name, help, "gauge");
    sample(name, {}, QByteArray::number(value, 'g', 17));
}

void MetricsText::counters(const QByteArray &name, const QByteArray &help, const std::vector<std::pair<Labels, qint64>> &samples)
{
    family(name, help, "counter");
    for (const auto &[labels, value] : samples)
        sample(name, labels, QByteArray::number(value));
}

void MetricsText::histogram(const QByteArray &name, const QByteArray &help, const LatencyHistogram &values)
{
    family(name, help, "histogram");
    int bucket = 0;
    qint64 below = 0;
    for (const double bound : bucketBounds()) {
        // The histogram's bucket that holds the last nanosecond below the bound, and those before.
        const int last = LatencyHistogram::bucketOf(std::llround(bound * 1e9) - 1);
        for (; bucket <= last; ++bucket)
            below += values.bucketCount(bucket);
        sample(name + "_bucket", {{"le", QByteArray::number(bound, 'g', 6)}}, QByteArray::number(below));
    }
    sample(name + "_bucket", {{"le", "+Inf"}}, QByteArray::number(values.count()));
    sample(name + "_sum", {}, QByteArray::number(double(values.sum().value_or(0)) / 1e9, 'f', 9));
    sample(name + "_count", {}, QByteArray::number(values.count()));
}
