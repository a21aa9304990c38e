#pragma once

// The Deflate tiles of a TIFF (compression 8, with its predictor),
// compressed as their rows arrive. libtiff compresses a tile only once all
// of its rows are in memory, so a pyramid of 16-bit or floating-point
// pixels held a whole band of tile rows per level: hundreds of megabytes
// at the widest images. Here each column of tiles keeps only the bytes its
// tile has compressed to so far. A tile is compressed in segments, a few
// rows each, one after the other: each segment a run of raw deflate blocks
// that ends on a byte boundary (a sync flush), the last one ending the
// stream. Joined behind zlib's header and followed by the Adler-32 of the
// tile's predicted rows, they are one zlib stream, as TIFF's Deflate
// tiles are. Each segment is primed with the last 32 KiB of the tile's
// data before it, so that it finds the matches one stream would: without
// them a tile of 16-bit samples in segments of 32 KiB came out a fifth
// larger.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/pixel_format.h"

namespace trelvi::tiff {

// A tile's bytes so far, and the Adler-32 of what they hold.
struct DeflateTile {
  std::vector<std::uint8_t> Bytes;
  std::uint32_t Adler = 1;
  bool Started = false;
  // The tile's predicted data so far, its last 32 KiB at most.
  std::vector<std::uint8_t> Window;
};

// Compresses segments; one per thread, reused from tile to tile.
class DeflateTileCompressor {
 public:
  // format: the tile's pixels; level: zlib's, 1 to 9 (higher is taken as
  // 9); tileWidth: the pixels of each of its rows.
  DeflateTileCompressor(const PixelFormat& format, int level,
                        std::uint32_t tileWidth);
  ~DeflateTileCompressor();
  DeflateTileCompressor(const DeflateTileCompressor&) = delete;
  DeflateTileCompressor& operator=(const DeflateTileCompressor&) = delete;

  bool Ok() const;

  // Where the next segment's rows go, before the predictor: room for
  // rows rows of the tile.
  std::uint8_t* Rows(std::uint32_t rows);
  // Compresses the first `rows` rows at Rows() onto tile: the zlib
  // header first when the tile has none yet, the end of the stream and
  // its Adler-32 when last. The rows are changed (the predictor works on
  // them in place).
  bool Add(DeflateTile& tile, std::uint32_t rows, bool last);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The TIFF predictor of format's pixels on one row of width pixels, in
// place: horizontal differencing (2) for integers, the floating-point
// predictor (3) for floats, whose bytes are regrouped most significant
// first through scratch (the row's bytes). As libtiff applies them to a
// row of a tile in the machine's byte order.
void PredictRow(std::uint8_t* row, const PixelFormat& format,
                std::uint32_t width, std::uint8_t* scratch);

}  // namespace trelvi::tiff
