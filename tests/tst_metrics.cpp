// send --metrics as a process against a receiver on 127.0.0.1: its endpoint scraped during the
// run and after it, every line read as Prometheus reads it, the final counts those of the run's
// own summary; GET /metrics alone is served, and an address that cannot be listened on is
// refused before anything is sent. ipnd-receiver --metrics counts each verdict by its kind.
#include "support/MetricsScrape.h"
#include "support/Processes.h"
#include "support/RunFiles.h"
#include "support/TestReceiver.h"
#include "testframes/TestFrames.h"

#include "report/LatencyHistogram.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

const QByteArray Prefix = "ipnd_testgen_";

// ipnd-testgen started with the line, and the port its endpoint says it listens on.
class MetricsRun
{
public:
    explicit MetricsRun(const QStringList &arguments) { m_process.start(QStringLiteral(IPND_TESTGEN), arguments); }
    ~MetricsRun()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    MetricsRun(const MetricsRun &) = delete;
    MetricsRun &operator=(const MetricsRun &) = delete;

    // 0 until standard error has said it.
    quint16 port()
    {
        static const QRegularExpression said(QStringLiteral("^ipnd-testgen: metrics at http://127\\.0\\.0\\.1:([0-9]+)/metrics$"),
                                             QRegularExpression::MultilineOption);
        m_stderr += m_process.readAllStandardError();
        const QRegularExpressionMatch match = said.match(QString::fromLocal8Bit(m_stderr));
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_stderr;
};

QStringList sendLine(const TestReceiver &receiver, const QStringList &more)
{
    return QStringList{"send",    "standard",      "--address", "127.0.0.1",  "--port", receiver.portText(),
                       "--quiet", "--no-progress", "--metrics", "127.0.0.1:0"}
    + more;
}

double value(const MetricsScrape::Samples &samples, const QByteArray &sample)
{
    return samples.values.value(sample, -1);
}

} // namespace

class tst_Metrics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scrapedDuringAndAfterTheRun_data();
    void scrapedDuringAndAfterTheRun();
    void onlyGetMetricsIsServed_data();
    void onlyGetMetricsIsServed();
    void anAddressTakenIsRefusedBeforeSending();
    void receiverCountsEachVerdictByKind_data();
    void receiverCountsEachVerdictByKind();
};

void tst_Metrics::scrapedDuringAndAfterTheRun_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::newRow("one link") << QStringList();
    QTest::newRow("four links on two threads") << QStringList{"--connections", "4", "--threads", "2"};
}

void tst_Metrics::scrapedDuringAndAfterTheRun()
{
    QFETCH(QStringList, links);
    TestReceiver receiver;
    const QTemporaryDir dir;
    const QString summaryFile = dir.filePath(QStringLiteral("summary.json"));
    // Four seconds of frames at least, so that a scrape falls within them; the linger is ended
    // by a stop signal once the final counts have been scraped.
    MetricsRun run(sendLine(
        receiver, QStringList{"--count", "20", "--rate", "5", "--metrics-linger", "60", "--summary", summaryFile} + links));
    QTRY_VERIFY2_WITH_TIMEOUT(run.port() != 0, "the endpoint's address was not said", 10000);

    MetricsScrape::Samples during;
    QTRY_VERIFY_WITH_TIMEOUT(
        (during = MetricsScrape::scrape(run.port(), Prefix), value(during, "ipnd_testgen_frames_sent_total") > 0), 10000);
    QVERIFY2(readJson(summaryFile).isEmpty(), "the scrape came after the run");
    QVERIFY2(during.error.isEmpty(), qPrintable(during.error));
    QCOMPARE(value(during, "ipnd_testgen_rate_asked"), 5.0);

    QJsonObject summary;
    QTRY_VERIFY_WITH_TIMEOUT(!(summary = readJson(summaryFile)).isEmpty(), 30000);
    const MetricsScrape::Samples after = MetricsScrape::scrape(run.port(), Prefix);
    QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
    QCOMPARE(value(after, "ipnd_testgen_frames_started_total"), summary.value("frames_started").toDouble());
    QCOMPARE(value(after, "ipnd_testgen_frames_sent_total"), 20.0);
    QCOMPARE(value(after, "ipnd_testgen_frames_sent_total"), summary.value("frames_sent").toDouble());
    QCOMPARE(value(after, "ipnd_testgen_frames_answered_total"), summary.value("frames_answered").toDouble());
    QCOMPARE(value(after, "ipnd_testgen_frames_not_answered_total"), summary.value("frames_not_answered").toDouble());
    QCOMPARE(value(after, "ipnd_testgen_frames_not_sent_total"), 0.0);
    QCOMPARE(value(after, "ipnd_testgen_replies_matched_total"), 20.0);
    QCOMPARE(value(after, "ipnd_testgen_replies_refused_total"), summary.value("replies_not_matching").toDouble());

    // The buckets are the summary's own histogram's, added up to each bound.
    const QJsonObject histogram = summary.value("histogram").toObject();
    QCOMPARE(value(after, "ipnd_testgen_round_trip_seconds_count"), histogram.value("count").toDouble());
    QCOMPARE(value(after, "ipnd_testgen_round_trip_seconds_sum"), histogram.value("sum_ns").toDouble() / 1e9);
    const QList<QByteArray> bounds{"0.0001", "0.00025", "0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05",
                                   "0.1",    "0.25",    "0.5",    "1",     "2.5",    "5",     "10",   "30",    "60"};
    for (const QByteArray &bound : bounds) {
        const int last = LatencyHistogram::bucketOf(std::llround(bound.toDouble() * 1e9) - 1);
        double below = 0;
        for (const QJsonValue entry : histogram.value("buckets").toArray()) {
            if (entry.toArray().at(0).toInt() <= last)
                below += entry.toArray().at(1).toDouble();
        }
        QCOMPARE(value(after, "ipnd_testgen_round_trip_seconds_bucket{le=\"" + bound + "\"}"), below);
    }

    run.process().terminate();
    QVERIFY2(run.process().waitForFinished(10000), "a stop signal did not end the linger");
    QCOMPARE(run.process().exitCode(), 0);
}

void tst_Metrics::onlyGetMetricsIsServed_data()
{
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::newRow("GET /metrics") << QByteArray("GET /metrics") << QByteArray("HTTP/1.1 200 OK");
    QTest::newRow("POST /metrics") << QByteArray("POST /metrics") << QByteArray("HTTP/1.1 405 Method Not Allowed");
    QTest::newRow("DELETE /metrics") << QByteArray("DELETE /metrics") << QByteArray("HTTP/1.1 405 Method Not Allowed");
    QTest::newRow("GET /") << QByteArray("GET /") << QByteArray("HTTP/1.1 404 Not Found");
    QTest::newRow("GET /metrics/more") << QByteArray("GET /metrics/more") << QByteArray("HTTP/1.1 404 Not Found");
}

void tst_Metrics::onlyGetMetricsIsServed()
{
    QFETCH(QByteArray, requestLine);
    QFETCH(QByteArray, statusLine);
    TestReceiver receiver;
    MetricsRun run(sendLine(receiver, QStringList{"--metrics-linger", "60"}));
    QTRY_VERIFY2_WITH_TIMEOUT(run.port() != 0, "the endpoint's address was not said", 10000);
    QCOMPARE(MetricsScrape::request(run.port(), requestLine).statusLine, statusLine);
}

void tst_Metrics::anAddressTakenIsRefusedBeforeSending()
{
    TestReceiver receiver;
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
    QStringList line = sendLine(receiver, {});
    line.replace(line.indexOf(QStringLiteral("127.0.0.1:0")), address);
    const Programs::Run run = Programs::testgen(line);
    QCOMPARE(run.status, 2);
    QCOMPARE(
        run.err,
        QStringLiteral("ipnd-testgen: cannot listen on %1 for --metrics: The bound address is already in use\n").arg(address));
    QCOMPARE(receiver.connectionCount(), 0);
}

void tst_Metrics::receiverCountsEachVerdictByKind_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("halfClose"); // the sender says it is done; else the frame time-out ends it
    QTest::addColumn<QByteArray>("counted");
    const QByteArray standard = TestFrames::Standard().toLatin1();
    const QByteArray rejected = "ipnd_receiver_frames_total{verdict=\"rejected\",reason=";
    QTest::newRow("accepted") << QStringList() << standard << false
                              << QByteArray("ipnd_receiver_frames_total{verdict=\"accepted\"}");
    QTest::newRow("accepted on two threads")
        << QStringList{"--threads", "2"} << standard << false << QByteArray("ipnd_receiver_frames_total{verdict=\"accepted\"}");
    QTest::newRow("header") << QStringList() << QByteArray("00") << true << rejected + "\"header\"}";
    QTest::newRow("length") << QStringList() << QByteArray("001abcd") << false << rejected + "\"length\"}";
    QTest::newRow("code") << QStringList() << QByteArray("ABC0003abc") << false << rejected + "\"code\"}";
    QTest::newRow("fields") << QStringList() << QByteArray("0010003a|b") << false << rejected + "\"fields\"}";
    QTest::newRow("after the body") << QStringList() << QByteArray("0010001axyz") << false << rejected + "\"after_body\"}";
    QTest::newRow("time-out") << QStringList() << QByteArray("00") << false << rejected + "\"timeout\"}";
    QTest::newRow("empty connection") << QStringList() << QByteArray() << true
                                      << QByteArray("ipnd_receiver_empty_connections_total");
}

void tst_Metrics::receiverCountsEachVerdictByKind()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, halfClose);
    QFETCH(QByteArray, counted);
    Programs::ReceiverProcess receiver(options + QStringList{"--frame-timeout-ms", "200", "--metrics", "127.0.0.1:0"});
    QVERIFY2(!receiver.port().isEmpty(), qPrintable(receiver.errorOutput()));
    static const QRegularExpression said(QStringLiteral("ipnd-receiver: metrics at http://127\\.0\\.0\\.1:([0-9]+)/metrics\n"));
    QTRY_VERIFY_WITH_TIMEOUT(said.match(receiver.errorOutput()).hasMatch(), 10000);
    const quint16 port = quint16(said.match(receiver.errorOutput()).captured(1).toUInt());

    QTcpSocket sender;
    sender.connectToHost(QStringLiteral("127.0.0.1"), receiver.port().toUShort());
    QVERIFY(sender.waitForConnected(10000));
    sender.write(bytes);
    if (halfClose)
        sender.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(value(MetricsScrape::scrape(port, "ipnd_receiver_"), counted), 1.0, 10000);

    const MetricsScrape::Samples samples = MetricsScrape::scrape(port, "ipnd_receiver_");
    QVERIFY2(samples.error.isEmpty(), qPrintable(samples.error));
    QCOMPARE(value(samples, "ipnd_receiver_connections_total"), 1.0);
    QCOMPARE(value(samples, "ipnd_receiver_received_bytes_total"), double(bytes.size()));
    QCOMPARE(value(samples, "ipnd_receiver_tls_failures_total"), 0.0);
    // Every other verdict and kind is there, at 0.
    int frameSamples = 0;
    for (auto it = samples.values.cbegin(); it != samples.values.cend(); ++it) {
        if (it.key().startsWith("ipnd_receiver_frames_total{")) {
            ++frameSamples;
            QCOMPARE(it.value(), it.key() == counted ? 1.0 : 0.0);
        }
    }
    QCOMPARE(frameSamples, 7);
}

QTEST_GUILESS_MAIN(tst_Metrics)

#include "tst_metrics.moc"
