#include "report/Threshold.h"

#include "report/RunSummary.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

using Figure = Threshold::Figure;
using Operator = Threshold::Operator;
using Unit = Threshold::Unit;

struct NamedFigure
{
    QLatin1String name;
    Figure figure;
    double percentile; // a round trip's, or 0 for the others
};

const NamedFigure Figures[] = {
    {QLatin1String("min"), Figure::Min, 0},
    {QLatin1String("mean"), Figure::Mean, 0},
    {QLatin1String("p50"), Figure::P50, 50},
    {QLatin1String("p90"), Figure::P90, 90},
    {QLatin1String("p95"), Figure::P95, 95},
    {QLatin1String("p99"), Figure::P99, 99},
    {QLatin1String("p99.9"), Figure::P999, 99.9},
    {QLatin1String("max"), Figure::Max, 0},
    {QLatin1String("failed"), Figure::Failed, 0},
    {QLatin1String("not-answered"), Figure::NotAnswered, 0},
    {QLatin1String("not-matched"), Figure::NotMatched, 0},
    {QLatin1String("rate"), Figure::Rate, 0},
};

const NamedFigure &entryOf(Figure figure)
{
    return *std::find_if(std::begin(Figures), std::end(Figures),
                         [figure](const NamedFigure &entry) { return entry.figure == figure; });
}

struct NamedOperator
{
    QLatin1String text;
    Operator op;
};

// The two-character ones first, so that "<=" is not read as "<" and a bound of "=5".
const NamedOperator Operators[] = {
    {QLatin1String("<="), Operator::LessOrEqual}, {QLatin1String(">="), Operator::GreaterOrEqual},
    {QLatin1String("=="), Operator::Equal},       {QLatin1String("<"), Operator::Less},
    {QLatin1String(">"), Operator::Greater},
};

struct NamedUnit
{
    QLatin1String text;
    Unit unit;
};

const NamedUnit Units[] = {
    {QLatin1String("us"), Unit::Microseconds}, {QLatin1String("ms"), Unit::Milliseconds}, {QLatin1String("s"), Unit::Seconds},
    {QLatin1String("%"), Unit::Percent},       {QLatin1String("/s"), Unit::PerSecond},    {QLatin1String(""), Unit::Count},
};

// The units each figure takes, in the words of a refusal; a share and a rate may go without one.
QString unitsInWords(Figure figure)
{
    if (figure <= Figure::Max)
        return QStringLiteral("us, ms or s");
    if (figure == Figure::Rate)
        return QStringLiteral("/s, % of the rate asked, or none for /s");
    return QStringLiteral("% of the frames offered, or none for a count");
}

bool fits(Figure figure, Unit unit)
{
    switch (unit) {
    case Unit::Microseconds:
    case Unit::Milliseconds:
    case Unit::Seconds: return figure <= Figure::Max;
    case Unit::Percent: // a share of the frames offered, or of the rate asked
    case Unit::Count: return figure > Figure::Max;
    case Unit::PerSecond: return figure == Figure::Rate;
    }
    return false;
}

// The decimals the bound is written with: "0.001" has three.
int decimalsOf(const QString &number)
{
    const qsizetype point = number.indexOf(u'.');
    if (point < 0)
        return 0;
    qsizetype end = point + 1;
    while (end < number.size() && number.at(end).isDigit())
        ++end;
    return int(end - point - 1);
}

bool compare(double value, Operator op, double bound)
{
    switch (op) {
    case Operator::Less: return value < bound;
    case Operator::LessOrEqual: return value <= bound;
    case Operator::Greater: return value > bound;
    case Operator::GreaterOrEqual: return value >= bound;
    case Operator::Equal: return value == bound;
    }
    return false;
}

// A round trip's unit in nanoseconds.
double nanosecondsPer(Unit unit)
{
    return unit == Unit::Microseconds ? 1e3 : unit == Unit::Milliseconds ? 1e6 : 1e9;
}

QString unitSuffix(Unit unit)
{
    switch (unit) {
    case Unit::Microseconds: return QStringLiteral(" us");
    case Unit::Milliseconds: return QStringLiteral(" ms");
    case Unit::Seconds: return QStringLiteral(" s");
    case Unit::Percent: return QStringLiteral("%");
    case Unit::PerSecond: return QStringLiteral("/s");
    case Unit::Count: break;
    }
    return {};
}

} // namespace

QStringList Threshold::figureNames()
{
    QStringList names;
    for (const NamedFigure &entry : Figures)
        names.append(entry.name);
    return names;
}

QString Threshold::figureName() const
{
    return entryOf(m_figure).name;
}

std::optional<Threshold> Threshold::parse(const QString &text, QString &problem)
{
    Threshold threshold;
    threshold.m_expression = text.trimmed();
    const QString &expression = threshold.m_expression;
    const qsizetype at = expression.indexOf(QRegularExpression(QStringLiteral("[<>=!]")));
    if (at < 0) {
        problem = QStringLiteral("no operator: <, <=, >, >= or ==");
        return std::nullopt;
    }
    const QString figure = expression.left(at).trimmed();
    if (figure.isEmpty()) {
        problem =
            QStringLiteral("no figure before the operator; the figures are %1").arg(figureNames().join(QLatin1String(", ")));
        return std::nullopt;
    }
    const auto named = std::find_if(std::begin(Figures), std::end(Figures),
                                    [&figure](const NamedFigure &entry) { return entry.name == figure; });
    if (named == std::end(Figures)) {
        problem = QStringLiteral("unknown figure '%1'; the figures are %2").arg(figure, figureNames().join(QLatin1String(", ")));
        return std::nullopt;
    }
    threshold.m_figure = named->figure;

    // The operator is every operator character in a row, so that "=<" or "<<" is refused whole.
    qsizetype end = at;
    while (end < expression.size() && QStringLiteral("<>=!").contains(expression.at(end)))
        ++end;
    const QString written = expression.mid(at, end - at);
    const auto op = std::find_if(std::begin(Operators), std::end(Operators),
                                 [&written](const NamedOperator &entry) { return entry.text == written; });
    if (op == std::end(Operators)) {
        problem = QStringLiteral("unknown operator '%1'; the operators are <, <=, >, >= and ==").arg(written);
        return std::nullopt;
    }
    threshold.m_operator = op->op;

    const QString bound = expression.mid(end).trimmed();
    if (bound.isEmpty()) {
        problem = QStringLiteral("no bound after the operator");
        return std::nullopt;
    }
    static const QRegularExpression number(QStringLiteral("^([-+]?(?:\\d+\\.?\\d*|\\.\\d+))\\s*(.*)$"));
    const QRegularExpressionMatch match = number.match(bound);
    if (!match.hasMatch()) {
        problem = QStringLiteral("the bound '%1' is not a number").arg(bound);
        return std::nullopt;
    }
    threshold.m_bound = match.captured(1).toDouble();
    if (threshold.m_bound < 0 || match.captured(1).startsWith(u'-')) {
        problem = QStringLiteral("a negative bound: %1").arg(match.captured(1));
        return std::nullopt;
    }
    const QString unit = match.captured(2);
    const auto namedUnit =
        std::find_if(std::begin(Units), std::end(Units), [&unit](const NamedUnit &entry) { return entry.text == unit; });
    if (namedUnit == std::end(Units) || !fits(threshold.m_figure, namedUnit->unit)) {
        problem = unit.isEmpty()
            ? QStringLiteral("%1 needs a unit: %2").arg(figure, unitsInWords(threshold.m_figure))
            : QStringLiteral("'%1' is not a unit of %2: %3").arg(unit, figure, unitsInWords(threshold.m_figure));
        return std::nullopt;
    }
    // A bare rate is in frames a second.
    threshold.m_unit = namedUnit->unit == Unit::Count && threshold.m_figure == Figure::Rate ? Unit::PerSecond : namedUnit->unit;
    if (threshold.m_unit == Unit::Count && threshold.m_bound != std::floor(threshold.m_bound)) {
        problem = QStringLiteral("a count without a unit is a whole number");
        return std::nullopt;
    }
    // As many decimals as the bound has, but no more than the value holds: a round trip is whole
    // nanoseconds, and a share or a rate is not worth more than nine.
    const int meaningful = threshold.m_unit == Unit::Microseconds ? 3 : threshold.m_unit == Unit::Milliseconds ? 6 : 9;
    threshold.m_decimals = std::clamp(decimalsOf(match.captured(1)), 2, meaningful);
    problem.clear();
    return threshold;
}

std::optional<double> Threshold::boundNanoseconds() const
{
    if (!isRoundTrip())
        return std::nullopt;
    return m_bound * nanosecondsPer(m_unit);
}

bool Threshold::decides(Failure failure) const
{
    switch (failure) {
    case Failure::NotSent: return m_figure == Figure::Failed;
    case Failure::NotAnswered: return m_figure == Figure::Failed || m_figure == Figure::NotAnswered;
    case Failure::NotMatched: return m_figure == Figure::NotMatched;
    case Failure::RateNotHeld: return m_figure == Figure::Rate;
    }
    return false;
}

Threshold::Verdict Threshold::judge(const RunSummary &summary) const
{
    Verdict verdict;
    verdict.expression = m_expression;
    verdict.figure = figureName();
    const auto notJudged = [&verdict](const QString &reason) {
        verdict.reason = reason;
        return verdict;
    };

    double value = 0;
    if (isRoundTrip()) {
        const LatencyHistogram &roundTrips = summary.counts.roundTrips;
        if (roundTrips.isEmpty())
            return notJudged(QStringLiteral("no answered exchange"));
        qint64 nanoseconds = 0;
        switch (m_figure) {
        case Figure::Min: nanoseconds = roundTrips.min(); break;
        case Figure::Mean:
            nanoseconds = roundTrips.mean();
            if (nanoseconds < 0)
                return notJudged(QStringLiteral("no mean: a summary merged kept no sum of its round trips"));
            break;
        case Figure::Max: nanoseconds = roundTrips.max(); break;
        default: nanoseconds = roundTrips.percentile(entryOf(m_figure).percentile); break;
        }
        value = double(nanoseconds) / nanosecondsPer(m_unit);
    } else if (m_figure == Figure::Rate) {
        if (m_unit == Unit::Percent && !summary.rateAsked)
            return notJudged(QStringLiteral("no rate asked"));
        if (!summary.rateHeld)
            return notJudged(QStringLiteral("fewer than two frames started: no rate held"));
        // As the Rate line shows it: never above the rate asked.
        const double held = summary.rateAsked ? std::min(*summary.rateHeld, *summary.rateAsked) : *summary.rateHeld;
        value = m_unit == Unit::Percent ? held * 100 / *summary.rateAsked : held;
    } else {
        qint64 count = 0;
        switch (m_figure) {
        case Figure::Failed: count = summary.framesNotSent() + summary.framesNotAnswered(); break;
        case Figure::NotAnswered: count = summary.framesNotAnswered(); break;
        default: count = summary.counts.mismatches + summary.counts.notJudged; break;
        }
        if (m_unit == Unit::Percent) {
            if (summary.framesOffered() <= 0)
                return notJudged(QStringLiteral("no frame offered"));
            value = double(count) * 100 / double(summary.framesOffered());
        } else {
            value = double(count);
        }
    }
    verdict.value = value;
    verdict.passed = compare(value, m_operator, m_bound);
    verdict.valueText = figureName() + u' '
        + (m_unit == Unit::Count ? QString::number(qint64(value)) : QString::number(value, 'f', m_decimals)) + unitSuffix(m_unit);
    return verdict;
}

QString Threshold::Verdict::line() const
{
    return QStringLiteral("Threshold %1: %2 (%3)")
        .arg(expression, passed ? QStringLiteral("passed") : QStringLiteral("failed"), value ? valueText : reason);
}

QJsonObject Threshold::Verdict::toJson() const
{
    QJsonObject object{{QStringLiteral("expression"), expression},
                       {QStringLiteral("figure"), figure},
                       {QStringLiteral("value"), value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("passed"), passed}};
    if (!value)
        object.insert(QStringLiteral("reason"), reason);
    return object;
}
