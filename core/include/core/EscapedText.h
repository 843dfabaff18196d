#pragma once

#include <QString>
#include <QStringView>

// Text from a peer made fit to print inside one line of output: CR, LF and TAB become \r, \n and
// \t, every other character below U+0020 and U+007F become \xNN (two lowercase hex digits), so
// that the peer can neither start a line of its own, nor cut the line with a NUL, nor drive the
// terminal. Everything else is kept as it came, the backslash too: a peer that sends the two
// characters \n forges nothing, and printable text reads exactly as it was sent.
QString escapedText(QStringView text);
