// When a run's next frame starts, from the plan and the time alone: no clock, no sleep.
#include "run/Pacing.h"

#include <QTest>

#include <limits>

Q_DECLARE_METATYPE(Pacing::Step::Action)

namespace {

using Action = Pacing::Step::Action;

constexpr double AsFastAsTheLinksGo = 0; // the table's rate for none
constexpr qint64 NoDeadline = -1;

constexpr qint64 ms(double milliseconds)
{
    return qint64(milliseconds * 1e6);
}

const char *actionName(Action action)
{
    switch (action) {
    case Action::StartNow: return "start now";
    case Action::WaitUntil: return "wait";
    case Action::StopAtDeadline: return "stop at the deadline";
    case Action::StopNoMore: return "stop, no more jobs";
    }
    return "?";
}

} // namespace

class tst_Pacing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pace_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("durationNs");
        QTest::addColumn<qint64>("startedSoFar");
        QTest::addColumn<qint64>("elapsedNs");
        QTest::addColumn<bool>("sourceSpent");
        QTest::addColumn<Action>("action");
        QTest::addColumn<qint64>("atNs"); // 0 for a stop

        const qint64 latest = qint64(Pacing::LatestOffset);
        QTest::newRow("first start, as fast as the links go")
            << AsFastAsTheLinksGo << NoDeadline << qint64(0) << qint64(0) << false << Action::StartNow << qint64(0);
        QTest::newRow("as fast as the links go, a start is planned for now")
            << AsFastAsTheLinksGo << NoDeadline << qint64(7) << qint64(1234567) << false << Action::StartNow << qint64(1234567);
        QTest::newRow("paced, the first start at once")
            << 10.0 << NoDeadline << qint64(0) << qint64(0) << false << Action::StartNow << qint64(0);
        QTest::newRow("paced, the next start waits for its planned time")
            << 10.0 << NoDeadline << qint64(1) << ms(40) << false << Action::WaitUntil << ms(100);
        QTest::newRow("paced, a start due now goes")
            << 10.0 << NoDeadline << qint64(1) << ms(100) << false << Action::StartNow << ms(100);
        QTest::newRow("paced, a late start keeps its planned start, which its round trip counts from")
            << 10.0 << NoDeadline << qint64(1) << ms(180) << false << Action::StartNow << ms(100);
        QTest::newRow("rate not held, a late start is not carried into the next ones: planned from the first")
            << 10.0 << NoDeadline << qint64(2) << ms(180) << false << Action::WaitUntil << ms(200);
        QTest::newRow("rate not held, the starts missed go at once, each at its own planned time")
            << 10.0 << NoDeadline << qint64(3) << ms(480) << false << Action::StartNow << ms(300);
        QTest::newRow("paced, planned to the nearest nanosecond")
            << 3.0 << NoDeadline << qint64(2) << qint64(0) << false << Action::WaitUntil << qint64(666666667);
        QTest::newRow("overflow clamp, a start planned past a century stays in range")
            << 1e-12 << NoDeadline << qint64(1) << qint64(0) << false << Action::WaitUntil << latest;
        QTest::newRow("overflow clamp, the most frames at the slowest rate")
            << 1e-300 << NoDeadline << std::numeric_limits<qint64>::max() << qint64(0) << false << Action::WaitUntil << latest;
        QTest::newRow("overflow clamp under a deadline, the wait is for the deadline")
            << 1e-12 << ms(1000) << qint64(1) << qint64(0) << false << Action::WaitUntil << ms(1000);
        QTest::newRow("deadline, a frame just before it starts")
            << AsFastAsTheLinksGo << ms(1000) << qint64(3) << ms(1000) - 1 << false << Action::StartNow << ms(1000) - 1;
        QTest::newRow("deadline, no frame starts at the deadline")
            << AsFastAsTheLinksGo << ms(1000) << qint64(3) << ms(1000) << false << Action::StopAtDeadline << qint64(0);
        QTest::newRow("deadline, nor after it")
            << AsFastAsTheLinksGo << ms(1000) << qint64(3) << ms(1500) << false << Action::StopAtDeadline << qint64(0);
        QTest::newRow("deadline, a zero duration starts nothing")
            << AsFastAsTheLinksGo << qint64(0) << qint64(0) << qint64(0) << false << Action::StopAtDeadline << qint64(0);
        QTest::newRow("rate not held does not stretch the run, a start planned before the deadline and late does not go")
            << 10.0 << ms(1000) << qint64(9) << ms(1000) << false << Action::StopAtDeadline << qint64(0);
        QTest::newRow("deadline, paced, a start planned at the deadline does not go")
            << 10.0 << ms(1000) << qint64(10) << ms(1000) << false << Action::StopAtDeadline << qint64(0);
        QTest::newRow("a paced run waits for the deadline itself, not for a start planned past it")
            << 4.0 << ms(1100) << qint64(5) << ms(1000) << false << Action::WaitUntil << ms(1100);
        QTest::newRow("a paced run that waited for its deadline ends at it")
            << 4.0 << ms(1100) << qint64(5) << ms(1100) << false << Action::StopAtDeadline << qint64(0);
        QTest::newRow("a paced run whose source is spent ends with its last frame, not waiting for the next plan")
            << 10.0 << NoDeadline << qint64(5) << ms(420) << true << Action::StopNoMore << qint64(0);
        QTest::newRow("a count that comes before the deadline ends the run, without waiting for it")
            << 4.0 << ms(1100) << qint64(5) << ms(1000) << true << Action::StopNoMore << qint64(0);
        QTest::newRow("a count met past the deadline is the count's end, not the deadline's")
            << AsFastAsTheLinksGo << ms(1000) << qint64(8) << ms(1500) << true << Action::StopNoMore << qint64(0);
        QTest::newRow("as fast as the links go, a spent source ends the run")
            << AsFastAsTheLinksGo << NoDeadline << qint64(8) << ms(10) << true << Action::StopNoMore << qint64(0);
    }

    void pace()
    {
        QFETCH(double, rate);
        QFETCH(qint64, durationNs);
        QFETCH(qint64, startedSoFar);
        QFETCH(qint64, elapsedNs);
        QFETCH(bool, sourceSpent);
        QFETCH(Action, action);
        QFETCH(qint64, atNs);

        Pacing::Plan plan;
        if (rate != AsFastAsTheLinksGo)
            plan.rate = rate;
        plan.durationNs = durationNs;
        const Pacing::Step step = Pacing::pace(plan, startedSoFar, elapsedNs, sourceSpent);
        QCOMPARE(actionName(step.action), actionName(action));
        QCOMPARE(step.atNs, atNs);
    }
};

QTEST_APPLESS_MAIN(tst_Pacing)
#include "tst_pacing.moc"
