#pragma once

#include <QtGlobal>

// The layout of a frame, for the sender and the receiver alike: the frame code in three digits,
// the body length in four digits, then the body; nothing follows it.
namespace FrameLayout {

constexpr qsizetype CodeWidth = 3;
constexpr qsizetype LengthWidth = 4;
constexpr qsizetype HeaderWidth = CodeWidth + LengthWidth;
// The largest body that four digits can state.
constexpr qsizetype MaxBodyLength = 9999;
constexpr qsizetype MaxFrameLength = HeaderWidth + MaxBodyLength;

} // namespace FrameLayout
