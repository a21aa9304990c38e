#pragma once

// One column of JPEG tiles compressed as their rows arrive. A tile held
// whole before it is encoded costs a band of tile + 2 x overlap rows of
// the level's full width; fed a row at a time, a tile costs only the
// compressor's own few dozen kilobytes, whatever the width.
//
// The stream writes its output through a small buffer straight into the
// tile's file (opened for each flush, so a wide level does not hold a file
// descriptor per column). The file is complete once the tile's last row
// is in; a tile that does not get that far is removed.

#include <cstdint>
#include <memory>
#include <string>

#include "operations/pyramid/tile_encoder.h"

namespace trelvi::pyramid {

class JpegTileStream {
 public:
  // channels 1-4 (grey, grey + alpha, RGB, RGBA), 8 bits; alpha is
  // dropped. The encoding's quality, subsampling and profile apply to
  // every tile, with the same settings as TileEncoder's whole tiles, so
  // the same pixels give the same bytes.
  JpegTileStream(const TileEncoding& encoding, int channels);
  // Drops an unfinished tile, removing its file.
  ~JpegTileStream();
  JpegTileStream(const JpegTileStream&) = delete;
  JpegTileStream& operator=(const JpegTileStream&) = delete;

  // Begins a tile of width x height pixels to be written to `path`. The
  // previous tile must be finished (or aborted).
  bool Start(std::uint32_t width, std::uint32_t height, std::string path,
             std::string& error);
  // The tile's next row: width x channels bytes. After the last row the
  // tile is finished and its file complete.
  bool WriteRow(const std::uint8_t* row, std::string& error);
  // True between Start and the last row.
  bool Active() const { return active_; }
  // Drops the tile in progress and removes its file.
  void Abort();

  // The compressor's bytes while a tile is in progress, about: what the
  // builder reckons for its memory figure.
  static std::uint64_t MemoryBytes(std::uint32_t maxSide, int channels);

  // libjpeg's structures, reached from its callbacks.
  struct State;

 private:
  bool Flush(const std::uint8_t* data, std::size_t size);
  bool Fail(std::string& error);

  TileEncoding encoding_;
  int channels_;
  std::unique_ptr<State> state_;
  std::string path_;
  std::uint32_t height_ = 0, rows_ = 0;
  bool active_ = false;
  bool created_ = false;  // the tile's file exists
  int writeErrno_ = 0;
};

}  // namespace trelvi::pyramid
