#pragma once

#include <cstdint>

// The number of characters of a frame that go into the first of its two writes: half the
// length, a tie of x.5 going to the even neighbour (311 gives 156, 313 gives 156).
constexpr std::int64_t splitPoint(std::int64_t length)
{
    const std::int64_t half = length / 2;
    if (length % 2 == 0)
        return half;
    return half % 2 == 0 ? half : half + 1;
}
