#pragma once

// How a Deep Zoom pyramid's tiles are encoded: JPEG or PNG, and each
// codec's settings, which the engine's JPEG and PNG units apply.

#include <cstdint>
#include <vector>

#include "engine/formats/jpeg/jpeg_settings.h"
#include "engine/formats/png/png_encoder.h"

namespace trelvi::pyramid {

enum class TileFormat { Jpeg, Png };

struct TileEncoding {
  TileFormat Format = TileFormat::Jpeg;
  int Quality = 90;  // JPEG, 1-100
  // JPEG; Auto follows libvips' tile writer (see ChromaSubsampling).
  ChromaSubsampling Subsampling = ChromaSubsampling::Auto;
  // zlib level of PNG tiles: fast, since a pyramid has millions of tiles
  // and the size gained by slower levels is a few percent.
  int PngLevel = 1;
  // Embedded in every tile when not empty (JPEG APP2, PNG iCCP).
  std::vector<std::uint8_t> IccProfile;
};

// The settings of each codec's encoder for these tiles.
JpegSettings JpegTileSettings(const TileEncoding& encoding);
PngSettings PngTileSettings(const TileEncoding& encoding);

// "jpg" or "png": the tiles' extension and the descriptor's Format.
const char* FormatExtension(TileFormat format);

}  // namespace trelvi::pyramid
