#pragma once

#include <cstddef>
#include <cstdint>

// The composite of the large-document format is planar and big-endian;
// the program's rows are interleaved RGB with 16-bit samples least
// significant byte first. SplitRgbRow turns one into the other, and
// MergeRgbRow back.
namespace trelvi::psd {

// Writes the red, green and blue samples of width interleaved pixels to
// three planes of width * depth / 8 bytes each, in one pass over the row.
// depth is 8 (bytes copied as they are) or 16 (each sample's two bytes
// swapped). The planes must not overlap the row or each other.
void SplitRgbRow(const std::uint8_t* row, std::size_t width, int depth,
                 std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue);

// The reverse: width pixels of three planes (width * depth / 8 bytes each,
// 16-bit samples most significant byte first) into one interleaved row,
// 16-bit samples least significant byte first.
void MergeRgbRow(const std::uint8_t* red, const std::uint8_t* green,
                 const std::uint8_t* blue, std::size_t width, int depth,
                 std::uint8_t* row);

}  // namespace trelvi::psd
