#include "core/EscapedText.h"

#include <QTest>

class tst_EscapedText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("printed");
        QTest::newRow("plain reply") << QStringLiteral("ACK") << QStringLiteral("ACK");
        QTest::newRow("nothing") << QString() << QString();
        QTest::newRow("CR, LF and TAB") << QStringLiteral("a\r\nb\tc") << QStringLiteral("a\\r\\nb\\tc");
        QTest::newRow("forged line") << QStringLiteral("ACK\nSummary: frames sent 9, replies 9")
                                     << QStringLiteral("ACK\\nSummary: frames sent 9, replies 9");
        QTest::newRow("NUL") << QStringLiteral("0001\0OK") << QStringLiteral("0001\\x00OK");
        QTest::newRow("terminal escape") << QStringLiteral("\x1b[2J\x1b]0;title\x07")
                                         << QStringLiteral("\\x1b[2J\\x1b]0;title\\x07");
        QTest::newRow("last below space, DEL") << QStringLiteral("\x1f\x7f") << QStringLiteral("\\x1f\\x7f");
        // The bytes 0x80 to 0x9F as Latin-1: a line end to some readers (NEL), a terminal's CSI.
        QTest::newRow("C1: first, NEL, CSI, last")
            << QStringLiteral("\u0080a\u0085b\u009b2Jc\u009f") << QStringLiteral("\\x80a\\x85b\\x9b2Jc\\x9f");
        QTest::newRow("backslash kept") << QStringLiteral("C:\\logs\\n") << QStringLiteral("C:\\logs\\n");
        QTest::newRow("printable edges and beyond ASCII kept")
            << QStringLiteral(" ~ \u00a0caf\u00e9 \u20ac") << QStringLiteral(" ~ \u00a0caf\u00e9 \u20ac");
    }

    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, printed);
        QCOMPARE(escapedText(text), printed);
    }

    // Whatever comes, what is printed holds no control character and keeps each character apart.
    void noControlCharacterIsLeft()
    {
        for (char16_t c = 0; c < 0x100; ++c) {
            const QString printed = escapedText(QStringView(&c, 1));
            const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
            for (const QChar p : printed)
                QVERIFY2(!isControlCharacter(p.unicode()), qPrintable(QString::number(int(c), 16)));
            QCOMPARE(printed.size(), control ? (c == u'\r' || c == u'\n' || c == u'\t' ? 2 : 4) : 1);
            QCOMPARE(printed.startsWith(u'\\') && printed.size() > 1, control);
        }
    }

    // QJsonDocument's text with what it leaves raw escaped: DEL and the C1 controls, in or out of
    // a string alike; what it escapes itself, and the rest, as they are.
    void jsonControlsEscaped_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("nothing to escape") << QStringLiteral(R"({"code":"\u001b9\n","x":"caf\u00e9"})")
                                           << QStringLiteral(R"({"code":"\u001b9\n","x":"caf\u00e9"})");
        QTest::newRow("DEL and C1 controls") << QStringLiteral("{\"code\":\"\x7f\u0080\u0085\u009b\u009f\u00a0\"}")
                                             << QStringLiteral("{\"code\":\"\\u007f\\u0080\\u0085\\u009b\\u009f\u00a0\"}");
    }

    void jsonControlsEscaped()
    {
        QFETCH(QString, json);
        QFETCH(QString, escaped);
        QCOMPARE(::jsonControlsEscaped(json), escaped);
    }
};

QTEST_APPLESS_MAIN(tst_EscapedText)
#include "tst_escapedtext.moc"
