// Bytes from outside the program as ipnd-testgen prints them, run as a process against a receiver
// on 127.0.0.1: a receiver's reply in the Reply line and in --results, a data file's record in
// replay's RSFP: Data Sent line and in check's frame line. Controls of every kind come escaped
// (\xNN in the lines, \u00XX in JSON), the whole record shown, and the frame still goes out with
// the record's bytes as the file holds them.
#include "core/EscapedText.h"
#include "support/Processes.h"
#include "support/TestReceiver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Programs;

namespace {

// The record of a one-part line of the data file around the bytes: the frame code 42, then them.
QByteArray recordAround(const QByteArray &bytes)
{
    return "3|42|" + bytes + "|end";
}

QString writeDataFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    QFile file(dir.filePath(QStringLiteral("hostile.dat")));
    if (!file.open(QIODevice::WriteOnly) || file.write("0010101" + recordAround(bytes) + "\r\n") < 0)
        return {};
    return file.fileName();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One table for every path: the bytes, the text the lines show them as, and the JSON.
void hostileBytes()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("C0 controls") << QByteArray("a\x01\x07\x08z") << "a\\x01\\x07\\x08z" << QByteArray(R"(a\u0001\u0007\bz)");
    QTest::newRow("ESC, a terminal's escape")
        << QByteArray("\x1b[2J\x1b]0;t\x07") << "\\x1b[2J\\x1b]0;t\\x07" << QByteArray(R"(\u001b[2J\u001b]0;t\u0007)");
    QTest::newRow("a lone CR") << QByteArray("over\rwritten") << "over\\rwritten" << QByteArray(R"(over\rwritten)");
    QTest::newRow("NUL") << QByteArray("cut\0here", 8) << "cut\\x00here" << QByteArray(R"(cut\u0000here)");
    QTest::newRow("DEL") << QByteArray("a\x7f"
                                       "b")
                         << "a\\x7fb" << QByteArray(R"(a\u007fb)");
    QByteArray c1;
    QString c1Text;
    QByteArray c1Json;
    for (int byte = 0x80; byte < 0xa0; ++byte) {
        c1 += char(byte);
        c1Text += QStringLiteral("\\x%1").arg(byte, 2, 16);
        c1Json += QStringLiteral("\\u%1").arg(byte, 4, 16, QLatin1Char('0')).toLatin1();
    }
    QTest::newRow("C1 controls 0x80 to 0x9F, NEL and CSI among them") << c1 << c1Text << c1Json;
    // The first byte past them is a character, shown in UTF-8 as ever.
    QTest::newRow("NBSP and e acute") << QByteArray("\xa0\xe9") << "\u00a0\u00e9" << QByteArray("\xc2\xa0\xc3\xa9");
}

} // namespace

class tst_HostileBytes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replyLineAndResults_data() { hostileBytes(); }

    void replyLineAndResults()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QByteArray, json);
        TestReceiver receiver;
        receiver.setReply(bytes);
        QTemporaryDir dir;
        const QString results = dir.filePath(QStringLiteral("results.jsonl"));
        const Run result = testgen(sendArguments(QStringLiteral("min"), receiver.portText()) + QStringList{"--results", results});
        QCOMPARE(result.status, 0);
        const QStringList replies = result.out.filter(QStringLiteral("Reply: "));
        QCOMPARE(replies.size(), 1);
        QVERIFY2(replies.first().startsWith("Reply: " + text + " (round trip "), qPrintable(escapedText(replies.first())));
        const QByteArray line = contentOf(results);
        QVERIFY2(line.contains(QByteArray(R"(,"reply":")" + json + R"(",)")), qPrintable(escapedText(QString::fromUtf8(line))));
    }

    void dataSentLine_data() { hostileBytes(); }

    void dataSentLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString dataFile = writeDataFile(dir, bytes);
        QVERIFY(!dataFile.isEmpty());
        TestReceiver receiver;
        const Run result =
            testgen({"replay", dataFile, "--period", "0", "--address", "127.0.0.1", "--port", receiver.portText()});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out.filter(QStringLiteral("RSFP: ")), QStringList({"RSFP: Data Sent: 3|42|" + text + "|end"}));
        const QByteArray record = recordAround(bytes);
        QCOMPARE(receiver.received(),
                 QList<QByteArray>({"042" + QByteArray::number(record.size()).rightJustified(4, '0') + record}));
    }

    void checkLine_data() { hostileBytes(); }

    void checkLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString dataFile = writeDataFile(dir, bytes);
        QVERIFY(!dataFile.isEmpty());
        const Run result = testgen({"check", dataFile});
        QCOMPARE(result.status, 0);
        const QString length = QString::number(recordAround(bytes).size()).rightJustified(4, u'0');
        QCOMPARE(result.out.filter(QStringLiteral("Line ")),
                 QStringList({"Line 1: frame 042" + length + "3|42|" + text + "|end"}));
    }
};

QTEST_GUILESS_MAIN(tst_HostileBytes)
#include "tst_hostilebytes.moc"
