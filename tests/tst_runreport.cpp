#include "report/RunReport.h"
#include "support/RunFiles.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

Exchange exchange(qint64 n, Exchange::Verdict verdict, std::optional<QString> reply, std::optional<qint64> line = std::nullopt)
{
    Exchange e;
    e.n = n;
    e.line = line;
    e.name = line ? QStringLiteral("record %1 (line %2)").arg(n).arg(*line) : QStringLiteral("standard %1").arg(n);
    e.code = QStringLiteral("089");
    e.length = 304;
    e.sent = verdict != Exchange::Verdict::NotSent;
    if (e.sent)
        e.localPort = 40312;
    e.reply = reply;
    e.roundTripNs = reply ? 1500000 : -1;
    e.verdict = verdict;
    e.started = QDateTime(QDate(2026, 12, 18), QTime(18, 0, 1, 25), Qt::UTC);
    e.logLines = {QStringLiteral("18:00:01 Event: Connected")};
    return e;
}

} // namespace

class tst_RunReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jsonLine_data()
    {
        QTest::addColumn<Exchange>("exchange");
        QTest::addColumn<QByteArray>("line");
        using V = Exchange::Verdict;
        QTest::newRow("answered") << exchange(1, V::Answered, QStringLiteral("ACK"))
                                  << QByteArray(R"({"code":"089","length":304,"local_port":40312,"n":1,"reply":"ACK",)"
                                                R"("rtt_ms":1.5,"sent":true,"started":"2026-12-18T18:00:01.025Z",)"
                                                R"("verdict":"answered"})");
        QTest::newRow("mismatch, replay") << exchange(2, V::Mismatch, QStringLiteral("NAK"), 7)
                                          << QByteArray(R"({"code":"089","length":304,"line":7,"local_port":40312,"n":2,)"
                                                        R"("reply":"NAK","rtt_ms":1.5,"sent":true,)"
                                                        R"("started":"2026-12-18T18:00:01.025Z","verdict":"mismatch"})");
        QTest::newRow("not answered") << exchange(3, V::NotAnswered, std::nullopt)
                                      << QByteArray(R"({"code":"089","length":304,"local_port":40312,"n":3,"reply":null,)"
                                                    R"("rtt_ms":null,"sent":true,"started":"2026-12-18T18:00:01.025Z",)"
                                                    R"("verdict":"not-answered"})");
        QTest::newRow("not sent, no connection")
            << exchange(4, V::NotSent, std::nullopt)
            << QByteArray(R"({"code":"089","length":304,"local_port":null,"n":4,"reply":null,"rtt_ms":null,)"
                          R"("sent":false,"started":"2026-12-18T18:00:01.025Z","verdict":"not-sent"})");
        Exchange cut = exchange(4, V::NotSent, std::nullopt);
        cut.localPort = 65535;
        QTest::newRow("not sent, its connection gone before the frame was written")
            << cut
            << QByteArray(R"({"code":"089","length":304,"local_port":65535,"n":4,"reply":null,"rtt_ms":null,)"
                          R"("sent":false,"started":"2026-12-18T18:00:01.025Z","verdict":"not-sent"})");
        QTest::newRow("control characters") << exchange(5, V::Answered, QStringLiteral("A\nB\x01"))
                                            << QByteArray(R"({"code":"089","length":304,"local_port":40312,"n":5,)"
                                                          R"("reply":"A\nB\u0001","rtt_ms":1.5,"sent":true,)"
                                                          R"("started":"2026-12-18T18:00:01.025Z","verdict":"answered"})");
        QTest::newRow("quotes, backslash, controls")
            << exchange(6, V::Answered, QString::fromUtf16(u"\"\\\b\f\r\t\x7f/"))
            << QByteArray(R"({"code":"089","length":304,"local_port":40312,"n":6,"reply":)"
                          "\"\\\"\\\\\\b\\f\\r\\t\\u007f/\""
                          R"(,"rtt_ms":1.5,"sent":true,"started":"2026-12-18T18:00:01.025Z","verdict":"answered"})");
        // UTF-8, but for a lone surrogate, which has none.
        QTest::newRow("beyond Latin-1") << exchange(7, V::Mismatch, QString::fromUtf16(u"\u00e9\u4e2d\U0001F600\xd800x"))
                                        << QByteArray(R"({"code":"089","length":304,"local_port":40312,"n":7,"reply":")"
                                                      "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"
                                                      R"(\ud800x","rtt_ms":1.5,"sent":true,)"
                                                      R"("started":"2026-12-18T18:00:01.025Z","verdict":"mismatch"})");
        Exchange whole = exchange(8, V::Answered, QStringLiteral("ACK"), 9);
        whole.roundTripNs = 2000000;
        whole.started = QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC);
        QTest::newRow("whole milliseconds, leap day")
            << whole
            << QByteArray(R"({"code":"089","length":304,"line":9,"local_port":40312,"n":8,"reply":"ACK","rtt_ms":2,)"
                          R"("sent":true,"started":"2024-02-29T23:59:59.999Z","verdict":"answered"})");
        Exchange odd = exchange(9, V::Answered, QStringLiteral("ACK"));
        odd.length.reset();
        odd.roundTripNs = 500;
        odd.started = QDateTime(QDate(2026, 12, 18), QTime(19, 0, 1, 25), Qt::OffsetFromUTC, 3600);
        QTest::newRow("under a microsecond, time with an offset")
            << odd
            << QByteArray(R"({"code":"089","length":null,"local_port":40312,"n":9,"reply":"ACK","rtt_ms":5e-04,)"
                          R"("sent":true,"started":"2026-12-18T19:00:01.025+01:00","verdict":"answered"})");
        Exchange slow = exchange(10, V::Answered, QStringLiteral("ACK"));
        slow.roundTripNs = 100000000000;
        QTest::newRow("a hundred seconds")
            << slow
            << QByteArray(R"({"code":"089","length":304,"local_port":40312,"n":10,"reply":"ACK","rtt_ms":100000,)"
                          R"("sent":true,"started":"2026-12-18T18:00:01.025Z","verdict":"answered"})");
    }

    void jsonLine()
    {
        // QFETCH declares a local named after the column, so within this function exchange is the
        // row's value and hides the helper.
        QFETCH(Exchange, exchange);
        QFETCH(QByteArray, line);
        // The line feed that ends each record is part of the result, so it is added here once and
        // not in every row.
        QCOMPARE(RunReport::jsonLine(exchange), line + '\n');
    }

    void junitTime_data()
    {
        // A row's values must have exactly the column's type, hence the qint64 casts below.
        QTest::addColumn<qint64>("roundTripNs");
        QTest::addColumn<QString>("time");
        // 2999999 ns is 0.002999999 s, and six decimals round that to 0.003000.
        QTest::newRow("rounded up to the next millisecond") << qint64(2999999) << QStringLiteral("0.003000");
        // Half a microsecond over goes the way the double of the seconds lies.
        QTest::newRow("half over, up") << qint64(2500) << QStringLiteral("0.000003");
        QTest::newRow("half over, down") << qint64(1999999500) << QStringLiteral("1.999999");
    }

    void junitTime()
    {
        QFETCH(qint64, roundTripNs);
        QFETCH(QString, time);
        Exchange answered = exchange(1, Exchange::Verdict::Answered, QStringLiteral("ACK"));
        answered.roundTripNs = roundTripNs;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        RunReport::writeJUnit(buffer, QStringLiteral("suite"), QDateTime(QDate(2026, 12, 18), QTime(18, 0, 1), Qt::UTC), 1,
                              {answered});
        QXmlStreamReader xml(buffer.data());
        // Stays null if no testcase element turns up, so the comparison then fails too.
        QString seen;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("testcase"))
                seen = xml.attributes().value(QLatin1String("time")).toString();
        }
        QCOMPARE(seen, time);
    }

    // A failure's text is kept whole up to the bound, and beyond it cut there, saying how much
    // was left out.
    void junitFailureTextIsCutAtItsBound_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("end");
        QTest::newRow("at the bound") << int(RunReport::FailureTextBound) << "xxy";
        // The text ends in its only y, so going one over the bound loses just that letter and
        // leaves the x before it.
        QTest::newRow("one over") << int(RunReport::FailureTextBound) + 1 << "xx\n[1 more character not kept in this report]";
        QTest::newRow("far over") << int(RunReport::FailureTextBound) + 5000
                                  << "xx\n[5000 more characters not kept in this report]";
    }

    void junitFailureTextIsCutAtItsBound()
    {
        QFETCH(int, size);
        QFETCH(QString, end);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.xml"));
        {
            RunReport report(QStringLiteral("suite"));
            QVERIFY(report.open(path, std::nullopt).isEmpty());
            report.begin();
            Exchange failed = exchange(1, Exchange::Verdict::Mismatch, QStringLiteral("NAK"));
            // Two lines, the line feed between them counted: size characters in all.
            failed.logLines = {QString(size / 2, u'x'), QString(size - size / 2 - 2, u'x') + u'y'};
            report.add(failed);
            QVERIFY(report.finish().isEmpty());
        }
        QString error;
        const QStringList failures = junitFailures(path, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString text = failures.isEmpty() ? QString() : failures.constLast();
        QVERIFY2(text.endsWith(end), qPrintable(text.right(80)));
        const qsizetype marker = size > RunReport::FailureTextBound ? end.size() - 2 : 0; // "\n[...]"
        QCOMPARE(text.size(), qMin<qsizetype>(size, RunReport::FailureTextBound) + marker);
    }

    void junit()
    {
        using V = Exchange::Verdict;
        // XML 1.0 cannot hold the characters 0x01 and 0x1b even as references, and ]]> may not
        // stand bare in text, so writing this reply out raw would make the document unreadable.
        Exchange hostile = exchange(4, V::Mismatch, QStringLiteral("<&\"]]>\x01\x1b"));
        // Here the controls are already spelled out as a backslash, an x and digits, so the line
        // can pass through XML and come back unchanged.
        hostile.logLines.append(QStringLiteral("Event: Reply does not match ACK: <&\"]]>\\x01\\x1b"));
        const std::vector<Exchange> exchanges = {exchange(1, V::Answered, QStringLiteral("ACK")),
                                                 exchange(2, V::NotAnswered, std::nullopt), exchange(3, V::NotSent, std::nullopt),
                                                 hostile};
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        RunReport::writeJUnit(buffer, QStringLiteral("ipnd-testgen send standard"),
                              QDateTime(QDate(2026, 12, 18), QTime(18, 0, 1), Qt::UTC), 2.5, exchanges);

        QXmlStreamReader xml(buffer.data());
        QStringList seen;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes a = xml.attributes();
            if (xml.name() == QLatin1String("testsuite"))
                seen << QStringLiteral("suite %1 tests=%2 failures=%3 time=%4 timestamp=%5")
                            .arg(a.value(QLatin1String("name")), a.value(QLatin1String("tests")),
                                 a.value(QLatin1String("failures")), a.value(QLatin1String("time")),
                                 a.value(QLatin1String("timestamp")));
            else if (xml.name() == QLatin1String("testcase"))
                seen << QStringLiteral("case %1 time=%2").arg(a.value(QLatin1String("name")), a.value(QLatin1String("time")));
            else if (xml.name() == QLatin1String("failure"))
                seen << QStringLiteral("failure %1: %2").arg(a.value(QLatin1String("message")).toString(), xml.readElementText());
        }
        // The loop also stops at a parse error, so this tells a malformed document apart from one
        // with the wrong content.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // Elements are listed in document order, so a failure follows its own case. The suite's
        // time is the 2.5 passed in, not the sum of the cases, and a round trip of -1 shows as
        // zero. Three failures are counted: every verdict but Answered.
        QCOMPARE(seen,
                 QStringList({
                     QStringLiteral("suite ipnd-testgen send standard tests=4 failures=3 time=2.500000 "
                                    "timestamp=2026-12-18T18:00:01Z"),
                     QStringLiteral("case standard 1 time=0.001500"),
                     QStringLiteral("case standard 2 time=0.000000"),
                     QStringLiteral("failure frame not answered: 18:00:01 Event: Connected"),
                     QStringLiteral("case standard 3 time=0.000000"),
                     QStringLiteral("failure frame not sent: 18:00:01 Event: Connected"),
                     QStringLiteral("case standard 4 time=0.001500"),
                     QStringLiteral("failure reply does not match: 18:00:01 Event: Connected\n"
                                    "Event: Reply does not match ACK: <&\"]]>\\x01\\x1b"),
                 }));
    }
};

// The tests need no application object, so none is created. The class is defined in a source file,
// so its moc output has to be included after it.
QTEST_APPLESS_MAIN(tst_RunReport)
#include "tst_runreport.moc"
