/*
 * Compresses a tile's predicted rows, a segment at a time, into one zlib stream kept in a
 * PieceTile. The constructor fixes the pixel format, the row size, the two-byte zlib header and a
 * raw deflate stream. Rows hands out the buffer the caller fills. Add predicts those rows in
 * place, resets the stream, primes it with the tile's window, compresses the rows and appends the
 * output. Between calls the tile itself carries the running Adler-32, the window and Started, so
 * the compressor keeps no per-tile state.
 */
#include "engine/formats/tiff/deflate_tile_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace trelvi::tiff {

struct DeflateTileCompressor::State {
  PixelFormat Format;
  std::uint32_t TileWidth = 0;
  std::size_t RowBytes = 0;
  std::uint8_t Header[2] = {0x78, 0};
  z_stream Z{};
  bool Ok = false;
  std::vector<std::uint8_t> Rows, Out, Scratch;
};

DeflateTileCompressor::DeflateTileCompressor(const PixelFormat& format,
                                             int level, std::uint32_t tileWidth)
    : s_(new State) {
  // Levels of 0 or below become 1, and levels above 9 become 9.
  level = std::clamp(level, 1, 9);
  s_->Format = format;
  s_->TileWidth = tileWidth;
  s_->RowBytes = std::size_t{tileWidth} * format.PixelBytes();
  // zlib's own header for the level: 32 KiB window, the level's flag and
  // the check bits that make it a multiple of 31.
  const int flag = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  s_->Header[1] = static_cast<std::uint8_t>(flag << 6);
  // For level 6 the flag is 2, so the byte starts at 0x80; 0x7880 % 31 is 3, so 28 is added and
  // the header is 78 9C.
  s_->Header[1] = static_cast<std::uint8_t>(s_->Header[1] + 31 -
                                            (0x7800 + s_->Header[1]) % 31);
  // Window bits of -15 ask zlib for raw deflate, so it writes no header or trailer of its own;
  // this code writes both.
  s_->Ok = deflateInit2(&s_->Z, level, Z_DEFLATED, -15, 8,
                        Z_DEFAULT_STRATEGY) == Z_OK;
  try {
    // Only F32 rows get a row of scratch space for PredictRow.
    if (format.Sample == SampleType::F32) s_->Scratch.resize(s_->RowBytes);
  } catch (const std::bad_alloc&) {
    s_->Ok = false;
  }
}

DeflateTileCompressor::~DeflateTileCompressor() {
  if (s_->Ok) deflateEnd(&s_->Z);
}

bool DeflateTileCompressor::Ok() const { return s_->Ok; }

std::uint8_t* DeflateTileCompressor::Rows(std::uint32_t rows) {
  // The buffer only grows, so a pointer from an earlier call stays valid until a larger request.
  const std::size_t bytes = rows * s_->RowBytes;
  if (s_->Rows.size() < bytes) {
    try {
      s_->Rows.resize(bytes);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return s_->Rows.data();
}

namespace {
// deflate's window: a segment primed with this much of the data before it
// finds every match a single stream would.
constexpr std::size_t kWindow = 32768;
}  // namespace

bool DeflateTileCompressor::Add(PieceTile& tile, std::uint32_t rows,
                                std::uint32_t repeats, bool last) {
  State& s = *s_;
  // The buffer must hold the repeated rows as well, so the caller must have asked Rows for rows +
  // repeats.
  if (!s.Ok || s.Rows.size() < (rows + repeats) * s.RowBytes) return false;
  RepeatLastRow(s.Rows.data(), rows, repeats, s.RowBytes);
  rows += repeats;
  std::uint8_t* data = s.Rows.data();
  const std::size_t bytes = rows * s.RowBytes;
  // Prediction runs in place, so the Adler-32 and the window below cover the predicted bytes.
  for (std::uint32_t r = 0; r < rows; ++r)
    PredictRow(data + r * s.RowBytes, s.Format, s.TileWidth, s.Scratch.data());
  if (!tile.Started) {
    tile.Bytes.clear();
    tile.Adler = 1;
    tile.Started = true;
    tile.Window.clear();
    if (!AppendPiece(tile.Bytes, s.Header, 2)) return false;
  }
  tile.Adler = static_cast<std::uint32_t>(
      adler32(tile.Adler, data, static_cast<uInt>(bytes)));

  // Each segment starts from a reset stream, so nothing carries over from whatever tile was
  // compressed last.
  if (deflateReset(&s.Z) != Z_OK) return false;
  if (!tile.Window.empty() &&
      deflateSetDictionary(&s.Z, tile.Window.data(),
                           static_cast<uInt>(tile.Window.size())) != Z_OK)
    return false;
  try {
    const std::size_t bound =
        deflateBound(&s.Z, static_cast<uLong>(bytes)) + 16;
    if (s.Out.size() < bound) s.Out.resize(bound);
  } catch (const std::bad_alloc&) {
    return false;
  }
  s.Z.next_in = data;
  s.Z.avail_in = static_cast<uInt>(bytes);
  s.Z.next_out = s.Out.data();
  s.Z.avail_out = static_cast<uInt>(s.Out.size());
  // Z_SYNC_FLUSH ends the output on a byte boundary, which lets the next segment's output simply
  // be appended.
  const int status = deflate(&s.Z, last ? Z_FINISH : Z_SYNC_FLUSH);
  // The bound holds the whole segment: one call always finishes it.
  if (last ? status != Z_STREAM_END
           : status != Z_OK || s.Z.avail_in != 0 || s.Z.avail_out == 0)
    return false;
  if (!AppendPiece(tile.Bytes, s.Out.data(), s.Out.size() - s.Z.avail_out))
    return false;
  if (!last) {
    // The next segment's dictionary: the window moved on by this one.
    try {
      if (bytes >= kWindow) {
        tile.Window.assign(data + bytes - kWindow, data + bytes);
      } else {
        // For example, with 30000 bytes in the window and a 10000-byte segment, 22768 bytes are
        // kept: the first 7232 are erased and the segment is appended, which gives 32768.
        const std::size_t keep = std::min(tile.Window.size(), kWindow - bytes);
        tile.Window.erase(
            tile.Window.begin(),
            tile.Window.end() - static_cast<std::ptrdiff_t>(keep));
        tile.Window.insert(tile.Window.end(), data, data + bytes);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
  } else {
    std::uint8_t tail[4];
    // The Adler-32 goes out most significant byte first, as zlib's trailer requires.
    for (int i = 0; i < 4; ++i)
      tail[i] = static_cast<std::uint8_t>(tile.Adler >> (24 - 8 * i));
    if (!AppendPiece(tile.Bytes, tail, 4)) return false;
    // Clearing Started makes the next Add on this tile write a new header and reset the checksum.
    tile.Started = false;
  }
  return true;
}

}  // namespace trelvi::tiff
