// The picture of a run, read back as a viewer reads it: a well-formed SVG whose coordinates stay
// on the canvas, with its axes named, a point for every second answered, a mark for every second
// with failures and bars that hold every round trip.
#include "report/ClosingLines.h"
#include "report/LatencyHistogram.h"
#include "report/RunPlot.h"
#include "report/Threshold.h"

#include <QBuffer>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Run
{
    LatencyHistogram roundTrips;
    RunSeconds seconds;
};

// A run made of the round trips of each second, as the recorder would count them; a negative
// round trip is an exchange that failed.
Run runOf(const std::vector<std::vector<qint64>> &perSecond)
{
    Run run;
    for (const std::vector<qint64> &exchanges : perSecond) {
        LatencyHistogram second;
        RunSecond counts;
        for (const qint64 nanoseconds : exchanges) {
            ++counts.exchanges;
            if (nanoseconds < 0)
                ++counts.failures;
            else
                second.add(nanoseconds);
        }
        counts.p50Ns = second.percentile(50);
        counts.p99Ns = second.percentile(99);
        run.roundTrips.add(second);
        run.seconds.push_back(counts);
    }
    return run;
}

// A minute with 20 exchanges a second from 2 us to 3 s; seconds 30 and 31 had no answer, and
// seconds 5, 17 and 42 some failures among their answers.
Run wideMinute()
{
    std::vector<std::vector<qint64>> perSecond(60);
    for (int second = 0; second < 60; ++second) {
        for (int i = 0; i < 20; ++i) {
            const int step = (second * 7 + i * 13) % 20;
            perSecond[size_t(second)].push_back(qint64(2000 * std::pow(1.5e6, step / 19.0)));
        }
    }
    perSecond[30] = perSecond[31] = {-1, -1, -1};
    perSecond[5].insert(perSecond[5].end(), {-1, -1, -1});
    perSecond[17].push_back(-1);
    perSecond[42].insert(perSecond[42].end(), 12, -1);
    return runOf(perSecond);
}

} // namespace

class tst_RunPlot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void picture_data()
    {
        QTest::addColumn<Run>("run");
        QTest::addColumn<bool>("noReply");
        QTest::newRow("nothing") << runOf({}) << true;
        QTest::newRow("failures only") << runOf({{-1, -1}, {-1}}) << true;
        QTest::newRow("one second, one exchange") << runOf({{1500000}}) << false;
        QTest::newRow("a minute from 2 us to 3 s, with failures and a gap") << wideMinute() << false;
    }

    void picture()
    {
        QFETCH(Run, run);
        QFETCH(bool, noReply);
        QByteArray svg;
        QBuffer device(&svg);
        device.open(QIODevice::WriteOnly);
        writeRunPlot(device, QStringLiteral("a run\nof tst_runplot"), run.roundTrips, run.seconds);

        QXmlStreamReader xml(svg);
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name(), QStringLiteral("svg"));
        QCOMPARE(xml.namespaceUri(), QStringLiteral("http://www.w3.org/2000/svg"));
        QCOMPARE(xml.attributes().value(QStringLiteral("width")), QStringLiteral("800"));
        QCOMPARE(xml.attributes().value(QStringLiteral("height")), QStringLiteral("500"));
        QCOMPARE(xml.attributes().value(QStringLiteral("viewBox")), QStringLiteral("0 0 800 500"));

        QStringList texts;
        qsizetype p50Points = 0;
        qsizetype p99Points = 0;
        qsizetype failureMarks = 0;
        qsizetype bars = 0;
        qint64 barTotal = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            const auto coordinate = [&](const char *name) {
                const QString text = attributes.value(QLatin1String(name)).toString();
                bool ok = false;
                const double value = text.toDouble(&ok);
                return text.isEmpty() ? 0.0 : ok && std::isfinite(value) ? value : -1.0;
            };
            const auto onCanvas = [](double x, double y) { return x >= 0 && x <= 800 && y >= 0 && y <= 500; };
            const QString where = xml.name().toString() + QStringLiteral(" at line ") + QString::number(xml.lineNumber());
            QVERIFY2(onCanvas(coordinate("x"), coordinate("y")), qPrintable(where));
            QVERIFY2(onCanvas(coordinate("x1"), coordinate("y1")), qPrintable(where));
            QVERIFY2(onCanvas(coordinate("x2"), coordinate("y2")), qPrintable(where));
            QVERIFY2(onCanvas(coordinate("width"), coordinate("height")), qPrintable(where));
            QVERIFY2(onCanvas(coordinate("x") + coordinate("width"), coordinate("y") + coordinate("height")), qPrintable(where));
            const QStringList points = attributes.value(QStringLiteral("points")).toString().split(u' ', Qt::SkipEmptyParts);
            for (const QString &point : points) {
                const QStringList xy = point.split(u',');
                bool xOk = false;
                bool yOk = false;
                QVERIFY2(xy.size() == 2 && onCanvas(xy.at(0).toDouble(&xOk), xy.at(1).toDouble(&yOk)) && xOk && yOk,
                         qPrintable(where + u' ' + point));
            }

            const QStringView kind = attributes.value(QStringLiteral("class"));
            if (xml.name() == QStringLiteral("text")) {
                texts.append(xml.readElementText());
            } else if (kind == QStringLiteral("p50")) {
                p50Points += points.size();
            } else if (kind == QStringLiteral("p99")) {
                p99Points += points.size();
            } else if (kind == QStringLiteral("failure")) {
                ++failureMarks;
            } else if (kind == QStringLiteral("bar")) {
                ++bars;
                QVERIFY(xml.readNextStartElement());
                QCOMPARE(xml.name(), QStringLiteral("title"));
                barTotal += xml.readElementText().section(u' ', 0, 0).toLongLong();
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

        for (const char *label : {"round trip (ms)", "time (s)", "exchanges"})
            QVERIFY2(texts.contains(QLatin1String(label)), label);
        QCOMPARE(texts.contains(QStringLiteral("no reply")), noReply);
        qsizetype answered = 0;
        qsizetype failing = 0;
        for (const RunSecond &second : run.seconds) {
            answered += second.p99Ns >= 0 ? 1 : 0;
            failing += second.failures > 0 ? 1 : 0;
        }
        QCOMPARE(p50Points, answered);
        QCOMPARE(p99Points, answered);
        QCOMPARE(failureMarks, failing);
        QCOMPARE(barTotal, run.roundTrips.count());
        QVERIFY(bars <= 100);
        if (!run.roundTrips.isEmpty()) {
            for (const double percent : {50.0, 95.0, 99.0}) {
                const QString label =
                    QStringLiteral("p%1 %2 ms").arg(percent).arg(millisecondsText(run.roundTrips.percentile(percent)));
                QVERIFY2(texts.contains(label), qPrintable(label));
            }
            const QString mean = QStringLiteral("mean %1 ms").arg(millisecondsText(run.roundTrips.mean()));
            QVERIFY2(texts.contains(mean), qPrintable(mean));
        }
    }

    // Each round-trip threshold is a dashed line across the time panel at its bound, titled and
    // labelled with its expression, where the round trips' lines stand against it; the other
    // figures have none, and neither has a run without an answer.
    void thresholdLines_data()
    {
        QTest::addColumn<Run>("run");
        QTest::addColumn<QStringList>("thresholds");
        QTest::addColumn<QStringList>("drawn");
        QTest::addColumn<QList<int>>("side"); // above (-1) or below (1) the p99 point
        const Run oneSecond = runOf({{1500000, 1500000}});
        QTest::newRow("above the round trips")
            << oneSecond << QStringList{"p99<5ms", "failed<1%"} << QStringList{"p99<5ms"} << QList<int>{-1};
        QTest::newRow("below them, in us") << oneSecond << QStringList{"p50 >= 100us"} << QStringList{"p50 >= 100us"}
                                           << QList<int>{1};
        QTest::newRow("two, one far above") << wideMinute() << QStringList{"rate>=99%", "max<=20s", "p99<0.0015ms"}
                                            << QStringList{"max<=20s", "p99<0.0015ms"} << QList<int>{-1, 1};
        // Past the histogram's end, nanoseconds no longer fit 64 bits; such a bound is drawn at the top.
        QTest::newRow("past any round trip")
            << oneSecond << QStringList{"p99<9300000000s"} << QStringList{"p99<9300000000s"} << QList<int>{-1};
        QTest::newRow("no answer") << runOf({{-1}}) << QStringList{"p99<5ms"} << QStringList{} << QList<int>{};
    }

    void thresholdLines()
    {
        QFETCH(Run, run);
        QFETCH(QStringList, thresholds);
        QFETCH(QStringList, drawn);
        QFETCH(QList<int>, side);
        QList<Threshold> asked;
        for (const QString &text : thresholds) {
            QString problem;
            asked.append(*Threshold::parse(text, problem));
        }
        QByteArray svg;
        QBuffer device(&svg);
        device.open(QIODevice::WriteOnly);
        writeRunPlot(device, QStringLiteral("thresholds"), run.roundTrips, run.seconds, asked);

        QXmlStreamReader xml(svg);
        QStringList titles;
        QStringList texts;
        QList<double> lineYs;
        double highestP99 = 500; // the least y of a p99 point
        double lowestP99 = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (xml.name() == QStringLiteral("text")) {
                texts.append(xml.readElementText());
            } else if (attributes.value(QStringLiteral("class")) == QStringLiteral("p99")) {
                for (const QString &point : attributes.value(QStringLiteral("points")).toString().split(u' ')) {
                    highestP99 = std::min(highestP99, point.section(u',', 1).toDouble());
                    lowestP99 = std::max(lowestP99, point.section(u',', 1).toDouble());
                }
            } else if (attributes.value(QStringLiteral("class")) == QStringLiteral("threshold")) {
                const double y = attributes.value(QStringLiteral("y1")).toDouble();
                QCOMPARE(attributes.value(QStringLiteral("y2")).toDouble(), y);
                QCOMPARE(attributes.value(QStringLiteral("x1")), QStringLiteral("70.0"));
                QCOMPARE(attributes.value(QStringLiteral("x2")), QStringLiteral("780.0"));
                QVERIFY(!attributes.value(QStringLiteral("stroke-dasharray")).isEmpty());
                // Within the panel, not held at its edge: the axis takes the bound in.
                QVERIFY2(y > 72.5 && y < 221.5, qPrintable(QString::number(y)));
                lineYs.append(y);
                QVERIFY(xml.readNextStartElement());
                QCOMPARE(xml.name(), QStringLiteral("title"));
                titles.append(xml.readElementText());
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(titles, drawn);
        for (qsizetype index = 0; index < drawn.size(); ++index) {
            QVERIFY2(texts.contains(drawn.at(index)), qPrintable(drawn.at(index)));
            if (side.at(index) < 0)
                QVERIFY2(lineYs.at(index) < highestP99,
                         qPrintable(QStringLiteral("%1 at %2").arg(drawn.at(index)).arg(lineYs.at(index))));
            else
                QVERIFY2(lineYs.at(index) > lowestP99,
                         qPrintable(QStringLiteral("%1 at %2").arg(drawn.at(index)).arg(lineYs.at(index))));
        }
    }
};

QTEST_APPLESS_MAIN(tst_RunPlot)
#include "tst_runplot.moc"
