#pragma once

// The PNG unit's writing half.

#include <cstdint>
#include <memory>

#include "engine/image_format.h"

namespace trelvi::png {

// Rows of grey, grey + alpha, RGB or RGBA at 8 or 16 bits, deflated in
// blocks on `threads` threads (CompressionThreads() when 0).
// Null when the file cannot be created.
std::unique_ptr<ImageWriter> CreatePngWriter(const WriterOptions& options,
                                             int threads = 0);

// The rows of one block of a PNG whose rows take rowBytes in memory: about
// two megabytes of stored bytes, and never fewer rows than a block needs of
// the block before (PngContextRows).
std::uint32_t PngBlockRows(std::size_t rowBytes);
// The rows of the block before that a block is primed with: enough for
// zlib's 32 KiB window.
std::uint32_t PngContextRows(std::size_t rowBytes);

}  // namespace trelvi::png
