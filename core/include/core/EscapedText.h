#pragma once

#include <QString>
#include <QStringView>

// Whether a character is a control character: below U+0020, DEL, or a C1 control (U+0080 to
// U+009F), which the bytes 0x80 to 0x9F become as Latin-1 text and which a terminal takes for a
// command (U+009B starts one, as ESC [ does) and a reader of lines for a line end (U+0085).
constexpr bool isControlCharacter(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

// Text from a peer made fit to print inside one line of output: CR, LF and TAB become \r, \n and
// \t, every other control character \xNN (two lowercase hex digits: \x00, \x1b, \x7f, \x85, \x9b),
// so that the peer can neither start a line of its own, nor cut the line with a NUL, nor drive the
// terminal. Everything else is kept as it came, the backslash too: a peer that sends the two
// characters \n forges nothing, and printable text reads exactly as it was sent.
QString escapedText(QStringView text);

// JSON text as QJsonDocument writes it, with the control characters that it leaves as they are
// (DEL and the C1 controls) written as \u00XX too: outside its strings JSON text is ASCII without
// controls, and inside them the escape stands for the same character.
QString jsonControlsEscaped(QString json);
