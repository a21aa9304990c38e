#pragma once

// A pyramid's tiles compressed as their rows arrive. libtiff compresses a
// tile only once all of its rows are in memory, so a pyramid of 16-bit or
// floating-point pixels held a whole band of tile rows per level: hundreds
// of megabytes at the widest images. Here each column of tiles keeps only
// what its tile has become so far, and a few rows at a time (a piece) are
// added to it on the compressing threads. The tile that comes out is the
// one TIFF stores: one Deflate stream, one LZW stream, or the rows as they
// are.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/formats/tiff/lzw_encoder.h"
#include "engine/image_format.h"
#include "engine/pixel_format.h"

namespace trelvi::tiff {

// A column's tile so far: its bytes not yet stored, and what its codec
// carries from one piece to the next.
struct PieceTile {
  std::vector<std::uint8_t> Bytes;
  bool Started = false;
  // Deflate's: the Adler-32 of the tile's predicted data, and its last
  // 32 KiB at most.
  std::uint32_t Adler = 1;
  std::vector<std::uint8_t> Window;
  // LZW's code table and place.
  std::unique_ptr<LzwStream> Lzw;
  // Uncompressed tiles': how many times the last row of Bytes is to be
  // written again behind them. A level that ends inside a tile is
  // lengthened with its last row, and a whole band of such rows would
  // take as much memory as the whole tiles this way avoids.
  std::uint32_t Repeats = 0;
};

// Adds pieces to tiles; one per thread, reused from tile to tile.
class PieceCompressor {
 public:
  // For the codecs that take this way (Deflate, LZW, none); null for the
  // others. format: the tile's pixels; level: zlib's; tileWidth: the
  // pixels of each of its rows.
  static std::unique_ptr<PieceCompressor> Create(Compression codec,
                                                 const PixelFormat& format,
                                                 int level,
                                                 std::uint32_t tileWidth);
  virtual ~PieceCompressor() = default;

  virtual bool Ok() const = 0;
  // Where the next piece's rows go, before the predictor: room for rows
  // rows of the tile.
  virtual std::uint8_t* Rows(std::uint32_t rows) = 0;
  // Adds the first `rows` rows at Rows() to tile, then the last of them
  // `repeats` times more (the end of a level that ends inside a tile; Rows
  // must have been asked for all of them); `last` ends the tile, and the
  // tile is ready for the next. The rows may be changed (a predictor works
  // on them in place).
  virtual bool Add(PieceTile& tile, std::uint32_t rows, std::uint32_t repeats,
                   bool last) = 0;
};

// The TIFF predictor of format's pixels on one row of width pixels, in
// place: horizontal differencing (2) for integers, the floating-point
// predictor (3) for floats, whose bytes are regrouped most significant
// first through scratch (the row's bytes). As libtiff applies them to a
// row of a tile in the machine's byte order.
void PredictRow(std::uint8_t* row, const PixelFormat& format,
                std::uint32_t width, std::uint8_t* scratch);

// Copies the last of the `count` rows at rows (rowBytes each) into the
// `repeats` rows that follow them.
void RepeatLastRow(std::uint8_t* rows, std::uint32_t count,
                   std::uint32_t repeats, std::size_t rowBytes);

// Appends without doubling the tile's room: a band of columns holds its
// tiles' bytes, and doubling could leave half of that unused. False when
// memory ran out.
bool AppendPiece(std::vector<std::uint8_t>& to, const std::uint8_t* data,
                 std::size_t bytes);

}  // namespace trelvi::tiff
