#pragma once

#include <QLatin1String>
#include <QtGlobal>

// The values that a sender and a receiver start with when they are not told otherwise, so that
// the window's boxes, the help texts and the reference receiver always agree on them.
namespace Defaults {

// The receiver's port: the window's port box at start-up, send's and replay's --port, and the
// port that ipnd-receiver listens on.
constexpr quint16 Port = 50003;

// The receiver's address in the window's address box at start-up. The headless commands have no
// default address: they must be told where to send.
constexpr QLatin1String WindowAddress("192.168.0.66");

} // namespace Defaults
