#include "report/RunPlot.h"

#include "report/ClosingLines.h"
#include "report/LatencyHistogram.h"

#include <QIODevice>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr double CanvasWidth = 800;
constexpr double CanvasHeight = 500;
// Both panels share their left and right edges, so that their axes line up.
constexpr double PlotLeft = 70;
constexpr double PlotRight = 780;
constexpr double PlotWidth = PlotRight - PlotLeft;
constexpr double PlotMiddle = (PlotLeft + PlotRight) / 2;
constexpr int MostBars = 100;
constexpr int FewestBuckets = 8;

// A panel's plotting area, from its top to its x axis.
struct Band
{
    double top;
    double bottom;
    double height() const { return bottom - top; }
};
constexpr Band TimeBand{72, 222};
constexpr Band HistogramBand{304, 452};

const char *const P50Colour = "#1f77b4";
const char *const P99Colour = "#ff7f0e";
const char *const MeanColour = "#17becf";
const char *const P95Colour = "#9467bd";
const char *const FailureColour = "#d62728";
const char *const BarColour = "#9ecae1";
const char *const FrameColour = "#666666";
const char *const GridColour = "#e4e4e4";
const char *const QuietColour = "#888888";
const char *const ThresholdColour = "#2ca02c";

// Coordinates with one decimal, never in the locale's digits or as an exponent; a value that is
// not finite (which the scales below never give) would still not reach the file as "nan".
QString number(double value)
{
    return QString::number(std::isfinite(value) ? value : 0.0, 'f', 1);
}

// The decimals that show a tick step: 0.0005 needs four, 20 none.
int decimalsFor(double step)
{
    return std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 9);
}

// The step of 1, 2 or 5 times a power of ten at or just above the rough one.
double niceStep(double rough)
{
    if (!(rough > 0) || !std::isfinite(rough))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double mantissa = rough / power;
    return (mantissa <= 1 ? 1 : mantissa <= 2 ? 2 : mantissa <= 5 ? 5 : 10) * power;
}

// A count for an axis whose top is given: in full below 100000, else all of its labels in the
// same k, M or G, so that they fit the margin.
QString countText(double count, double top)
{
    const std::pair<double, char16_t> units[] = {{1e9, u'G'}, {1e6, u'M'}, {1e3, u'k'}};
    for (const auto &[size, unit] : units) {
        if (top >= 100000 && top >= size * 10)
            return QString::number(count / size, 'f', std::fmod(count, size) == 0 ? 0 : 1) + QChar(unit);
    }
    return QString::number(count, 'f', 0);
}

// Milliseconds with three significant digits, for a bar's range.
QString significantMilliseconds(double nanoseconds)
{
    const double milliseconds = nanoseconds / 1e6;
    return QString::number(milliseconds, 'f', std::clamp(2 - int(std::floor(std::log10(milliseconds))), 0, 6));
}

// The title as one line of XML text: what XML cannot hold, and line breaks, become U+FFFD.
QString oneLine(const QString &text)
{
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const char16_t u = result.at(i).unicode();
        const bool paired = QChar::isHighSurrogate(u) && i + 1 < result.size() && result.at(i + 1).isLowSurrogate();
        if (paired)
            ++i;
        else if (u < 0x20 || u == 0xFFFE || u == 0xFFFF || QChar::isSurrogate(u))
            result[i] = QChar::ReplacementCharacter;
    }
    if (result.size() > 88) {
        const qsizetype kept = result.at(86).isHighSurrogate() ? 86 : 87;
        return result.left(kept) + QChar(0x2026);
    }
    return result;
}

// The 1, 2 or 5 times a power of ten at or below a value.
double roundDown125(double value)
{
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    const double mantissa = value / power;
    return (mantissa >= 5 ? 5 : mantissa >= 2 ? 2 : 1) * power;
}

// One axis's values onto its stretch of a panel, linearly or on a log scale; low is below high,
// and above 0 for a log scale.
struct Axis
{
    double low;
    double high;
    bool log;

    // Where a value lies from low (0) to high (1); one outside is held at the nearer end.
    double fraction(double value) const
    {
        value = std::clamp(value, low, high);
        if (log)
            return (std::log10(value) - std::log10(low)) / (std::log10(high) - std::log10(low));
        return (value - low) / (high - low);
    }
};

struct Tick
{
    double value;
    QString label;
};

// Round values from low to high for a linear axis.
std::vector<Tick> linearTicks(double low, double high, double step)
{
    std::vector<Tick> ticks;
    const int decimals = decimalsFor(step);
    for (double k = std::ceil(low / step - 1e-9); k * step <= high * (1 + 1e-9); ++k)
        ticks.push_back({k * step, QString::number(k * step, 'f', decimals)});
    return ticks;
}

// Round values for a log axis, no more than most: 1, 2 and 5 times the powers of ten, else the
// powers alone (every second or third when there are many), else 1 and 3 times them, else every
// digit, else a linear step for a range narrower than a factor of three.
std::vector<Tick> logTicks(double low, double high, size_t most)
{
    const auto ticksOf = [&](std::initializer_list<int> mantissas) {
        std::vector<Tick> ticks;
        for (int power = int(std::floor(std::log10(low))); power <= int(std::ceil(std::log10(high))); ++power) {
            const double decade = std::pow(10.0, power);
            for (const int mantissa : mantissas) {
                const double value = mantissa * decade;
                if (value >= low * (1 - 1e-9) && value <= high * (1 + 1e-9))
                    ticks.push_back({value, QString::number(value, 'f', decimalsFor(decade))});
            }
        }
        return ticks;
    };
    const auto fits = [&](const std::vector<Tick> &ticks) { return ticks.size() >= 3 && ticks.size() <= most; };
    if (std::vector<Tick> ticks = ticksOf({1, 2, 5}); fits(ticks))
        return ticks;
    if (const std::vector<Tick> decades = ticksOf({1}); decades.size() >= 3) {
        const size_t stride = (decades.size() + most - 1) / most;
        std::vector<Tick> kept;
        for (size_t i = 0; i < decades.size(); i += stride)
            kept.push_back(decades[i]);
        return kept;
    }
    for (const auto mantissas : {std::initializer_list<int>{1, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        if (std::vector<Tick> ticks = ticksOf(mantissas); fits(ticks))
            return ticks;
    }
    return linearTicks(low, high, niceStep((high - low) / 4));
}

using Attributes = std::initializer_list<std::pair<const char *, QString>>;

// The few SVG elements the picture is made of, their attributes given as plain values.
class Svg
{
public:
    explicit Svg(QIODevice &device)
        : m_xml(&device)
    {
        m_xml.setAutoFormatting(true);
    }

    QXmlStreamWriter &xml() { return m_xml; }

    void open(const char *element, Attributes attributes)
    {
        m_xml.writeStartElement(QString::fromLatin1(element));
        add(attributes);
    }
    void close() { m_xml.writeEndElement(); }
    void empty(const char *element, Attributes attributes)
    {
        m_xml.writeEmptyElement(QString::fromLatin1(element));
        add(attributes);
    }
    void title(const QString &text) { m_xml.writeTextElement(QStringLiteral("title"), text); }
    void text(double x, double y, const QString &content, Attributes attributes = {})
    {
        open("text", {{"x", number(x)}, {"y", number(y)}});
        add(attributes);
        m_xml.writeCharacters(content);
        close();
    }
    void line(double x1, double y1, double x2, double y2, const char *colour, Attributes attributes = {})
    {
        empty("line",
              {{"x1", number(x1)},
               {"y1", number(y1)},
               {"x2", number(x2)},
               {"y2", number(y2)},
               {"stroke", QString::fromLatin1(colour)}});
        add(attributes);
    }
    void rect(double x, double y, double width, double height, Attributes attributes)
    {
        empty("rect", {{"x", number(x)}, {"y", number(y)}, {"width", number(width)}, {"height", number(height)}});
        add(attributes);
    }

private:
    void add(Attributes attributes)
    {
        for (const auto &[name, value] : attributes)
            m_xml.writeAttribute(QString::fromLatin1(name), value);
    }

    QXmlStreamWriter m_xml;
};

QString colour(const char *name)
{
    return QString::fromLatin1(name);
}

// The frame of a panel, its heading above it and the label of its y axis above the tick labels.
void writeFrame(Svg &svg, const Band &band, const QString &heading, const QString &yLabel, const QString &xLabel)
{
    svg.text(PlotLeft, band.top - 22, heading, {{"font-size", QStringLiteral("13")}, {"font-weight", QStringLiteral("bold")}});
    svg.text(8, band.top - 8, yLabel, {{"font-size", QStringLiteral("11")}, {"fill", colour("#333333")}});
    svg.text(PlotMiddle, band.bottom + 30, xLabel,
             {{"font-size", QStringLiteral("11")}, {"fill", colour("#333333")}, {"text-anchor", QStringLiteral("middle")}});
    svg.rect(PlotLeft, band.top, PlotWidth, band.height(), {{"fill", QStringLiteral("none")}, {"stroke", colour(FrameColour)}});
}

void writeNoReply(Svg &svg, const Band &band)
{
    svg.text(PlotMiddle, band.top + band.height() / 2 + 5, QStringLiteral("no reply"),
             {{"font-size", QStringLiteral("14")}, {"fill", colour(QuietColour)}, {"text-anchor", QStringLiteral("middle")}});
}

// The y axis's ticks, labels and grid lines.
void writeYTicks(Svg &svg, const Band &band, const Axis &axis, const std::vector<Tick> &ticks)
{
    for (const Tick &tick : ticks) {
        const double y = band.bottom - axis.fraction(tick.value) * band.height();
        if (y < band.bottom - 0.5)
            svg.line(PlotLeft, y, PlotRight, y, GridColour);
        svg.line(PlotLeft - 4, y, PlotLeft, y, FrameColour);
        svg.text(PlotLeft - 6, y + 3.5, tick.label,
                 {{"font-size", QStringLiteral("10")}, {"text-anchor", QStringLiteral("end")}});
    }
}

void writeXTick(Svg &svg, const Band &band, double x, const QString &label)
{
    svg.line(x, band.bottom, x, band.bottom + 4, FrameColour);
    svg.text(x, band.bottom + 14, label, {{"font-size", QStringLiteral("10")}, {"text-anchor", QStringLiteral("middle")}});
}

void writeLegend(Svg &svg, double y, qint64 failures)
{
    const auto sample = [&](double x, const char *lineColour, const QString &name) {
        svg.line(x, y - 4, x + 20, y - 4, lineColour, {{"stroke-width", QStringLiteral("2")}});
        svg.text(x + 24, y, name, {{"font-size", QStringLiteral("11")}});
    };
    sample(500, P50Colour, QStringLiteral("p50"));
    sample(560, P99Colour, QStringLiteral("p99"));
    svg.rect(624, y - 10, 5, 11, {{"fill", colour(FailureColour)}});
    svg.text(634, y, QStringLiteral("failures (%1)").arg(failures), {{"font-size", QStringLiteral("11")}});
}

// Round trip against the time of the run. The y axis is linear from 0, where a spike stands as
// tall as the time it cost; where the largest p99 is more than LogRange times the smallest p50,
// it is a log scale instead, so that the p50 is not a flat line along the x axis.
constexpr double LogRange = 20;

void writeTimePanel(Svg &svg, const RunSeconds &seconds, const QList<Threshold> &thresholds)
{
    const Band &band = TimeBand;
    qint64 failures = 0;
    qint64 mostFailures = 0;
    // The round trips shown, from 1 us, the histogram's own floor, so that a log scale has one.
    double smallestNs = std::numeric_limits<double>::max();
    double largestNs = 0;
    bool answered = false;
    for (const RunSecond &second : seconds) {
        failures += second.failures;
        mostFailures = std::max(mostFailures, second.failures);
        for (const qint64 nanoseconds : {second.p50Ns, second.p99Ns}) {
            if (nanoseconds < 0)
                continue;
            answered = true;
            smallestNs = std::min(smallestNs, std::max(double(nanoseconds), double(LatencyHistogram::LowestNs)));
            largestNs = std::max(largestNs, std::max(double(nanoseconds), double(LatencyHistogram::LowestNs)));
        }
    }
    // A round-trip threshold's bound lies within the axis, so that its line shows where the
    // round trips stand against it.
    std::vector<std::pair<double, QString>> bounds;
    for (const Threshold &threshold : thresholds) {
        if (const std::optional<double> nanoseconds = threshold.boundNanoseconds()) {
            // A bound past the histogram's last bucket, far past the longest reply time-out, is
            // drawn at that bucket's end: no round trip can reach it, and the axis stays in range.
            const double shown = std::clamp(*nanoseconds, double(LatencyHistogram::LowestNs),
                                            LatencyHistogram::bucketHigh(LatencyHistogram::BucketCount - 1));
            bounds.emplace_back(shown, threshold.expression());
            if (answered) {
                smallestNs = std::min(smallestNs, shown);
                largestNs = std::max(largestNs, shown);
            }
        }
    }
    writeFrame(svg, band, QStringLiteral("Round trip over time"), QStringLiteral("round trip (ms)"), QStringLiteral("time (s)"));
    writeLegend(svg, band.top - 22, failures);

    // A little room above the largest p99, up to the next round value; 1 ms when there is none.
    const double largestMs = answered ? largestNs / 1e6 * 1.05 : 1;
    Axis y{};
    std::vector<Tick> yTicks;
    if (answered && largestNs > LogRange * smallestNs) {
        y = {roundDown125(smallestNs / 1e6), niceStep(largestMs), true};
        yTicks = logTicks(y.low, y.high, 5);
    } else {
        const double step = niceStep(largestMs / 5);
        y = {0, std::ceil(largestMs / step - 1e-9) * step, false};
        yTicks = linearTicks(0, y.high, step);
    }
    writeYTicks(svg, band, y, yTicks);

    const double xEnd = double(std::max<size_t>(seconds.size(), 1));
    const double xStep = std::max(1.0, niceStep(xEnd / 6));
    const auto xAt = [&](double secondsSinceStart) { return PlotLeft + secondsSinceStart / xEnd * PlotWidth; };
    const auto yAt = [&](qint64 nanoseconds) { return band.bottom - y.fraction(double(nanoseconds) / 1e6) * band.height(); };
    for (const Tick &tick : linearTicks(0, xEnd, xStep))
        writeXTick(svg, band, xAt(tick.value), tick.label);

    // One polyline for each stretch of seconds answered, each second at its middle: a second
    // without an answer breaks the line rather than drawing a value it did not have. A stretch
    // of one second is a dot; lines of many seconds a pixel are drawn thinner.
    const double secondWidth = PlotWidth / xEnd;
    const auto writeLine = [&](const char *name, const char *lineColour, qint64 RunSecond::*value) {
        std::vector<std::pair<double, double>> stretch;
        const auto flush = [&] {
            if (stretch.empty())
                return;
            QStringList points;
            for (const auto &[pointX, pointY] : stretch)
                points.append(number(pointX) + u',' + number(pointY));
            svg.empty("polyline",
                      {{"class", QString::fromLatin1(name)},
                       {"points", points.join(u' ')},
                       {"fill", QStringLiteral("none")},
                       {"stroke", colour(lineColour)},
                       {"stroke-width", secondWidth < 2 ? QStringLiteral("1") : QStringLiteral("1.5")},
                       {"stroke-linejoin", QStringLiteral("round")}});
            if (stretch.size() == 1)
                svg.rect(stretch.front().first - 2, stretch.front().second - 2, 4, 4, {{"fill", colour(lineColour)}});
            stretch.clear();
        };
        for (size_t i = 0; i < seconds.size(); ++i) {
            const qint64 nanoseconds = seconds[i].*value;
            if (nanoseconds < 0)
                flush();
            else
                stretch.emplace_back(xAt(double(i) + 0.5), yAt(nanoseconds));
        }
        flush();
    };
    writeLine("p50", P50Colour, &RunSecond::p50Ns);
    writeLine("p99", P99Colour, &RunSecond::p99Ns);

    if (answered) {
        for (const auto &[nanoseconds, expression] : bounds) {
            const double at = yAt(qint64(nanoseconds));
            svg.open("line",
                     {{"class", QStringLiteral("threshold")},
                      {"x1", number(PlotLeft)},
                      {"y1", number(at)},
                      {"x2", number(PlotRight)},
                      {"y2", number(at)},
                      {"stroke", colour(ThresholdColour)},
                      {"stroke-width", QStringLiteral("1")},
                      {"stroke-dasharray", QStringLiteral("6 4")}});
            svg.title(expression);
            svg.close();
            svg.text(
                PlotRight - 4, at - 3, oneLine(expression),
                {{"font-size", QStringLiteral("10")}, {"fill", colour(ThresholdColour)}, {"text-anchor", QStringLiteral("end")}});
        }
    }

    // The failures of a second rise from the x axis at its middle, as tall as their share of the
    // most failures in a second; drawn over the lines, so that none is hidden.
    const double markWidth = std::clamp(secondWidth * 0.6, 1.0, 6.0);
    bool mostLabelled = false;
    for (size_t i = 0; i < seconds.size(); ++i) {
        const RunSecond &second = seconds[i];
        if (second.failures <= 0)
            continue;
        const double height = 3 + 17 * double(second.failures) / double(mostFailures);
        svg.open("rect",
                 {{"class", QStringLiteral("failure")},
                  {"x", number(xAt(double(i) + 0.5) - markWidth / 2)},
                  {"y", number(band.bottom - height)},
                  {"width", number(markWidth)},
                  {"height", number(height)},
                  {"fill", colour(FailureColour)}});
        svg.title(QStringLiteral("%1 s: %2 of %3 failed").arg(i).arg(second.failures).arg(second.exchanges));
        svg.close();
        // The tallest mark says its count, which gives the others their scale.
        if (second.failures == mostFailures && !mostLabelled) {
            svg.text(xAt(double(i) + 0.5), band.bottom - height - 3, QString::number(second.failures),
                     {{"font-size", QStringLiteral("10")},
                      {"fill", colour(FailureColour)},
                      {"text-anchor", QStringLiteral("middle")}});
            mostLabelled = true;
        }
    }

    if (!answered)
        writeNoReply(svg, band);
}

// The round trips' counts on a log scale from the first bucket to the last that holds any.
void writeHistogramPanel(Svg &svg, const LatencyHistogram &roundTrips)
{
    const Band &band = HistogramBand;
    writeFrame(svg, band, QStringLiteral("Round trip histogram"), QStringLiteral("exchanges"), QStringLiteral("round trip (ms)"));
    if (roundTrips.isEmpty()) {
        writeNoReply(svg, band);
        return;
    }
    svg.text(PlotRight, band.top - 22,
             QStringLiteral("%1 answered, min %2 ms, max %3 ms")
                 .arg(roundTrips.count())
                 .arg(millisecondsText(roundTrips.min()), millisecondsText(roundTrips.max())),
             {{"font-size", QStringLiteral("11")}, {"text-anchor", QStringLiteral("end")}});

    int first = 0;
    while (first < LatencyHistogram::BucketCount - 1 && roundTrips.bucketCount(first) == 0)
        ++first;
    int last = LatencyHistogram::BucketCount - 1;
    while (last > first && roundTrips.bucketCount(last) == 0)
        --last;
    const Axis x{LatencyHistogram::bucketLow(first), LatencyHistogram::bucketHigh(last), true};
    const auto xAt = [&](double nanoseconds) { return PlotLeft + x.fraction(nanoseconds) * PlotWidth; };
    for (const Tick &tick : logTicks(x.low / 1e6, x.high / 1e6, 10))
        writeXTick(svg, band, xAt(tick.value * 1e6), tick.label);

    // Neighbouring buckets go into one bar until it is a MostBars-th of the axis wide, so that
    // the bars are about as wide and their heights compare: a power of two's first buckets are
    // twice as wide on a log scale as its last, and an equal number of them in every bar would
    // make a step at each power. A bar is also as wide as some FewestBuckets of the widest, so
    // that one more or less in a bar changes its height by little.
    struct Bar
    {
        int first;
        int last;
        qint64 count;
    };
    const double widestBucket = std::log10(1 + 1.0 / LatencyHistogram::SubBuckets);
    const double barSpan =
        std::max((std::log10(x.high) - std::log10(x.low)) / MostBars, FewestBuckets * widestBucket) * (1 - 1e-9);
    std::vector<Bar> bars;
    qint64 mostInBar = 0;
    Bar bar{first, first, 0};
    for (int bucket = first; bucket <= last; ++bucket) {
        bar.count += roundTrips.bucketCount(bucket);
        bar.last = bucket;
        if (bucket < last
            && std::log10(LatencyHistogram::bucketHigh(bucket)) - std::log10(LatencyHistogram::bucketLow(bar.first)) < barSpan)
            continue;
        mostInBar = std::max(mostInBar, bar.count);
        if (bar.count > 0)
            bars.push_back(bar);
        bar = {bucket + 1, bucket + 1, 0};
    }

    const double yStep = std::max(1.0, niceStep(double(mostInBar) / 4));
    const Axis y{0, std::ceil(double(mostInBar) / yStep) * yStep, false};
    std::vector<Tick> yTicks = linearTicks(0, y.high, yStep);
    for (Tick &tick : yTicks)
        tick.label = countText(tick.value, y.high);
    writeYTicks(svg, band, y, yTicks);

    // A bar of a few among millions is still a pixel tall: the tail is what one looks for.
    for (const Bar &shown : bars) {
        const double left = xAt(LatencyHistogram::bucketLow(shown.first));
        const double width = xAt(LatencyHistogram::bucketHigh(shown.last)) - left;
        const double gap = width > 3 ? 1 : 0;
        const double height = std::max(1.0, y.fraction(double(shown.count)) * band.height());
        svg.open("rect",
                 {{"class", QStringLiteral("bar")},
                  {"x", number(left + gap / 2)},
                  {"y", number(band.bottom - height)},
                  {"width", number(width - gap)},
                  {"height", number(height)},
                  {"fill", colour(BarColour)}});
        svg.title(QStringLiteral("%1 from %2 to %3 ms")
                      .arg(shown.count)
                      .arg(significantMilliseconds(LatencyHistogram::bucketLow(shown.first)),
                           significantMilliseconds(LatencyHistogram::bucketHigh(shown.last))));
        svg.close();
    }

    // The marks' labels stand at heights of their own, so that close ones do not overlap, each to
    // the right of its mark unless it would leave the canvas.
    const auto mark = [&](const QString &name, qint64 nanoseconds, const char *markColour, double labelY) {
        if (nanoseconds < 0) // a merge of summaries that kept no sum has no mean
            return;
        const double at = xAt(double(nanoseconds));
        svg.line(at, band.top, at, band.bottom, markColour,
                 {{"stroke-width", QStringLiteral("1.5")}, {"stroke-dasharray", QStringLiteral("4 3")}});
        const QString label = name + u' ' + millisecondsText(nanoseconds) + QStringLiteral(" ms");
        const bool right = at + 4 + 6.5 * double(label.size()) <= CanvasWidth - 4;
        svg.text(right ? at + 4 : at - 4, labelY, label,
                 {{"font-size", QStringLiteral("11")},
                  {"fill", colour(markColour)},
                  {"text-anchor", right ? QStringLiteral("start") : QStringLiteral("end")}});
    };
    mark(QStringLiteral("p50"), roundTrips.percentile(50), P50Colour, band.top + 13);
    mark(QStringLiteral("mean"), roundTrips.mean(), MeanColour, band.top + 27);
    mark(QStringLiteral("p95"), roundTrips.percentile(95), P95Colour, band.top + 41);
    mark(QStringLiteral("p99"), roundTrips.percentile(99), P99Colour, band.top + 55);
}

} // namespace

void writeRunPlot(QIODevice &device, const QString &title, const LatencyHistogram &roundTrips, const RunSeconds &seconds,
                  const QList<Threshold> &thresholds)
{
    Svg svg(device);
    QXmlStreamWriter &xml = svg.xml();
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("svg"));
    xml.writeDefaultNamespace(QStringLiteral("http://www.w3.org/2000/svg"));
    xml.writeAttribute(QStringLiteral("width"), QString::number(CanvasWidth, 'f', 0));
    xml.writeAttribute(QStringLiteral("height"), QString::number(CanvasHeight, 'f', 0));
    xml.writeAttribute(
        QStringLiteral("viewBox"),
        QStringLiteral("0 0 %1 %2").arg(QString::number(CanvasWidth, 'f', 0), QString::number(CanvasHeight, 'f', 0)));
    xml.writeAttribute(QStringLiteral("font-family"), QStringLiteral("sans-serif"));
    xml.writeAttribute(QStringLiteral("font-size"), QStringLiteral("11"));
    const QString line = oneLine(title);
    svg.title(line);
    // A white ground, for viewers that would show the picture on their own dark one.
    svg.rect(0, 0, CanvasWidth, CanvasHeight, {{"fill", QStringLiteral("white")}});
    svg.text(10, 24, line, {{"font-size", QStringLiteral("16")}, {"font-weight", QStringLiteral("bold")}});
    writeTimePanel(svg, seconds, thresholds);
    writeHistogramPanel(svg, roundTrips);
    xml.writeEndElement();
    xml.writeEndDocument();
}
