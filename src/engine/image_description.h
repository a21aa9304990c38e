#pragma once

#include <cstdint>
#include <memory>

#include "engine/image_metadata.h"
#include "engine/pixel_format.h"

namespace trelvi {

// An image as the program handles it, whatever file it lives in: what a
// reader delivers, what a writer takes, and what the operations, the
// pyramid, the resize and the window read.
struct ImageDescription {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  PixelFormat Format;
  // What the image carries besides its pixels; null when nothing. Shared,
  // never changed: every output of a split holds the input's.
  std::shared_ptr<const ImageMetadata> Metadata;

  // Bytes of one row in memory: 64-bit, so that a header's claim can be
  // checked against a limit before anything is allocated for it.
  std::uint64_t RowBytes() const {
    return std::uint64_t{Width} * Format.PixelBytes();
  }
  // Width × height × bytes per pixel, held at the largest value when it
  // does not fit 64 bits (sizes a header claims can reach 2^67).
  std::uint64_t PixelBytes() const;
};

}  // namespace trelvi
