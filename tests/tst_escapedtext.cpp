/*
 * Checks that escapedText makes control characters visible as backslash escapes and leaves other
 * text as it is, first on chosen strings and then on each code below 0x80.
 */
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
        // QStringLiteral takes its length from the array, so the text runs on past the NUL.
        QTest::newRow("NUL") << QStringLiteral("0001\0OK") << QStringLiteral("0001\\x00OK");
        QTest::newRow("terminal escape") << QStringLiteral("\x1b[2J\x1b]0;title\x07")
                                         << QStringLiteral("\\x1b[2J\\x1b]0;title\\x07");
        QTest::newRow("last below space, DEL") << QStringLiteral("\x1f\x7f") << QStringLiteral("\\x1f\\x7f");
        // A backslash already in the text is not doubled, so the result cannot be turned back: a
        // printed \n may have been a line feed or these two characters.
        QTest::newRow("backslash kept") << QStringLiteral("C:\\logs\\n") << QStringLiteral("C:\\logs\\n");
        QTest::newRow("printable edges and beyond ASCII kept")
            << QStringLiteral(" ~ caf\u00e9 \u20ac") << QStringLiteral(" ~ caf\u00e9 \u20ac");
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
        for (char16_t c = 0; c < 0x80; ++c) {
            const QString printed = escapedText(QStringView(&c, 1));
            const bool control = c < 0x20 || c == 0x7f;
            for (const QChar p : printed)
                QVERIFY2(p.unicode() >= 0x20 && p.unicode() != 0x7f, qPrintable(QString::number(int(c), 16)));
            // CR, LF and TAB give two characters, the other thirty control characters four, such
            // as \x1b.
            QCOMPARE(printed.size(), control ? (c == u'\r' || c == u'\n' || c == u'\t' ? 2 : 4) : 1);
            // The backslash itself also starts with one, but has size 1 and so is not taken for an
            // escape.
            QCOMPARE(printed.startsWith(u'\\') && printed.size() > 1, control);
        }
    }
};

QTEST_APPLESS_MAIN(tst_EscapedText)
#include "tst_escapedtext.moc"
