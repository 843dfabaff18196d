// send and replay run as processes with --reply-until, --reply-bytes and --reply-idle-ms, against
// ipnd-receiver answering one byte at a time and receivers of the test's own on 127.0.0.1: the
// reply that the Reply lines, --expect and --results take, on one link and on several threads,
// its round trip, and its bound.
#include "support/DataFiles.h"
#include "support/Processes.h"
#include "support/TestReceiver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Programs;

namespace {

// The lines of a --results file, each as its object.
QList<QJsonObject> resultsOf(const QString &path)
{
    QList<QJsonObject> objects;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return objects;
    while (!file.atEnd())
        objects.append(QJsonDocument::fromJson(file.readLine()).object());
    return objects;
}

} // namespace

class tst_ReplyEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ipnd-receiver --reply-in-pieces sends ACKNOWLEDGED a byte every 20 ms and then closes; the
    // rules say where the reply ends, on one link and on three connections over two threads.
    void wholeReplyFromPieces_data()
    {
        QTest::addColumn<QStringList>("rule");
        QTest::addColumn<bool>("onThreads"); // replay of four records, --connections 3 --threads 2
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("status");
        for (const bool onThreads : {false, true}) {
            const QString on = onThreads ? QStringLiteral(", three connections on two threads") : QStringLiteral(", one link");
            const auto row = [&on](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(QLatin1String(name) + on));
            };
            row("no rule: the first read, which does not match") << QStringList{} << onThreads << "A" << 1;
            // Far longer than the receiver's 20 ms between bytes, so that only its close ends the reply.
            row("a time without a byte") << QStringList{"--reply-idle-ms", "1000"} << onThreads << "ACKNOWLEDGED" << 0;
            row("a text") << QStringList{"--reply-until", "LED"} << onThreads << "ACKNOWLED" << 0;
            row("bytes") << QStringList{"--reply-bytes", "5"} << onThreads << "ACKNO" << 0;
            row("a text and bytes: the first that holds")
                << QStringList{"--reply-until", "NOW", "--reply-bytes=4"} << onThreads << "ACKN" << 0;
            row("a text never sent and a time: the close ends it")
                << QStringList{"--reply-until", "\\r\\n", "--reply-idle-ms", "60000"} << onThreads << "ACKNOWLEDGED" << 0;
        }
    }

    void wholeReplyFromPieces()
    {
        QFETCH(QStringList, rule);
        QFETCH(bool, onThreads);
        QFETCH(QString, reply);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        // The records of writeRecords are not frames that the receiver accepts: its refusal says the same.
        ReceiverProcess receiver({"--reply-in-pieces", "--reply", "ACKNOWLEDGED", "--reject-reply", "ACKNOWLEDGED"});
        const QStringList reports{"--expect", "ACK.*", "--results", results};
        const int frames = onThreads ? 4 : 1;
        QStringList command = sendArguments(QStringLiteral("min"), receiver.port());
        if (onThreads)
            command = QStringList{"replay", writeRecords(dir, frames), "--address", "127.0.0.1", "--port", receiver.port()}
                + QStringList{"--period", "0", "--connections", "3", "--threads", "2"};
        const Run result = testgen(command + rule + reports);

        QCOMPARE(result.status, status);
        static const QRegularExpression roundTrip(QStringLiteral(" \\(round trip [0-9.]+ ms\\)$"));
        QStringList replies = result.out.filter(QStringLiteral("Reply: "));
        for (QString &line : replies)
            line.remove(roundTrip);
        QCOMPARE(replies, QStringList(frames, QStringLiteral("Reply: ") + reply));
        QCOMPARE(result.out.count(QStringLiteral("Event: Reply does not match ACK.*: %1").arg(reply)), status == 0 ? 0 : frames);
        const QList<QJsonObject> lines = resultsOf(results);
        QCOMPARE(lines.size(), frames);
        for (const QJsonObject &line : lines)
            QCOMPARE(line.value(QLatin1String("reply")).toString(), reply);
    }

    // A receiver that answers at once and keeps its connection open: the reply ends after the
    // time without a byte, and its round trip, in the Reply line and the results, ends at its
    // last byte. Counting the wait would make it 2 s at least.
    void roundTripEndsAtTheLastByte()
    {
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        TestReceiver receiver(TestReceiver::Behaviour::Reply);
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.portText())
                                   + QStringList{"--reply-idle-ms", "2000", "--results", results});

        QCOMPARE(result.status, 0);
        const QRegularExpressionMatch line = QRegularExpression(QStringLiteral("^Reply: ACK \\(round trip ([0-9.]+) ms\\)$"))
                                                 .match(result.out.filter(QStringLiteral("Reply: ")).value(0));
        QVERIFY2(line.hasMatch(), qPrintable(result.out.join(u'\n')));
        QVERIFY2(line.captured(1).toDouble() < 2000, qPrintable(line.captured(0)));
        const QList<QJsonObject> lines = resultsOf(results);
        QCOMPARE(lines.size(), 1);
        const double rttMs = lines.first().value(QLatin1String("rtt_ms")).toDouble(-1);
        QVERIFY2(rttMs >= 0 && rttMs < 2000, qPrintable(QStringLiteral("the results' round trip is %1 ms").arg(rttMs)));
    }

    // A flood that never holds the text: the reply is cut at the link's 1 MiB and says so, and
    // the run goes on as for a reply.
    void replyCutAtTheLinksBound()
    {
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        TestReceiver receiver(TestReceiver::Behaviour::Flood);
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.portText())
                                   + QStringList{"--reply-until", "\\n", "--results", results});

        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.filter(QStringLiteral("Event: Reply cut at ")),
                 QStringList{QStringLiteral("Event: Reply cut at 1048576 bytes: the rest was not read")});
        const QList<QJsonObject> lines = resultsOf(results);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().value(QLatin1String("reply")).toString(), QString(1048576, u'F'));
    }
};

QTEST_GUILESS_MAIN(tst_ReplyEnd)
#include "tst_replyend.moc"
