#include "operations/pyramid/deep_zoom_tiles.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "engine/formats/jpeg/jpeg_icc.h"
#include "engine/formats/png/png_encoder.h"
#include "operations/pyramid/dzi_layout.h"

namespace trelvi::pyramid {

namespace {

std::uint32_t MaxTileSide(const DeepZoomOptions& o) {
  return o.TileSize + 2 * o.Overlap;
}

unsigned ThreadCount(const DeepZoomOptions& o) {
  if (o.Threads > 0) return o.Threads;
  return std::max(1u, std::thread::hardware_concurrency());
}

// Enough tiles in flight that every encoder has one while the reader cuts
// the next, and no more: each is a full tile of pixels.
unsigned TileBufferCount(const DeepZoomOptions& o) {
  return 2 * ThreadCount(o) + 2;
}

std::uint64_t BandRows(const DeepZoomOptions& o, std::uint64_t levelHeight) {
  return std::min<std::uint64_t>(levelHeight, MaxTileSide(o));
}

// JPEG tiles are fed in batches of this many rows: one JPEG block row at
// full chroma, two of 4:2:0's.
constexpr std::uint64_t kBatchRows = 16;

bool RowMode(const DeepZoomOptions& o) {
  return o.Encoding.Format == TileFormat::Jpeg;
}

// The ring keeps the batch being encoded, the one being filled and the
// overlap rows before them: a tile that starts as the one above it ends
// takes those from the ring.
std::uint64_t RingRows(const DeepZoomOptions& o, std::uint64_t levelHeight) {
  return std::min<std::uint64_t>(levelHeight,
                                 2 * kBatchRows + 2 * std::uint64_t{o.Overlap});
}

}  // namespace

PixelFormat TilePixelFormat(int channels) {
  return {SampleType::U8, channels <= 2 ? ColorModel::Grey : ColorModel::Rgb,
          channels == 2 || channels == 4};
}

std::uint64_t PyramidMemoryBytes(const DeepZoomOptions& o, std::uint64_t width,
                                 std::uint64_t height, int channels) {
  if (width == 0 || height == 0) return 0;
  const int levels = LevelCount(width, height);
  std::uint64_t total =
      RowPyramid::MemoryBytes(width, height, TilePixelFormat(channels), levels);
  const std::uint64_t side = MaxTileSide(o);
  for (int l = 0; l < levels; ++l) {
    const Size s = LevelSize(width, height, l);
    const std::uint64_t row = s.Width * channels;
    if (RowMode(o))
      total += RingRows(o, s.Height) * row +
               TileCount(s.Width, o.TileSize) *
                   JpegRowStream::MemoryBytes(static_cast<std::uint32_t>(side),
                                              channels);
    else
      total += BandRows(o, s.Height) * row;
  }
  if (RowMode(o)) return total;
  const std::uint64_t tile = side * side * channels;
  total += TileBufferCount(o) * tile;
  // Each encoder's output buffer holds a tile's worst case, about the size
  // of its pixels, and libpng's arena.
  total += ThreadCount(o) *
           (side * side * 4 + 65536 +
            PngEncoder::ArenaBytes(PngTileSettings(o.Encoding),
                                   static_cast<std::uint32_t>(side), channels));
  return total;
}

DeepZoomTiles::DeepZoomTiles(DeepZoomOptions options)
    : options_(std::move(options)),
      ext_(FormatExtension(options_.Encoding.Format)) {}

DeepZoomTiles::~DeepZoomTiles() {
  StopWorkers();
  AbortStreams();
}

bool DeepZoomTiles::Fail(const std::string& error) {
  std::lock_guard lock(mutex_);
  if (!failed_) {
    failed_ = true;
    error_ = error;
    failedFlag_ = true;
  }
  bufferFree_.notify_all();
  batchDone_.notify_all();
  return false;
}

// What Start cannot go on with: nothing has been written yet.
Error DeepZoomTiles::Refuse(const std::string& error) {
  Fail(error);
  return Error::Refused(error);
}

bool DeepZoomTiles::Failed() const { return failedFlag_.load(); }

// The first failure, once there is one.
Error DeepZoomTiles::FailedError() const {
  std::lock_guard lock(mutex_);
  if (!failed_) return {};
  return Error::Failed(error_);
}

std::uint64_t DeepZoomTiles::TilesWritten() const {
  std::lock_guard lock(mutex_);
  return written_;
}

PyramidLevelRange DeepZoomTiles::Levels(std::uint64_t width,
                                        std::uint64_t height) const {
  return {0, TopLevel(width, height)};
}

Error DeepZoomTiles::Start(const PyramidShape& shape) {
  const DeepZoomOptions& o = options_;
  if (started_) return Refuse("The pyramid was started twice");
  started_ = true;
  if (shape.Levels.empty()) return Refuse("Image size out of range");
  const std::uint64_t width = shape.Levels.front().Width;
  const std::uint64_t height = shape.Levels.front().Height;
  top_ = TopLevel(width, height);
  if (static_cast<int>(shape.Levels.size()) <= top_)
    return Refuse("The pyramid has fewer levels than its tiles need");
  const PixelFormat& f = shape.Format;
  if (f.Sample != SampleType::U8 || f.Model == ColorModel::Cmyk)
    return Refuse("Only 1 to 4 channels of 8 bits make tiles");
  channels_ = static_cast<int>(f.Channels());
  if (o.TileSize < 1 || o.TileSize > 8192 || o.Overlap > o.TileSize)
    return Refuse("Tile size or overlap out of range");
  if (o.Encoding.Quality < 1 || o.Encoding.Quality > 100 ||
      o.Encoding.PngLevel < 0 || o.Encoding.PngLevel > 9)
    return Refuse("Tile quality out of range");
  std::vector<std::uint8_t> segments;
  if (!JpegIccSegments(o.Encoding.IccProfile, segments))
    return Refuse("The colour profile is too large to embed in tiles");

  rowMode_ = RowMode(o);
  const int count = top_ + 1;
  levels_.resize(count);
  const JpegSettings jpeg = JpegTileSettings(o.Encoding);
  for (int l = 0; l < count; ++l) {
    Level& lv = levels_[l];
    const PyramidLevelSize s = shape.Levels[top_ - l];
    lv.Width = s.Width;
    lv.Height = s.Height;
    lv.Columns = TileCount(s.Width, o.TileSize);
    lv.Rows = TileCount(s.Height, o.TileSize);
    lv.RowBytes = static_cast<std::size_t>(s.Width) * channels_;
    if (rowMode_) {
      lv.RingRows = RingRows(o, s.Height);
      lv.Ring.reset(new (std::nothrow) std::uint8_t[lv.RingRows * lv.RowBytes]);
      if (!lv.Ring) return Refuse("Not enough memory for the pyramid");
      try {
        lv.Streams.reserve(lv.Columns);
        for (std::uint64_t c = 0; c < lv.Columns; ++c)
          lv.Streams.push_back(
              std::make_unique<JpegRowStream>(jpeg, channels_));
        lv.StreamTile.assign(lv.Columns, 0);
      } catch (const std::bad_alloc&) {
        return Refuse("Not enough memory for the pyramid");
      }
    } else {
      lv.Band.reset(new (std::nothrow)
                        std::uint8_t[BandRows(o, s.Height) * lv.RowBytes]);
      if (!lv.Band) return Refuse("Not enough memory for the pyramid");
      lv.BandEnd = TileSpan(s.Height, o.TileSize, o.Overlap, 0).End;
    }
  }

  if (!rowMode_) {
    const std::uint32_t side = MaxTileSide(o);
    tileBytes_ = std::size_t{side} * side * channels_;
    const unsigned buffers = TileBufferCount(o);
    tileMemory_.reset(new (std::nothrow) std::uint8_t[buffers * tileBytes_]);
    if (!tileMemory_) return Refuse("Not enough memory for the pyramid");
    for (unsigned i = 0; i < buffers; ++i)
      freeBuffers_.push_back(tileMemory_.get() + i * tileBytes_);
  }

  for (int l = 0; l < count; ++l) {
    std::error_code ec;
    const std::filesystem::path dir =
        std::filesystem::path(o.TilesDir) / std::to_string(l);
    std::filesystem::create_directories(dir, ec);
    if (ec)
      return Refuse("Cannot create the folder " + dir.string() + ": " +
                    ec.message());
  }

  const unsigned threads = ThreadCount(o);
  try {
    for (unsigned i = 0; i < threads; ++i)
      workers_.emplace_back([this] { Worker(); });
  } catch (const std::system_error&) {
    return Refuse("Cannot start the tile encoders");
  }
  return {};
}

std::uint8_t* DeepZoomTiles::SlotOf(Level& lv, std::uint64_t y) const {
  if (rowMode_) return lv.Ring.get() + (y % lv.RingRows) * lv.RowBytes;
  return lv.Band.get() + (y - lv.BandFirst) * lv.RowBytes;
}

std::uint8_t* DeepZoomTiles::RowSlot(int level, std::uint64_t y) {
  // After a failure a band may not have moved on, so there is no slot.
  if (Failed() || level < 0 || level > top_ || levels_.empty()) return nullptr;
  Level& lv = levels_[top_ - level];
  if (y != lv.NextRow || y >= lv.Height) return nullptr;
  return SlotOf(lv, y);
}

// Takes the level's next row (made in its slot, or copied there): hands
// the batch over, or cuts the band into tiles, when this row completes it.
Error DeepZoomTiles::Row(int level, std::uint64_t y, const std::uint8_t* row) {
  if (Failed()) return FailedError();
  if (level < 0 || level > top_ || levels_.empty()) {
    Fail("The pyramid was not started");
    return FailedError();
  }
  const int l = top_ - level;
  Level& lv = levels_[l];
  if (y != lv.NextRow || y >= lv.Height) {
    Fail("More rows than the image has");
    return FailedError();
  }
  std::uint8_t* slot = SlotOf(lv, y);
  if (slot != row) std::memcpy(slot, row, lv.RowBytes);
  ++lv.NextRow;
  if (rowMode_) {
    if (y + 1 - lv.BatchFirst == kBatchRows || y + 1 == lv.Height)
      HandOverRows(l);
    return FailedError();
  }
  // With an overlap, the last band can end on the same row as the one
  // before it (a last tile shorter than the overlap), so one row can
  // complete two bands.
  while (lv.TileRow < lv.Rows && y + 1 == lv.BandEnd)
    if (!EmitBand(l)) break;
  return FailedError();
}

bool DeepZoomTiles::EmitBand(int level) {
  Level& lv = levels_[level];
  const DeepZoomOptions& o = options_;
  const std::uint64_t height = lv.BandEnd - lv.BandFirst;
  for (std::uint64_t c = 0; c < lv.Columns; ++c) {
    const Span x = TileSpan(lv.Width, o.TileSize, o.Overlap, c);
    std::uint8_t* pixels = AcquireTileBuffer();
    if (!pixels) return false;
    const std::size_t tileRow = x.Length() * channels_;
    const std::uint8_t* from = lv.Band.get() + x.Begin * channels_;
    for (std::uint64_t r = 0; r < height; ++r)
      std::memcpy(pixels + r * tileRow, from + r * lv.RowBytes, tileRow);
    {
      std::lock_guard lock(mutex_);
      Job job;
      job.Level = level;
      job.Column = c;
      job.Row = lv.TileRow;
      job.Width = static_cast<std::uint32_t>(x.Length());
      job.Height = static_cast<std::uint32_t>(height);
      job.Pixels = pixels;
      jobs_.push_back(job);
    }
    jobReady_.notify_one();
  }
  if (lv.TileRow + 1 < lv.Rows) {
    const Span next =
        TileSpan(lv.Height, o.TileSize, o.Overlap, lv.TileRow + 1);
    // The overlap rows the next band shares with this one move to its start.
    const std::uint64_t keep = lv.BandEnd - next.Begin;
    std::memmove(lv.Band.get(),
                 lv.Band.get() + (next.Begin - lv.BandFirst) * lv.RowBytes,
                 keep * lv.RowBytes);
    lv.BandFirst = next.Begin;
    lv.BandEnd = next.End;
  }
  ++lv.TileRow;
  return true;
}

bool DeepZoomTiles::HandOverRows(int level) {
  Level& lv = levels_[level];
  const std::uint64_t first = lv.BatchFirst;
  lv.BatchFirst = lv.NextRow;
  std::unique_lock lock(mutex_);
  // The columns' compressors take their rows in order, and the ring slots
  // of the batch before are being filled again: one batch at a time.
  batchDone_.wait(lock,
                  [&] { return lv.Outstanding == 0 || failed_ || stopping_; });
  if (failed_ || stopping_) return false;
  // A few shares per thread, so that a thread that finishes early takes
  // another while a slower one is still busy.
  const std::uint64_t shares =
      std::min<std::uint64_t>(lv.Columns, 2 * ThreadCount(options_));
  for (std::uint64_t k = 0; k < shares; ++k) {
    Job job;
    job.Level = level;
    job.Rows = true;
    job.Column = lv.Columns * k / shares;
    job.ColumnEnd = lv.Columns * (k + 1) / shares;
    job.Row = first;
    job.RowEnd = lv.BatchFirst;
    jobs_.push_back(job);
  }
  lv.Outstanding = static_cast<unsigned>(shares);
  lock.unlock();
  jobReady_.notify_all();
  return true;
}

// Feeds the job's rows to each of its columns' compressors, starting each
// tile at its first row and ending it at its last; a tile that starts on
// the row its predecessor ends takes its earlier (overlap) rows from the
// ring.
bool DeepZoomTiles::FeedColumns(const Job& job, std::uint64_t& finished,
                                std::string& error) {
  Level& lv = levels_[job.Level];
  const DeepZoomOptions& o = options_;
  for (std::uint64_t c = job.Column; c < job.ColumnEnd; ++c) {
    JpegRowStream& stream = *lv.Streams[c];
    std::uint64_t& t = lv.StreamTile[c];
    const Span xs = TileSpan(lv.Width, o.TileSize, o.Overlap, c);
    const std::size_t offset = xs.Begin * channels_;
    for (std::uint64_t y = job.Row; y < job.RowEnd; ++y) {
      while (t < lv.Rows) {
        if (!stream.Active()) {
          const Span ys = TileSpan(lv.Height, o.TileSize, o.Overlap, t);
          if (ys.Begin > y) break;
          if (!stream.Start(
                  static_cast<std::uint32_t>(xs.Length()),
                  static_cast<std::uint32_t>(ys.Length()),
                  options_.TilesDir + "/" + TilePath(job.Level, c, t, ext_),
                  error))
            return false;
          for (std::uint64_t r = ys.Begin; r < y; ++r)
            if (!stream.WriteRow(SlotOf(lv, r) + offset, error)) return false;
        }
        if (!stream.WriteRow(SlotOf(lv, y) + offset, error)) return false;
        if (stream.Active()) break;
        // The tile is complete; the next one may start on this row.
        ++t;
        ++finished;
      }
    }
  }
  return true;
}

void DeepZoomTiles::AbortStreams() {
  for (Level& lv : levels_)
    for (auto& stream : lv.Streams) stream->Abort();
}

std::uint8_t* DeepZoomTiles::AcquireTileBuffer() {
  std::unique_lock lock(mutex_);
  bufferFree_.wait(
      lock, [this] { return !freeBuffers_.empty() || failed_ || stopping_; });
  if (failed_ || stopping_) return nullptr;
  std::uint8_t* buffer = freeBuffers_.back();
  freeBuffers_.pop_back();
  return buffer;
}

void DeepZoomTiles::Worker() {
  std::unique_ptr<PngEncoder> encoder;
  if (!rowMode_)
    encoder = std::make_unique<PngEncoder>(PngTileSettings(options_.Encoding),
                                           MaxTileSide(options_), channels_);
  std::string path, error;
  const std::string base = options_.TilesDir + "/";
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      jobReady_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;
      job = jobs_.front();
      jobs_.pop_front();
      ++busy_;
    }
    bool ok = true;
    if (job.Rows) {
      std::uint64_t finished = 0;
      if (!Failed()) ok = FeedColumns(job, finished, error);
      {
        std::lock_guard lock(mutex_);
        --busy_;
        --levels_[job.Level].Outstanding;
        if (!ok && !failed_) {
          failed_ = true;
          failedFlag_ = true;
          error_ = error;
        }
        if (!failed_) written_ += finished;
      }
      batchDone_.notify_all();
      idle_.notify_all();
      continue;
    }
    if (!Failed()) {
      path = base;
      path += TilePath(job.Level, job.Column, job.Row, ext_);
      ok = encoder->Encode(job.Pixels, job.Width, job.Height,
                           std::size_t{job.Width} * channels_, error) &&
           encoder->Write(path, error);
      if (!ok && error.rfind("Cannot", 0) != 0)
        error = "Cannot encode " + path + ": " + error;
    }
    {
      std::lock_guard lock(mutex_);
      --busy_;
      freeBuffers_.push_back(job.Pixels);
      if (!ok && !failed_) {
        failed_ = true;
        failedFlag_ = true;
        error_ = error;
      }
      if (ok && !failed_) ++written_;
    }
    bufferFree_.notify_all();
    idle_.notify_all();
  }
}

Error DeepZoomTiles::Finish() {
  if (finished_) return FailedError();
  if (!started_) Fail("The pyramid was not started");
  if (!levels_.empty() && !Failed()) {
    for (const Level& lv : levels_)
      if (lv.NextRow != lv.Height) {
        Fail("The image ended before its last row");
        break;
      }
  }
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
  }
  StopWorkers();
  if (!Failed())
    for (const Level& lv : levels_)
      for (std::uint64_t t : lv.StreamTile)
        if (t != lv.Rows) {
          Fail("The image ended before its last row");
          break;
        }
  if (Failed()) AbortStreams();
  finished_ = true;
  return FailedError();
}

void DeepZoomTiles::Cancel() {
  if (!finished_ && started_) Fail("Cancelled");
  StopWorkers();
  AbortStreams();
}

void DeepZoomTiles::StopWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const Job& job : jobs_) {
      if (job.Rows)
        --levels_[job.Level].Outstanding;
      else
        freeBuffers_.push_back(job.Pixels);
    }
    jobs_.clear();
  }
  jobReady_.notify_all();
  bufferFree_.notify_all();
  batchDone_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

}  // namespace trelvi::pyramid
