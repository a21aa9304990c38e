/*
 * Turns a tile's rows, a few at a time (a piece), into that tile's stored bytes for uncompressed,
 * LZW and Deflate output, keeping what a tile needs between pieces in its PieceTile. A caller asks
 * a PieceCompressor for room with Rows, fills it, then calls Add with the row count, how often the
 * last row repeats and whether the tile ends. The LZW compressor writes the repeats into the
 * buffer, applies PredictRow to every row in place and feeds the tile's own stream. The raw
 * compressor only records the repeats, for the caller to write. AppendPiece grows each tile's byte
 * vector by an eighth rather than doubling it.
 */
#include "engine/formats/tiff/tile_pieces.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/formats/tiff/deflate_tile_stream.h"

namespace trelvi::tiff {

void PredictRow(std::uint8_t* row, const PixelFormat& format,
                std::uint32_t width, std::uint8_t* scratch) {
  const std::size_t stride = format.Channels();
  const std::size_t samples = std::size_t{width} * stride;
  switch (format.Sample) {
    case SampleType::U8:
      // Runs from the row's end back to its second pixel, so each sample loses its still unchanged
      // left neighbour; e.g. RGB, width 2: samples 5, 4, 3 take off samples 2, 1, 0, and the first
      // pixel stays as it is.
      for (std::size_t i = samples; i-- > stride;) row[i] -= row[i - stride];
      return;
    case SampleType::U16: {
      // Samples in the machine's order, as the output file stores them.
      for (std::size_t i = samples; i-- > stride;) {
        std::uint16_t a, b;
        // memcpy moves the two-byte samples whatever the row's alignment, and the cast makes the
        // difference wrap modulo 65536.
        std::memcpy(&a, row + 2 * i, 2);
        std::memcpy(&b, row + 2 * (i - stride), 2);
        a = static_cast<std::uint16_t>(a - b);
        std::memcpy(row + 2 * i, &a, 2);
      }
      return;
    }
    case SampleType::F32: {
      // Each sample's bytes in planes, most significant first; then every
      // byte less the one a pixel before it, over the whole row.
      const std::size_t bytes = samples * 4;
      std::memcpy(scratch, row, bytes);
      // Byte b of sample i goes to byte i of plane 3 - b; scratch keeps the unchanged row, so it
      // must hold samples * 4 bytes.
      for (std::size_t i = 0; i < samples; ++i)
        for (std::size_t b = 0; b < 4; ++b)
          row[(3 - b) * samples + i] = scratch[4 * i + b];
      // The regrouped planes are differenced as one byte sequence, still stepping back by the
      // channel count.
      for (std::size_t i = bytes; i-- > stride;) row[i] -= row[i - stride];
      return;
    }
  }
}

void RepeatLastRow(std::uint8_t* rows, std::uint32_t count,
                   std::uint32_t repeats, std::size_t rowBytes) {
  // With no rows there is no last row to copy, and repeats are ignored.
  if (count == 0) return;
  // E.g. count 3, repeats 2 copies row 2 into rows 3 and 4; the buffer must hold count + repeats
  // rows.
  const std::uint8_t* last = rows + (count - 1) * rowBytes;
  for (std::uint32_t r = 0; r < repeats; ++r)
    std::memcpy(rows + (count + r) * rowBytes, last, rowBytes);
}

bool AppendPiece(std::vector<std::uint8_t>& to, const std::uint8_t* data,
                 std::size_t bytes) {
  try {
    const std::size_t need = to.size() + bytes;
    // Grows by at least an eighth: capacity 800, size 790, appending 20 needs 810 and reserves
    // max(810, 900) = 900.
    if (need > to.capacity())
      to.reserve(std::max(need, to.capacity() + to.capacity() / 8));
    to.insert(to.end(), data, data + bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

namespace {

// The rows of a piece, before they are added: one buffer a thread, grown
// to the largest piece.
class PieceRows {
 public:
  explicit PieceRows(std::size_t rowBytes) : rowBytes_(rowBytes) {}
  // Only grows, so a later, smaller piece reuses the earlier buffer; null when growing runs out of
  // memory.
  std::uint8_t* Rows(std::uint32_t rows) {
    const std::size_t bytes = rows * rowBytes_;
    try {
      if (rows_.size() < bytes) rows_.resize(bytes);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return rows_.data();
  }
  // Add uses this to check that Rows was asked for at least that many rows.
  bool Holds(std::uint32_t rows) const {
    return rows_.size() >= rows * rowBytes_;
  }
  std::uint8_t* Data() { return rows_.data(); }
  std::size_t RowBytes() const { return rowBytes_; }

 private:
  std::size_t rowBytes_;
  std::vector<std::uint8_t> rows_;
};

// Uncompressed tiles: the rows as they are.
class RawPieces final : public PieceCompressor {
 public:
  explicit RawPieces(std::size_t rowBytes) : rows_(rowBytes) {}
  bool Ok() const override { return true; }
  std::uint8_t* Rows(std::uint32_t rows) override { return rows_.Rows(rows); }
  bool Add(PieceTile& tile, std::uint32_t rows, std::uint32_t repeats,
           bool last) override {
    // Rows go in unpredicted and without their repeats; Repeats stays on the tile for whoever
    // writes its bytes.
    if (!rows_.Holds(rows)) return false;
    tile.Started = !last;
    tile.Repeats = repeats;
    return AppendPiece(tile.Bytes, rows_.Data(), rows * rows_.RowBytes());
  }

 private:
  PieceRows rows_;
};

// LZW tiles with the predictor: each column's code stream kept between
// pieces, so that a tile is the one libtiff makes of the same rows.
class LzwPieces final : public PieceCompressor {
 public:
  LzwPieces(const PixelFormat& format, std::uint32_t tileWidth)
      : format_(format),
        tileWidth_(tileWidth),
        rows_(std::size_t{tileWidth} * format.PixelBytes()) {
    try {
      // Only floats need scratch, one tile row long, for the byte regrouping; a failed allocation
      // makes Ok false and every Add fail.
      if (format.Sample == SampleType::F32) scratch_.resize(rows_.RowBytes());
    } catch (const std::bad_alloc&) {
      ok_ = false;
    }
  }
  bool Ok() const override { return ok_; }
  std::uint8_t* Rows(std::uint32_t rows) override { return rows_.Rows(rows); }
  bool Add(PieceTile& tile, std::uint32_t rows, std::uint32_t repeats,
           bool last) override {
    // Rows must have been asked for the repeats too, since they are written into the same buffer.
    if (!ok_ || !rows_.Holds(rows + repeats)) return false;
    std::uint8_t* data = rows_.Data();
    const std::size_t rowBytes = rows_.RowBytes();
    // Repeats go in before prediction, so the lengthening rows are predicted like any other.
    RepeatLastRow(data, rows, repeats, rowBytes);
    rows += repeats;
    const std::size_t bytes = rows * rowBytes;
    for (std::uint32_t r = 0; r < rows; ++r)
      PredictRow(data + r * rowBytes, format_, tileWidth_, scratch_.data());
    try {
      // The stream is made with the tile's first piece and kept on the tile for the pieces after
      // it.
      if (!tile.Lzw) tile.Lzw = std::make_unique<LzwStream>();
      const std::size_t bound = LzwEncoder::MaxEncodedSize(bytes);
      // out_ grows to the bound for this piece and is reused for later pieces.
      if (out_.size() < bound) out_.resize(bound);
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::size_t written = 0;
    if (!tile.Lzw->Add(data, bytes, last, out_.data(), written)) return false;
    tile.Started = !last;
    return AppendPiece(tile.Bytes, out_.data(), written);
  }

 private:
  PixelFormat format_;
  std::uint32_t tileWidth_;
  PieceRows rows_;
  std::vector<std::uint8_t> scratch_, out_;
  bool ok_ = true;
};

}  // namespace

std::unique_ptr<PieceCompressor> PieceCompressor::Create(
    Compression codec, const PixelFormat& format, int level,
    std::uint32_t tileWidth) {
  try {
    // Zstd and Jpeg fall through to null, as does running out of memory while constructing; level
    // reaches only the Deflate compressor.
    switch (codec) {
      case Compression::Deflate:
        return std::make_unique<DeflateTileCompressor>(format, level,
                                                       tileWidth);
      case Compression::Lzw:
        return std::make_unique<LzwPieces>(format, tileWidth);
      case Compression::None:
        return std::make_unique<RawPieces>(std::size_t{tileWidth} *
                                           format.PixelBytes());
      case Compression::Zstd:
      case Compression::Jpeg:
        break;
    }
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

}  // namespace trelvi::tiff
