// Debian's Prometheus scrapes send --metrics and ipnd-receiver --metrics once a second, on
// 127.0.0.1, through a paced run of a few seconds; after two scrapes past the run's end its
// query API gives the run's own summary counts, and its p99 of the round trips falls in the
// bucket of the run's own. Skipped where the prometheus program is not installed.
#include "support/MetricsScrape.h"
#include "support/Processes.h"
#include "support/RunFiles.h"
#include "support/TestReceiver.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <limits>
#include <optional>

namespace {

// The port that a program said, on its standard error, it serves metrics on; 0 until it has.
quint16 metricsPort(const QString &errorOutput, const QString &program)
{
    const QRegularExpression said(QRegularExpression::escape(program)
                                  + QStringLiteral(": metrics at http://127\\.0\\.0\\.1:([0-9]+)/metrics\\n"));
    const QRegularExpressionMatch match = said.match(errorOutput);
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

// An instant query's single sample: its time and value; none when the answer holds no one sample.
struct Sample
{
    double time = 0;
    double value = 0;
};

std::optional<Sample> query(quint16 port, const QString &expression)
{
    const MetricsScrape::Response response =
        MetricsScrape::request(port, "GET /api/v1/query?query=" + QUrl::toPercentEncoding(expression), 2000);
    const QJsonArray result = QJsonDocument::fromJson(response.body).object().value("data").toObject().value("result").toArray();
    if (result.size() != 1)
        return std::nullopt;
    const QJsonArray pair = result.at(0).toObject().value("value").toArray();
    return Sample{pair.at(0).toDouble(), pair.at(1).toString().toDouble()};
}

double valueOf(quint16 port, const QString &expression)
{
    const std::optional<Sample> sample = query(port, expression);
    return sample ? sample->value : -1;
}

// The index of the le bucket that holds a value in seconds, as Prometheus's histogram_quantile
// takes them: the least bound at or above it.
int bucketHolding(double seconds)
{
    const QList<double> bounds{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                               0.1,    0.25,    0.5,    1,     2.5,    5,     10,   30,    60};
    for (int index = 0; index < bounds.size(); ++index) {
        if (seconds <= bounds[index])
            return index;
    }
    return int(bounds.size());
}

} // namespace

class tst_Prometheus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scrapesTheRunAndTheReceiver();
};

void tst_Prometheus::scrapesTheRunAndTheReceiver()
{
    const QString prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
    if (prometheus.isEmpty())
        QSKIP("prometheus is not installed (scripts/install-deps --test installs it)");
    const QTemporaryDir dir;
    QVERIFY(dir.isValid());

    Programs::ReceiverProcess receiver({"--metrics", "127.0.0.1:0"});
    QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
    QTRY_VERIFY_WITH_TIMEOUT(metricsPort(receiver.errorOutput(), "ipnd-receiver") != 0, 10000);
    const quint16 receiverMetrics = metricsPort(receiver.errorOutput(), "ipnd-receiver");

    const QString summaryFile = dir.filePath(QStringLiteral("summary.json"));
    QProcess send;
    // Ended by a stop signal once Prometheus has scraped the final counts.
    send.start(QStringLiteral(IPND_TESTGEN),
               {"send", "standard", "--address", "127.0.0.1", "--port", receiver.port(), "--count", "15", "--rate", "5",
                "--quiet", "--no-progress", "--summary", summaryFile, "--metrics", "127.0.0.1:0", "--metrics-linger", "120"});
    QString sendErrors;
    QTRY_VERIFY_WITH_TIMEOUT(metricsPort(sendErrors += QString::fromLocal8Bit(send.readAllStandardError()), "ipnd-testgen") != 0,
                             10000);
    const quint16 sendMetrics = metricsPort(sendErrors, "ipnd-testgen");

    QFile configuration(dir.filePath(QStringLiteral("prometheus.yml")));
    QVERIFY(configuration.open(QIODevice::WriteOnly));
    configuration.write(QStringLiteral("global:\n"
                                       "  scrape_interval: 1s\n"
                                       "scrape_configs:\n"
                                       "  - job_name: ipnd-testgen\n"
                                       "    static_configs:\n"
                                       "      - targets: ['127.0.0.1:%1']\n"
                                       "  - job_name: ipnd-receiver\n"
                                       "    static_configs:\n"
                                       "      - targets: ['127.0.0.1:%2']\n")
                            .arg(sendMetrics)
                            .arg(receiverMetrics)
                            .toUtf8());
    configuration.close();
    const quint16 apiPort = TestReceiver::freePort();
    QProcess server;
    server.setStandardErrorFile(dir.filePath(QStringLiteral("prometheus.log")));
    server.start(prometheus,
                 {"--config.file=" + configuration.fileName(), "--storage.tsdb.path=" + dir.filePath("data"),
                  QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(apiPort)});
    QVERIFY2(server.waitForStarted(10000), qPrintable(server.errorString()));

    QJsonObject summary;
    QTRY_VERIFY_WITH_TIMEOUT(!(summary = readJson(summaryFile)).isEmpty(), 60000);
    const double runEnd = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    // Two scrapes of each endpoint past the run's end: the counts they saw are the final ones.
    QSet<double> sendScrapes;
    QSet<double> receiverScrapes;
    const auto scrapedTwiceSince = [&](const QString &metric, QSet<double> &times) {
        if (const std::optional<Sample> sample = query(apiPort, QStringLiteral("timestamp(%1)").arg(metric));
            sample && sample->value > runEnd)
            times.insert(sample->value);
        return times.size() >= 2;
    };
    // Bounded by the clock, not by a count of tries: a query that waits for its answer takes long.
    const QDeadlineTimer deadline(60000);
    const auto scrapedTwice = [&] {
        return scrapedTwiceSince("ipnd_testgen_frames_sent_total", sendScrapes)
            && scrapedTwiceSince("ipnd_receiver_connections_total", receiverScrapes);
    };
    bool scraped = false;
    while (!(scraped = scrapedTwice()) && !deadline.hasExpired())
        QTest::qWait(200);
    QVERIFY2(scraped, "Prometheus did not scrape both endpoints twice after the run");

    QCOMPARE(valueOf(apiPort, "ipnd_testgen_frames_started_total"), summary.value("frames_started").toDouble());
    QCOMPARE(valueOf(apiPort, "ipnd_testgen_frames_sent_total"), 15.0);
    QCOMPARE(valueOf(apiPort, "ipnd_testgen_frames_sent_total"), summary.value("frames_sent").toDouble());
    QCOMPARE(valueOf(apiPort, "ipnd_testgen_frames_answered_total"), summary.value("frames_answered").toDouble());
    QCOMPARE(valueOf(apiPort, "ipnd_testgen_frames_not_answered_total"), summary.value("frames_not_answered").toDouble());
    QCOMPARE(valueOf(apiPort, "ipnd_testgen_round_trip_seconds_count"),
             summary.value("histogram").toObject().value("count").toDouble());
    QCOMPARE(valueOf(apiPort, "ipnd_receiver_connections_total"), 15.0);
    QCOMPARE(valueOf(apiPort, "ipnd_receiver_frames_total{verdict=\"accepted\"}"), summary.value("frames_sent").toDouble());
    QCOMPARE(valueOf(apiPort, "sum(ipnd_receiver_frames_total{verdict=\"rejected\"})"), 0.0);

    // Prometheus interpolates within a bucket: its p99 and the run's share the bucket.
    const double p99 = valueOf(apiPort, "histogram_quantile(0.99, ipnd_testgen_round_trip_seconds_bucket)");
    const double runP99 = summary.value("round_trip_ms").toObject().value("p99").toDouble() / 1000;
    QVERIFY2(bucketHolding(p99) == bucketHolding(runP99),
             qPrintable(QStringLiteral("Prometheus's p99 %1 s, the run's %2 s").arg(p99).arg(runP99)));

    server.terminate();
    QVERIFY(server.waitForFinished(30000));
    send.terminate();
    QVERIFY(send.waitForFinished(10000));
    QCOMPARE(send.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_Prometheus)

#include "tst_prometheus.moc"
