#pragma once

// The JPEG unit's writing half.

#include <cstdint>
#include <memory>

#include "engine/image_format.h"

namespace trelvi::jpeg {

// Rows of grey, RGB or CMYK at 8 bits, compressed in bands of whole rows
// of blocks on `threads` threads (CompressionThreads() when 0). Null when
// the file cannot be created.
std::unique_ptr<ImageWriter> CreateJpegWriter(const WriterOptions& options,
                                              int threads = 0);

// The rows of one band of a JPEG of that width and pixel format: whole
// rows of blocks, a multiple of 8 of them (so that the restart markers of
// every band are numbered from 0), and at least a million pixels.
std::uint32_t JpegBandRows(std::uint32_t width, const PixelFormat& format,
                           int quality);

}  // namespace trelvi::jpeg
