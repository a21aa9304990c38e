#pragma once

// Builds every level of a Deep Zoom pyramid in one pass over the image,
// fed a row at a time, so memory grows with the width, never the height.
// Each level keeps one row waiting for its partner in the halving, and:
//
// - JPEG tiles: a ring of its last rows and one compressor per column of
//   tiles, fed as the rows arrive (JpegRowStream). The rows go to a pool
//   of threads a batch at a time, each thread taking a share of the
//   columns; the level waits for a batch to be encoded before it hands
//   over the next, which holds the reader back when the encoders fall
//   behind. A tile's first rows, shared with the tile above it (the
//   overlap), are still in the ring when that tile ends and this one
//   starts.
// - PNG tiles: the band of rows its current row of tiles needs (tile size
//   + 2 x overlap), cut into whole tiles once complete, which the pool
//   encodes and writes (PngEncoder); a bounded queue holds the reader back.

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
#include "operations/pyramid/tile_encoding.h"

namespace trelvi::pyramid {

struct PyramidOptions {
  std::uint64_t Width = 0, Height = 0;
  int Channels = 3;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA; 8 bits each
  std::uint32_t TileSize = 254;
  std::uint32_t Overlap = 1;
  TileEncoding Encoding;
  // The "<name>_files" folder (or the caller's temporary name for it); the
  // level folders are made inside it.
  std::string TilesDir;
  unsigned Threads = 0;  // encoding threads; 0: one per core
};

struct PyramidResult {
  bool Ok = true;
  std::string Error;  // the first failure
};

// 16-bit samples to 8 bits, v / 257 rounded to nearest.
void Convert16To8(const std::uint16_t* in, std::uint8_t* out,
                  std::size_t count);

// The bytes the builder holds for the given image: every level's band and
// halving row, the tiles queued for encoding and the encoders' buffers.
std::uint64_t PyramidMemoryBytes(const PyramidOptions& options);

class PyramidBuilder {
 public:
  explicit PyramidBuilder(PyramidOptions options);
  // Stops the encoders; tiles not yet written are dropped.
  ~PyramidBuilder();
  PyramidBuilder(const PyramidBuilder&) = delete;
  PyramidBuilder& operator=(const PyramidBuilder&) = delete;

  // Checks the options, allocates every buffer, makes the level folders and
  // starts the encoders. False (see Result) on failure.
  bool Start();

  // The next row of the full-size image: Width x Channels bytes. False once
  // anything has failed; the caller stops feeding and reports Result().
  bool PushRow(const std::uint8_t* row);
  // The same without a copy: fill NextRow() (Width x Channels bytes), then
  // CommitRow().
  std::uint8_t* NextRow();
  bool CommitRow();

  // After the last row: waits until every tile is written. The result is
  // a failure if any tile failed or rows are missing.
  PyramidResult Finish();
  // Stops early: drops queued tiles, waits for the encoders to stop and
  // leaves the result a failure ("Cancelled" unless something failed
  // before). The tiles already written stay for the caller to remove.
  void Cancel();

  PyramidResult Result() const;
  const PyramidOptions& Options() const { return options_; }
  std::uint64_t TilesWritten() const;

 private:
  struct Level {
    std::uint64_t Width = 0, Height = 0;
    std::uint64_t Columns = 0, Rows = 0;
    std::size_t RowBytes = 0;
    std::unique_ptr<std::uint8_t[]> Pending;  // an even row awaiting its pair
    std::uint64_t NextRow = 0;                // rows received so far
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

  bool Fail(const std::string& error);
  bool Failed() const;
  std::uint8_t* RowSlot(Level& lv, std::uint64_t y) const;
  void Commit(int level);
  bool EmitBand(int level);
  bool HandOverRows(int level);
  bool FeedColumns(const Job& job, std::uint64_t& finished, std::string& error);
  void AbortStreams();
  std::uint8_t* AcquireTileBuffer();
  void Worker();
  void StopWorkers();

  PyramidOptions options_;
  std::string ext_;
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
