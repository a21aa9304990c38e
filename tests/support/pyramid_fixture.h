#pragma once

// Pyramidal TIFFs written by the program's own writer (-f ptif), for the
// tests of the writer and of the programs that read such files (image
// servers, slide readers, viewers).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/image_format.h"
#include "engine/pixel_format.h"

namespace trelvi::test {

struct PyramidSpec {
  std::uint32_t Width = 0, Height = 0;
  PixelFormat Format = kRgb8;
  std::uint32_t TileSize = 0;            // 0: the default
  std::optional<Compression> TileCodec;  // none: the default of the pixels
  int Quality = 0;                       // 0: the default
  bool SubIfd = false;
  bool ForceLarge = false;
  // The rows, interleaved in the machine's byte order; empty: smooth waves
  // for 8 bits and floats, MakePixels for 16.
  std::vector<std::uint8_t> Pixels;
};

// The pixels the fixture writes when the spec gives none.
std::vector<std::uint8_t> PyramidPixels(const PyramidSpec& spec);

// Writes "<baseName>.tif" (or ".big.tif") through ImageOutput; the file's
// name, empty when it was not written (with `why` set when given).
std::string WritePyramidTiff(const std::string& baseName,
                             const PyramidSpec& spec, Error* why = nullptr,
                             std::vector<std::string>* statuses = nullptr);

}  // namespace trelvi::test
