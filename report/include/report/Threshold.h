#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

struct RunSummary;

// A bound on one figure of a whole run, as --threshold writes it: FIGURE OPERATOR BOUND, such as
// "p99<5ms", "failed < 0.1%" or "rate>=99%", and its judgement on the run's summary. Pure: the
// commands parse it from the line, the summary judges it, and the reports show the verdict.
class Threshold
{
public:
    enum class Figure { Min, Mean, P50, P90, P95, P99, P999, Max, Failed, NotAnswered, NotMatched, Rate };
    enum class Operator { Less, LessOrEqual, Greater, GreaterOrEqual, Equal };
    // The bound's unit: a round trip's time, a share of the frames offered, a count, frames a
    // second.
    enum class Unit { Microseconds, Milliseconds, Seconds, Percent, Count, PerSecond };
    // What fails a run when no threshold decides it: a threshold on its figure decides it instead.
    enum class Failure { NotSent, NotAnswered, NotMatched, RateNotHeld };

    // What a threshold came to on a run: its figure's value in the bound's unit, or none with the
    // reason it cannot be judged.
    struct Verdict
    {
        QString expression;
        QString figure;
        std::optional<double> value;
        bool passed = false;
        QString reason; // why it was not judged
        QString valueText; // "p99 3.41 ms", "failed 0.05%", "rate 98.40/s", "failed 3"

        // "Threshold p99<5ms: passed (p99 3.41 ms)", "Threshold p99<5ms: failed (no answered exchange)"
        QString line() const;
        QJsonObject toJson() const;
    };

    // The threshold that text writes, or none with what is wrong with it in problem.
    static std::optional<Threshold> parse(const QString &text, QString &problem);
    static QStringList figureNames();

    QString expression() const { return m_expression; }
    Figure figure() const { return m_figure; }
    QString figureName() const;
    Operator op() const { return m_operator; }
    double bound() const { return m_bound; }
    Unit unit() const { return m_unit; }
    bool isRoundTrip() const { return m_figure <= Figure::Max; }
    // A round trip's bound in nanoseconds; none for the other figures.
    std::optional<double> boundNanoseconds() const;
    bool decides(Failure failure) const;

    Verdict judge(const RunSummary &summary) const;

private:
    QString m_expression;
    Figure m_figure = Figure::P99;
    Operator m_operator = Operator::Less;
    double m_bound = 0;
    Unit m_unit = Unit::Milliseconds;
    int m_decimals = 2; // the value's, at least the bound's own
};
