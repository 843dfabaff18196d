#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// An HTTP request to a --metrics endpoint on 127.0.0.1, and the text it serves read back line by
// line as Prometheus reads it.
namespace MetricsScrape {

struct Response
{
    QByteArray statusLine; // empty when no answer came within the time
    QByteArray body;
};

// The request line such as "GET /metrics"; the answer, its body as long as its Content-Length says
// or, without one, up to the close.
Response request(quint16 port, const QByteArray &requestLine, int timeoutMs = 10000);

struct Samples
{
    QString error; // the first line that breaks the exposition format, with its number; empty if none
    QHash<QByteArray, double> values; // by the sample as written: name{labels}
    QHash<QByteArray, QByteArray> types; // by family
};

// Every line of the text: HELP and TYPE before each family's samples, each family once, its
// names under the prefix, counters named _total, a histogram's buckets cumulative in rising
// le up to +Inf, which is its _count.
Samples parse(const QByteArray &text, const QByteArray &prefix);

// GET /metrics, parsed; an error when the status is not 200.
Samples scrape(quint16 port, const QByteArray &prefix);

} // namespace MetricsScrape
