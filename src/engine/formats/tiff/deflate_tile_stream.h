#pragma once

// The Deflate tiles of a TIFF (compression 8, with its predictor),
// compressed as their rows arrive (tile_pieces.h). A tile is compressed in
// segments, a few rows each, one after the other: each segment a run of raw
// deflate blocks that ends on a byte boundary (a sync flush), the last one
// ending the stream. Joined behind zlib's header and followed by the Adler-32
// of the tile's predicted rows, they are one zlib stream, as TIFF's Deflate
// tiles are. Each segment is primed with the last 32 KiB of the tile's
// data before it, so that it finds the matches one stream would: without
// them a tile of 16-bit samples in segments of 32 KiB came out a fifth
// larger.

#include <memory>

#include "engine/formats/tiff/tile_pieces.h"

namespace trelvi::tiff {

// Compresses segments; one per thread, reused from tile to tile.
class DeflateTileCompressor final : public PieceCompressor {
 public:
  // format: the tile's pixels; level: zlib's, 1 to 9 (higher is taken as
  // 9); tileWidth: the pixels of each of its rows.
  DeflateTileCompressor(const PixelFormat& format, int level,
                        std::uint32_t tileWidth);
  ~DeflateTileCompressor() override;
  DeflateTileCompressor(const DeflateTileCompressor&) = delete;
  DeflateTileCompressor& operator=(const DeflateTileCompressor&) = delete;

  bool Ok() const override;
  std::uint8_t* Rows(std::uint32_t rows) override;
  // Compresses the first `rows` rows at Rows() onto tile: the zlib
  // header first when the tile has none yet, the end of the stream and
  // its Adler-32 when last.
  bool Add(PieceTile& tile, std::uint32_t rows, std::uint32_t repeats,
           bool last) override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace trelvi::tiff
