// The thresholds of a run: --threshold's grammar, each figure judged on a summary made here, and
// which failures of the run a threshold decides in place of the default.
#include "report/RunSummary.h"
#include "report/Threshold.h"

#include <QTest>

#include <cmath>

Q_DECLARE_METATYPE(Threshold::Figure)
Q_DECLARE_METATYPE(Threshold::Operator)
Q_DECLARE_METATYPE(Threshold::Unit)

namespace {

using Figure = Threshold::Figure;
using Operator = Threshold::Operator;
using Unit = Threshold::Unit;

// A send's summary: {sent, not sent, answered, not matching, not judged}, the rates (below 0:
// none), and for the answered frames 99 round trips of 3 ms and one of 7.31 ms.
RunSummary summaryOf(const QList<qint64> &counts, double rateAsked, double rateHeld)
{
    RunSummary summary;
    summary.command = QStringLiteral("send");
    summary.counts.sent = counts.at(0);
    summary.counts.notSent = counts.at(1);
    summary.counts.answered = counts.at(2);
    summary.counts.mismatches = counts.at(3);
    summary.counts.notJudged = counts.at(4);
    if (summary.counts.answered > 0) {
        for (int i = 0; i < 99; ++i)
            summary.counts.roundTrips.add(3000000);
        summary.counts.roundTrips.add(7310000);
    }
    if (rateAsked >= 0)
        summary.rateAsked = rateAsked;
    if (rateHeld >= 0)
        summary.rateHeld = rateHeld;
    return summary;
}

Threshold parsed(const QString &text)
{
    QString problem;
    const std::optional<Threshold> threshold = Threshold::parse(text, problem);
    if (!threshold)
        qFatal("a threshold of the test is refused: %s", qPrintable(problem));
    return *threshold;
}

// 2000 frames sent, one not answered, a rate of 100 asked and 98.4 held.
const QList<qint64> OneNotAnswered{2000, 0, 1999, 0, 0};

} // namespace

class tst_Threshold : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Figure>("figure");
        QTest::addColumn<Operator>("op");
        QTest::addColumn<double>("bound");
        QTest::addColumn<Unit>("unit");
        QTest::addColumn<QString>("expression");
        QTest::newRow("p99 in ms") << "p99<5ms" << Figure::P99 << Operator::Less << 5.0 << Unit::Milliseconds << "p99<5ms";
        QTest::newRow("spaces around the parts")
            << "  p99.9 <= 2.5 s " << Figure::P999 << Operator::LessOrEqual << 2.5 << Unit::Seconds << "p99.9 <= 2.5 s";
        QTest::newRow("min in us") << "min>=250us" << Figure::Min << Operator::GreaterOrEqual << 250.0 << Unit::Microseconds
                                   << "min>=250us";
        QTest::newRow("mean") << "mean==0.5ms" << Figure::Mean << Operator::Equal << 0.5 << Unit::Milliseconds << "mean==0.5ms";
        QTest::newRow("p50") << "p50>1ms" << Figure::P50 << Operator::Greater << 1.0 << Unit::Milliseconds << "p50>1ms";
        QTest::newRow("p90") << "p90<.5s" << Figure::P90 << Operator::Less << 0.5 << Unit::Seconds << "p90<.5s";
        QTest::newRow("p95") << "p95<9ms" << Figure::P95 << Operator::Less << 9.0 << Unit::Milliseconds << "p95<9ms";
        QTest::newRow("max") << "max<10s" << Figure::Max << Operator::Less << 10.0 << Unit::Seconds << "max<10s";
        QTest::newRow("failed share") << "failed<0.1%" << Figure::Failed << Operator::Less << 0.1 << Unit::Percent
                                      << "failed<0.1%";
        QTest::newRow("failed count") << "failed == 0" << Figure::Failed << Operator::Equal << 0.0 << Unit::Count
                                      << "failed == 0";
        QTest::newRow("not answered") << "not-answered<=3" << Figure::NotAnswered << Operator::LessOrEqual << 3.0 << Unit::Count
                                      << "not-answered<=3";
        QTest::newRow("not matched share") << "not-matched<1%" << Figure::NotMatched << Operator::Less << 1.0 << Unit::Percent
                                           << "not-matched<1%";
        QTest::newRow("rate share") << "rate>=99%" << Figure::Rate << Operator::GreaterOrEqual << 99.0 << Unit::Percent
                                    << "rate>=99%";
        QTest::newRow("rate a second") << "rate>450/s" << Figure::Rate << Operator::Greater << 450.0 << Unit::PerSecond
                                       << "rate>450/s";
        QTest::newRow("rate bare") << "rate>=12.5" << Figure::Rate << Operator::GreaterOrEqual << 12.5 << Unit::PerSecond
                                   << "rate>=12.5";
    }

    void accepted()
    {
        QFETCH(QString, text);
        QString problem = QStringLiteral("left over");
        const std::optional<Threshold> threshold = Threshold::parse(text, problem);
        QVERIFY2(threshold, qPrintable(problem));
        QCOMPARE(problem, QString());
        QTEST(threshold->figure(), "figure");
        QTEST(threshold->op(), "op");
        QTEST(threshold->bound(), "bound");
        QTEST(threshold->unit(), "unit");
        QTEST(threshold->expression(), "expression");
    }

    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem");
        const QString figures =
            QStringLiteral("min, mean, p50, p90, p95, p99, p99.9, max, failed, not-answered, not-matched, rate");
        QTest::newRow("unknown figure") << "p98<5ms"
                                        << "unknown figure 'p98'; the figures are " + figures;
        QTest::newRow("no figure") << "<5ms"
                                   << "no figure before the operator; the figures are " + figures;
        QTest::newRow("no operator") << "p99 5ms"
                                     << "no operator: <, <=, >, >= or ==";
        QTest::newRow("an operator of its own") << "p99=<5ms"
                                                << "unknown operator '=<'; the operators are <, <=, >, >= and ==";
        QTest::newRow("a single equals sign") << "failed=0"
                                              << "unknown operator '='; the operators are <, <=, >, >= and ==";
        QTest::newRow("no bound") << "p99< "
                                  << "no bound after the operator";
        QTest::newRow("a bound that is not a number") << "p99<fast"
                                                      << "the bound 'fast' is not a number";
        QTest::newRow("a negative bound") << "p99>-1ms"
                                          << "a negative bound: -1";
        QTest::newRow("a round trip without a unit") << "p99<5"
                                                     << "p99 needs a unit: us, ms or s";
        QTest::newRow("a share for a round trip") << "max<5%"
                                                  << "'%' is not a unit of max: us, ms or s";
        QTest::newRow("a unit it does not know") << "p50<5sec"
                                                 << "'sec' is not a unit of p50: us, ms or s";
        QTest::newRow("a time for a share") << "failed<5ms"
                                            << "'ms' is not a unit of failed: % of the frames offered, or none for a count";
        QTest::newRow("frames a second for a share")
            << "not-matched<5/s"
            << "'/s' is not a unit of not-matched: % of the frames offered, or none for a count";
        QTest::newRow("a time for the rate") << "rate>1s"
                                             << "'s' is not a unit of rate: /s, % of the rate asked, or none for /s";
        QTest::newRow("part of a count") << "failed<0.5"
                                         << "a count without a unit is a whole number";
    }

    void refused()
    {
        QFETCH(QString, text);
        QString problem;
        QVERIFY(!Threshold::parse(text, problem));
        QTEST(problem, "problem");
    }

    // Each figure judged on a summary: its line, its value in the bound's unit, and a threshold
    // that cannot be judged fails with its reason and no value.
    void judge_data()
    {
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<double>("rateAsked");
        QTest::addColumn<double>("rateHeld");
        QTest::addColumn<QString>("threshold");
        QTest::addColumn<double>("value"); // NaN: not judged
        QTest::addColumn<QString>("line");
        const double none = std::nan("");
        QTest::newRow("p99 passed") << OneNotAnswered << 100.0 << 98.4 << "p99<5ms" << 3.0
                                    << "Threshold p99<5ms: passed (p99 3.00 ms)";
        QTest::newRow("max failed") << OneNotAnswered << 100.0 << 98.4 << "max<5ms" << 7.31
                                    << "Threshold max<5ms: failed (max 7.31 ms)";
        QTest::newRow("max in us") << OneNotAnswered << 100.0 << 98.4 << "max<7310us" << 7310.0
                                   << "Threshold max<7310us: failed (max 7310.00 us)";
        QTest::newRow("p99.9 in s") << OneNotAnswered << 100.0 << 98.4 << "p99.9<1s" << 0.00731
                                    << "Threshold p99.9<1s: passed (p99.9 0.01 s)";
        // A round trip is whole nanoseconds: a bound's decimals past those show no noise.
        QTest::newRow("more decimals than a round trip holds, in ms")
            << OneNotAnswered << 100.0 << 98.4 << "p99<0.0000000001ms" << 3.0
            << "Threshold p99<0.0000000001ms: failed (p99 3.000000 ms)";
        QTest::newRow("more decimals than a round trip holds, in us")
            << OneNotAnswered << 100.0 << 98.4 << "max<7310.0000000000001us" << 7310.0
            << "Threshold max<7310.0000000000001us: failed (max 7310.000 us)";
        QTest::newRow("min") << OneNotAnswered << 100.0 << 98.4 << "min>=3ms" << 3.0
                             << "Threshold min>=3ms: passed (min 3.00 ms)";
        QTest::newRow("mean, exact") << OneNotAnswered << 100.0 << 98.4 << "mean <= 3.05ms" << 3.0431
                                     << "Threshold mean <= 3.05ms: passed (mean 3.04 ms)";
        QTest::newRow("p50") << OneNotAnswered << 100.0 << 98.4 << "p50>3.1ms" << 3.0
                             << "Threshold p50>3.1ms: failed (p50 3.00 ms)";
        QTest::newRow("p90") << OneNotAnswered << 100.0 << 98.4 << "p90==3ms" << 3.0
                             << "Threshold p90==3ms: passed (p90 3.00 ms)";
        QTest::newRow("p95") << OneNotAnswered << 100.0 << 98.4 << "p95<4ms" << 3.0 << "Threshold p95<4ms: passed (p95 3.00 ms)";
        QTest::newRow("failed share") << OneNotAnswered << 100.0 << 98.4 << "failed<0.1%" << 0.05
                                      << "Threshold failed<0.1%: passed (failed 0.05%)";
        QTest::newRow("failed share, the bound's decimals")
            << OneNotAnswered << 100.0 << 98.4 << "failed<0.001%" << 0.05 << "Threshold failed<0.001%: failed (failed 0.050%)";
        QTest::newRow("failed count, not sent and not answered")
            << QList<qint64>{2000, 2, 1999, 0, 0} << 100.0 << 98.4 << "failed<=2" << 3.0
            << "Threshold failed<=2: failed (failed 3)";
        QTest::newRow("not answered") << QList<qint64>{2000, 2, 1999, 0, 0} << 100.0 << 98.4 << "not-answered==1" << 1.0
                                      << "Threshold not-answered==1: passed (not-answered 1)";
        QTest::newRow("not answered share") << OneNotAnswered << 100.0 << 98.4 << "not-answered>0.05%" << 0.05
                                            << "Threshold not-answered>0.05%: failed (not-answered 0.05%)";
        QTest::newRow("not matched and not judged") << QList<qint64>{100, 0, 100, 2, 1} << 100.0 << 98.4 << "not-matched<3" << 3.0
                                                    << "Threshold not-matched<3: failed (not-matched 3)";
        QTest::newRow("not matched share") << QList<qint64>{100, 0, 100, 2, 1} << 100.0 << 98.4 << "not-matched<=3%" << 3.0
                                           << "Threshold not-matched<=3%: passed (not-matched 3.00%)";
        QTest::newRow("rate share") << OneNotAnswered << 100.0 << 98.4 << "rate>=99%" << 98.4
                                    << "Threshold rate>=99%: failed (rate 98.40%)";
        QTest::newRow("rate a second") << OneNotAnswered << 100.0 << 98.4 << "rate>98" << 98.4
                                       << "Threshold rate>98: passed (rate 98.40/s)";
        QTest::newRow("rate never above the one asked")
            << OneNotAnswered << 100.0 << 100.7 << "rate<=100%" << 100.0 << "Threshold rate<=100%: passed (rate 100.00%)";
        QTest::newRow("rate held without one asked")
            << OneNotAnswered << -1.0 << 51.25 << "rate>=50/s" << 51.25 << "Threshold rate>=50/s: passed (rate 51.25/s)";
        QTest::newRow("no answered exchange") << QList<qint64>{3, 0, 0, 0, 0} << -1.0 << -1.0 << "p99<5ms" << none
                                              << "Threshold p99<5ms: failed (no answered exchange)";
        QTest::newRow("a share of no frame") << QList<qint64>{0, 0, 0, 0, 0} << -1.0 << -1.0 << "failed<1%" << none
                                             << "Threshold failed<1%: failed (no frame offered)";
        QTest::newRow("a count of no frame")
            << QList<qint64>{0, 0, 0, 0, 0} << -1.0 << -1.0 << "failed<1" << 0.0 << "Threshold failed<1: passed (failed 0)";
        QTest::newRow("a share of the rate, none asked")
            << OneNotAnswered << -1.0 << 51.25 << "rate>=90%" << none << "Threshold rate>=90%: failed (no rate asked)";
        QTest::newRow("no rate held") << QList<qint64>{1, 0, 1, 0, 0} << 100.0 << -1.0 << "rate>1" << none
                                      << "Threshold rate>1: failed (fewer than two frames started: no rate held)";
    }

    void judge()
    {
        QFETCH(QList<qint64>, counts);
        QFETCH(double, rateAsked);
        QFETCH(double, rateHeld);
        QFETCH(QString, threshold);
        QFETCH(double, value);
        QFETCH(QString, line);
        const Threshold::Verdict verdict = parsed(threshold).judge(summaryOf(counts, rateAsked, rateHeld));
        QCOMPARE(verdict.line(), line);
        QCOMPARE(verdict.passed, line.contains(QStringLiteral(": passed (")));
        const QJsonObject json = verdict.toJson();
        QCOMPARE(json.value("expression").toString(), threshold.trimmed());
        QCOMPARE(json.value("passed").toBool(), verdict.passed);
        if (std::isnan(value)) {
            QVERIFY(!verdict.value);
            QVERIFY(json.value("value").isNull());
            QVERIFY(!verdict.reason.isEmpty());
            QCOMPARE(json.value("reason").toString(), verdict.reason);
        } else {
            QVERIFY(verdict.value);
            QVERIFY2(std::abs(*verdict.value - value) <= 1e-9 * std::max(1.0, value),
                     qPrintable(QString::number(*verdict.value, 'g', 17)));
            QCOMPARE(json.value("value").toDouble(), *verdict.value);
            QVERIFY(!json.contains("reason"));
        }
        QCOMPARE(json.value("figure").toString(),
                 threshold.trimmed().section(QRegularExpression(QStringLiteral("[<>=\\s]")), 0, 0));
    }

    // A threshold on a figure decides it: the run fails for a failure that no threshold
    // decides, and for any threshold that fails; the rate not held has its verdict line unless
    // a rate threshold decides it.
    void decides_data()
    {
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<double>("rateHeld"); // of 100 asked; below 0: no rate
        QTest::addColumn<QStringList>("thresholds");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QStringList>("lines");
        const QList<qint64> passed{2000, 0, 2000, 0, 0};
        const QList<qint64> notSent{2000, 1, 2000, 0, 0};
        const QList<qint64> mismatch{2000, 0, 2000, 1, 0};
        const QList<qint64> notJudged{2000, 0, 2000, 0, 1};
        QTest::newRow("every frame answered") << passed << -1.0 << QStringList{} << false << QStringList{};
        QTest::newRow("one not answered") << OneNotAnswered << -1.0 << QStringList{} << true << QStringList{};
        QTest::newRow("one not answered, failed decides") << OneNotAnswered << -1.0 << QStringList{"failed<0.1%"} << false
                                                          << QStringList{"Threshold failed<0.1%: passed (failed 0.05%)"};
        QTest::newRow("one not answered, not-answered decides")
            << OneNotAnswered << -1.0 << QStringList{"not-answered<=1"} << false
            << QStringList{"Threshold not-answered<=1: passed (not-answered 1)"};
        QTest::newRow("one not answered, not-matched does not decide")
            << OneNotAnswered << -1.0 << QStringList{"not-matched==0"} << true
            << QStringList{"Threshold not-matched==0: passed (not-matched 0)"};
        QTest::newRow("one not sent, failed decides")
            << notSent << -1.0 << QStringList{"failed<=1"} << false << QStringList{"Threshold failed<=1: passed (failed 1)"};
        QTest::newRow("one not sent, not-answered does not decide")
            << notSent << -1.0 << QStringList{"not-answered==0"} << true
            << QStringList{"Threshold not-answered==0: passed (not-answered 0)"};
        QTest::newRow("a mismatch, not-matched decides") << mismatch << -1.0 << QStringList{"not-matched<0.1%"} << false
                                                         << QStringList{"Threshold not-matched<0.1%: passed (not-matched 0.05%)"};
        QTest::newRow("a reply not judged, not-matched decides")
            << notJudged << -1.0 << QStringList{"not-matched<=1"} << false
            << QStringList{"Threshold not-matched<=1: passed (not-matched 1)"};
        QTest::newRow("a mismatch, failed does not decide")
            << mismatch << -1.0 << QStringList{"failed==0"} << true << QStringList{"Threshold failed==0: passed (failed 0)"};
        QTest::newRow("a threshold failed") << passed << -1.0 << QStringList{"failed==0", "max<5ms"} << true
                                            << QStringList{"Threshold failed==0: passed (failed 0)",
                                                           "Threshold max<5ms: failed (max 7.31 ms)"};
        QTest::newRow("a threshold not judged")
            << passed << -1.0 << QStringList{"rate>=1"} << true
            << QStringList{"Threshold rate>=1: failed (fewer than two frames started: no rate held)"};
        QTest::newRow("90% of the rate held") << passed << 90.0 << QStringList{} << false << QStringList{};
        QTest::newRow("less than 90% held") << passed << 89.94 << QStringList{} << true
                                            << QStringList{"Rate not held: 89.9/s of 100/s asked"};
        QTest::newRow("not held, the threshold first")
            << passed << 19.8 << QStringList{"p99<5ms"} << true
            << QStringList{"Rate not held: 19.8/s of 100/s asked", "Threshold p99<5ms: passed (p99 3.00 ms)"};
        QTest::newRow("not held, a rate threshold decides")
            << passed << 19.8 << QStringList{"rate>=0%"} << false << QStringList{"Threshold rate>=0%: passed (rate 19.80%)"};
        QTest::newRow("held, a rate threshold fails")
            << passed << 95.0 << QStringList{"rate>=99%"} << true << QStringList{"Threshold rate>=99%: failed (rate 95.00%)"};
    }

    void decides()
    {
        QFETCH(QList<qint64>, counts);
        QFETCH(double, rateHeld);
        QFETCH(QStringList, thresholds);
        RunSummary summary = summaryOf(counts, rateHeld >= 0 ? 100 : -1, rateHeld);
        for (const QString &text : thresholds)
            summary.thresholds.append(parsed(text));
        QTEST(summary.failed(), "failed");
        QTEST(summary.verdictLines(), "lines");
    }
};

QTEST_APPLESS_MAIN(tst_Threshold)
#include "tst_threshold.moc"
