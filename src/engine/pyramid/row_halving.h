#pragma once

// One level of a pyramid from the level above it: each pixel the mean of a
// 2 x 2 block. 8- and 16-bit samples round to nearest with halves up, in
// integers: (a + b + c + d + 2) >> 2 for a block, (a + b + 1) >> 1 for the
// two pixels of a block cut by the last column or row; floats take the
// plain mean. The pixel of a block that is one pixel alone (the last of a
// level of odd width and height) is kept as it is.

#include <cstdint>

#include "engine/pixel_format.h"

namespace trelvi {

// Halves two rows of `width` pixels, a above b, into one row of
// (width + 1) / 2 pixels; b null halves row a alone (the last row of a
// level of odd height). Rows in the machine's byte order, not overlapping
// out.
using RowHalver = void (*)(const std::uint8_t* a, const std::uint8_t* b,
                           std::uint8_t* out, std::uint64_t width);

// The halver of rows of this format, chosen once per level rather than per
// row; every format (1 to 5 channels, any sample type) has one.
RowHalver HalverFor(const PixelFormat& format);
// The plain loops alone, which every vector loop must equal.
RowHalver PlainHalverFor(const PixelFormat& format);

}  // namespace trelvi
