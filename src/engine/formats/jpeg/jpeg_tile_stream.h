#pragma once

// The JPEG tiles of a TIFF (compression 7), compressed as their rows
// arrive. libtiff compresses a tile only once all of its rows are in
// memory; a pyramid that feeds each column of tiles its rows as they come
// holds a compressor per column instead of a band of whole tile rows. The
// compressor is set up as libtiff's JPEG codec sets up its own (no JFIF or
// Adobe segment, the tables left to the directory's JPEGTables, Huffman
// tables not optimised), so a tile made here is, byte for byte, the tile
// libtiff makes of the same pixels.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trelvi {

class JpegTileStream {
 public:
  // channels 1 (grey) or 3 (RGB, stored as YCbCr 4:2:0), 8 bits each.
  JpegTileStream(int channels, int quality);
  ~JpegTileStream();
  JpegTileStream(const JpegTileStream&) = delete;
  JpegTileStream& operator=(const JpegTileStream&) = delete;

  // Begins a tile of width x height pixels; the previous one must be
  // complete. Its bytes (Bytes) are dropped.
  bool Start(std::uint32_t width, std::uint32_t height);
  // The tile's next row, width x channels bytes. After the last row the
  // tile is complete and Bytes holds it.
  bool WriteRow(const std::uint8_t* row);
  // True between Start and the last row.
  bool Active() const { return active_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  // Why the last call failed.
  const std::string& LastError() const { return error_; }

  // libjpeg's structures, reached from its callbacks.
  struct State;

 private:
  bool Fail();

  int channels_;
  int quality_;
  std::unique_ptr<State> state_;
  std::vector<std::uint8_t> bytes_;
  std::uint32_t height_ = 0, rows_ = 0;
  bool active_ = false;
  std::string error_;
};

}  // namespace trelvi
