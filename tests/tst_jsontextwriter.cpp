// The results file's hand-made JSON writer against the Qt classes whose text it stands in for.
#include "report/JsonTextWriter.h"

#include "core/EscapedText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace {

QByteArray written(QStringView text)
{
    QByteArray out(2 + 6 * text.size(), '\0');
    JsonTextWriter writer(out.data());
    writer.putJsonString(text);
    out.resize(writer.at() - out.constData());
    return out;
}

// What QJsonDocument writes for the string as a value, but for the control characters that Qt
// leaves as they are and our JSON escapes as \u00XX: DEL and U+0080 to U+009F.
QByteArray qtWritten(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return jsonControlsEscaped(QString::fromUtf8(array.mid(1, array.size() - 2))).toUtf8();
}

QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (const char16_t unit : list)
        text += QChar(unit);
    return text;
}

} // namespace

class tst_JsonTextWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stringAsQtWritesIt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QString controls;
        for (char16_t unit = 0; unit < 0x20; ++unit)
            controls += QChar(unit);
        QTest::newRow("every control below U+0020, NUL first") << controls;
        QTest::newRow("quote, backslash, slash") << QStringLiteral("\"\\/\"\\");
        QTest::newRow("DEL") << units({u'A', 0x7f, u'B'});
        QString c1;
        for (char16_t unit = 0x80; unit < 0xa0; ++unit)
            c1 += QChar(unit);
        QTest::newRow("C1 controls, U+0085 among them") << c1;
        QTest::newRow("line and paragraph separators") << units({0x2028, u'x', 0x2029});
        QTest::newRow("UTF-8 length boundaries") << units({0x7f, 0x80, 0x7ff, 0x800, 0xd7ff, 0xe000, 0xfffd});
        QTest::newRow("noncharacters and the byte-order mark") << units({0xfffe, 0xffff, 0xfeff});
        QTest::newRow("a pair, the highest code point") << units({0xd83d, 0xde00, 0xdbff, 0xdfff});
        QTest::newRow("a lone high surrogate at the end") << units({u'a', 0xd800});
        QTest::newRow("a lone low surrogate") << units({0xdc00, u'a'});
        QTest::newRow("a pair the wrong way round") << units({0xdc00, 0xd800, u'a'});
        QTest::newRow("two highs, then a low") << units({0xd800, 0xd801, 0xdc01});
        // Every kind of unit at random, from a fixed seed: what a hostile reply may bring.
        QRandomGenerator random(20261218);
        QString mixed;
        for (int i = 0; i < 20000; ++i) {
            switch (random.bounded(4)) {
            case 0: mixed += QChar(char16_t(random.bounded(0x100))); break;
            case 1: mixed += QChar(char16_t(0xd800 + random.bounded(0x800))); break;
            default: mixed += QChar(char16_t(random.bounded(0x10000))); break;
            }
        }
        QTest::newRow("twenty thousand units at random") << mixed;
    }

    void stringAsQtWritesIt()
    {
        QFETCH(QString, text);
        QCOMPARE(written(text), qtWritten(text));
    }

    // Where our JSON differs from Qt's: the controls that it writes raw, and a terminal that shows
    // the file or a reader that splits its lines at U+0085 would take for commands or line ends.
    void controlsQtLeavesAreEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("DEL") << units({u'A', 0x7f, u'B'}) << QByteArray(R"("A\u007fB")");
        QTest::newRow("the first C1 control, NEL, CSI, the last")
            << units({0x80, 0x85, 0x9b, 0x9f}) << QByteArray(R"("\u0080\u0085\u009b\u009f")");
        QTest::newRow("past the C1 controls, in UTF-8") << units({0xa0, 0xff}) << QByteArray("\"\xc2\xa0\xc3\xbf\"");
    }

    void controlsQtLeavesAreEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, json);
        QCOMPARE(written(text), json);
    }

    void isoTimeAsQtWritesIt_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("the epoch") << QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        QTest::newRow("a leap day's last millisecond") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC);
        QTest::newRow("a century not a leap year") << QDateTime(QDate(2100, 3, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("a century that is") << QDateTime(QDate(2000, 2, 29), QTime(12, 34, 56, 7), Qt::UTC);
        QTest::newRow("the last millisecond of 9999") << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
        QRandomGenerator random(20261218);
        for (int i = 0; i < 8; ++i) {
            const qint64 ms = qint64(random.bounded(2932897.0) * 86400000);
            QTest::addRow("at random: %lld", ms) << QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        }
    }

    void isoTimeAsQtWritesIt()
    {
        QFETCH(QDateTime, time);
        const qint64 ms = JsonTextWriter::plainUtcMs(time);
        QVERIFY2(ms >= 0, "a UTC time from 1970 to 9999 is written here");
        char text[32];
        JsonTextWriter writer(text);
        writer.putIsoUtcWithMs(ms);
        QCOMPARE(QString::fromLatin1(text, writer.at() - text), time.toString(Qt::ISODateWithMs));
    }

    void timesLeftToQt_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("before 1970") << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
        QTest::newRow("after 9999") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("with an offset") << QDateTime(QDate(2026, 12, 18), QTime(19, 0), Qt::OffsetFromUTC, 3600);
    }

    void timesLeftToQt()
    {
        QFETCH(QDateTime, time);
        QCOMPARE(JsonTextWriter::plainUtcMs(time), -1);
    }

    void millisecondsAsQtWritesThem_data()
    {
        QTest::addColumn<qint64>("ns");
        for (const qint64 ns : {qint64(1000), qint64(1001), qint64(1500000), qint64(2000000), qint64(999999999),
                                qint64(1234567891), qint64(99999999999)})
            QTest::addRow("%lld ns", ns) << ns;
        QRandomGenerator random(20261218);
        for (int i = 0; i < 16; ++i) {
            const qint64 ns = 1000 + qint64(random.bounded(99999999000.0));
            QTest::addRow("at random: %lld ns", ns) << ns;
        }
    }

    void millisecondsAsQtWritesThem()
    {
        QFETCH(qint64, ns);
        QVERIFY(JsonTextWriter::plainMilliseconds(ns));
        char text[32];
        JsonTextWriter writer(text);
        writer.putMilliseconds(ns);
        QCOMPARE(QByteArray(text, writer.at() - text), JsonTextWriter::qtJsonNumber(double(ns) / 1e6));
    }
};

QTEST_APPLESS_MAIN(tst_JsonTextWriter)
#include "tst_jsontextwriter.moc"
