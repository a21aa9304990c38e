#pragma once

// The tiles of a Deep Zoom pyramid, written as the engine's RowPyramid
// makes each level's rows (one pass over the image, every level at once,
// memory following the width, never the height). For each level:
//
// - JPEG tiles: a ring of its last rows and one compressor per column of
//   tiles (JpegRowStream), fed as the rows arrive. The rows go to a pool
//   of threads a batch at a time, each thread taking a share of the
//   columns; the level waits for a batch to be encoded before it hands
//   over the next, which holds the reader back when the encoders fall
//   behind. A tile's first rows, shared with the tile above it (the
//   overlap), are still in the ring when that tile ends and this one
//   starts.
// - PNG tiles: the band of rows its current row of tiles needs (tile size
//   + 2 x overlap), cut into whole tiles once complete, which the pool
//   encodes and writes (PngEncoder); a bounded queue holds the reader back.
//
// The rows are made in place in the ring or the band (RowSlot), so the
// pyramid copies nothing on their way here.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/formats/jpeg/jpeg_row_stream.h"
#include "engine/pyramid/row_pyramid.h"
#include "operations/pyramid/tile_encoding.h"

namespace trelvi::pyramid {

struct DeepZoomOptions {
  std::uint32_t TileSize = 254;
  std::uint32_t Overlap = 1;
  TileEncoding Encoding;
  // The "<name>_files" folder (or the caller's temporary name for it); the
  // level folders are made inside it.
  std::string TilesDir;
  unsigned Threads = 0;  // encoding threads; 0: one per core
};

// The pixel format of tiles with this many 8-bit channels: 1 grey, 2 grey
// + alpha, 3 RGB, 4 RGBA.
PixelFormat TilePixelFormat(int channels);

// The bytes a run holds for an image of width x height pixels of
// `channels` 8-bit channels: the pyramid's rows, every level's band or
// ring, the tiles queued for encoding and the encoders' buffers.
std::uint64_t PyramidMemoryBytes(const DeepZoomOptions& options,
                                 std::uint64_t width, std::uint64_t height,
                                 int channels);

class DeepZoomTiles final : public PyramidOutput {
 public:
  explicit DeepZoomTiles(DeepZoomOptions options);
  // Stops the encoders; tiles not yet written are dropped.
  ~DeepZoomTiles() override;
  DeepZoomTiles(const DeepZoomTiles&) = delete;
  DeepZoomTiles& operator=(const DeepZoomTiles&) = delete;

  // Every level, down to one pixel.
  PyramidLevelRange Levels(std::uint64_t width,
                           std::uint64_t height) const override;
  // Checks the options and the rows' format (1 to 4 channels of 8 bits),
  // allocates every buffer, makes the level folders and starts the
  // encoders.
  Error Start(const PyramidShape& shape) override;
  std::uint8_t* RowSlot(int level, std::uint64_t y) override;
  // Hands the batch over, or cuts the band into tiles, when this row
  // completes it. An error once any tile has failed.
  Error Row(int level, std::uint64_t y, const std::uint8_t* row) override;
  // Waits until every tile is written. An error if any tile failed or rows
  // are missing.
  Error Finish() override;
  // Drops queued tiles and waits for the encoders to stop. The tiles
  // already written stay for the caller to remove.
  void Cancel() override;

  const DeepZoomOptions& Options() const { return options_; }
  std::uint64_t TilesWritten() const;

 private:
  // Numbered as Deep Zoom numbers them: 0 is one pixel, the top the image.
  struct Level {
    std::uint64_t Width = 0, Height = 0;
    std::uint64_t Columns = 0, Rows = 0;
    std::size_t RowBytes = 0;
    std::uint64_t NextRow = 0;  // rows received so far
    // PNG: whole tiles cut from a band.
    std::unique_ptr<std::uint8_t[]> Band;  // up to tile + 2 x overlap rows
    std::uint64_t TileRow = 0;             // the band being filled
    std::uint64_t BandFirst = 0;  // image row held in the band's first slot
    std::uint64_t BandEnd = 0;    // one past the band's last image row
    // JPEG: rows fed to a compressor per column. Row y is in the ring's
    // slot y % RingRows.
    std::unique_ptr<std::uint8_t[]> Ring;
    std::uint64_t RingRows = 0;
    std::uint64_t BatchFirst = 0;  // the first row not yet handed over
    unsigned Outstanding = 0;      // jobs of the batch being encoded
    std::vector<std::unique_ptr<JpegRowStream>> Streams;
    std::vector<std::uint64_t> StreamTile;  // each column's tile row
  };
  // A whole tile to encode (PNG), or rows [Row, RowEnd) of the columns
  // [Column, ColumnEnd) to feed to their compressors (JPEG).
  struct Job {
    int Level = 0;
    bool Rows = false;
    std::uint64_t Column = 0, Row = 0;
    std::uint64_t ColumnEnd = 0, RowEnd = 0;
    std::uint32_t Width = 0, Height = 0;
    std::uint8_t* Pixels = nullptr;
  };

  Error Refuse(const std::string& error);
  bool Fail(const std::string& error);
  bool Failed() const;
  Error FailedError() const;
  std::uint8_t* SlotOf(Level& lv, std::uint64_t y) const;
  bool EmitBand(int level);
  bool HandOverRows(int level);
  bool FeedColumns(const Job& job, std::uint64_t& finished, std::string& error);
  void AbortStreams();
  std::uint8_t* AcquireTileBuffer();
  void Worker();
  void StopWorkers();

  DeepZoomOptions options_;
  std::string ext_;
  int channels_ = 0;
  int top_ = 0;  // the top level's number
  std::vector<Level> levels_;
  bool rowMode_ = false;  // JPEG tiles fed by rows
  bool started_ = false;
  bool finished_ = false;

  std::unique_ptr<std::uint8_t[]> tileMemory_;
  std::size_t tileBytes_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable jobReady_, bufferFree_, idle_, batchDone_;
  std::deque<Job> jobs_;
  std::vector<std::uint8_t*> freeBuffers_;
  unsigned busy_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  std::atomic<bool> failedFlag_{false};  // read per row without the lock
  std::string error_;
  std::uint64_t written_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace trelvi::pyramid
