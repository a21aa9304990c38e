#pragma once

// PNG, a row at a time both ways. Read through libpng: every colour type
// and depth, palettes and transparency expanded (1/2/4-bit grey scaled to
// 8 bits, palette to RGB, tRNS to alpha), interlaced images read whole up
// to a bound. Written in blocks of rows deflated on every processor, each
// primed with the block before, joined into one zlib stream.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/format_table.h"

namespace trelvi::png {

inline constexpr int kDefaultLevel = 6;
// An interlaced image is complete only after its last pass, so it is read
// whole; larger ones are refused.
inline constexpr std::uint64_t kMaxInterlacedBytes = std::uint64_t{1} << 30;

bool Recognizes(const std::uint8_t* head, std::size_t size);

Error Describe(TFileInfo& info, const DescribeHints& hints);

// Rows in increasing order from any row on; an earlier row starts the
// decoding again.
std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info);

// "<base>.png".
OutputName NameOutput(const OutputRequest& request);

// Grey, grey + alpha, RGB and RGBA at 8 or 16 bits. Null when the file
// cannot be created.
std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options);

}  // namespace trelvi::png
