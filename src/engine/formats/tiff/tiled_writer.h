#pragma once

// A tiled TIFF that carries its own reduced levels (a pyramidal TIFF), the
// layout image servers, slide viewers and GIS programs open quickly. It is
// written in one pass with memory by the width: the rows go through the
// engine's RowPyramid. JPEG tiles are compressed as their rows arrive, a
// compressor per column of tiles of each level fed a few rows at a time,
// so that no level holds a whole band of tile rows; for the other codecs
// each level keeps one band of tile rows, and its tiles are compressed as
// soon as its last row arrives. Both compress on the threads every
// compressed output shares. Level 0's tiles go straight into the output;
// the reduced levels' tiles, a third of the image's at most, wait in a
// temporary file beside it and are copied behind level 0's directory at
// the end, each level a directory of its own.

#include <cstdint>
#include <memory>

#include "engine/image_format.h"

namespace trelvi::tiff {

// The levels of a pyramid of tiles of tileSize pixels: the image, then
// each level halving the one above (rounding up), down to the first that
// fits in one tile. 1 for an image that fits in a tile.
int PyramidLevelCount(std::uint64_t width, std::uint64_t height,
                      std::uint32_t tileSize);

// The bytes of every level's tiles before compression, each edge tile
// whole: what the output's size is reckoned by. Saturates rather than
// overflows.
std::uint64_t PyramidStoredBytes(std::uint64_t width, std::uint64_t height,
                                 std::uint64_t pixelBytes,
                                 std::uint32_t tileSize);

// The memory the levels' bands of whole tiles may take before Deflate
// tiles are compressed in segments as their rows arrive instead; 0 (the
// default) sets it by the image's width. For tests, which make small
// images take the segments' way.
void SetPyramidBandBudget(std::uint64_t bytes);

// The writer of options.Image as such a TIFF: tiles of options.TileSize,
// compressed with options.Codec (Jpeg: options.Quality, YCbCr 4:2:0 for
// RGB; the others with their predictor), BigTIFF when options.Large, the
// reduced levels in SubIFDs when options.SubIfd. Null when the file (or
// its temporary file) cannot be created; nothing is left then.
std::unique_ptr<ImageWriter> CreateTiledWriter(const WriterOptions& options);

}  // namespace trelvi::tiff
