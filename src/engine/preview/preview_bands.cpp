/*
 * Splits a large image into bands of rows. Worker threads, each with its own ImageReader, read,
 * convert and halve the bands to the preview level independently. The calling thread meanwhile
 * feeds the halved rows to one AreaReducer, strictly in band order. PreviewInBands decides whether
 * banding applies and opens the extra readers. BandedPass owns the threads, a ring of 2 × threads
 * slots of halved rows, and the counters claimed_, fed_ and ready_, all guarded by one mutex and
 * condition variable; the first failure from any side stops every thread.
 */
#include "engine/preview/preview_bands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/preview/area_reduce.h"
#include "engine/pyramid/row_pyramid.h"
#include "engine/row_converter.h"
#include "engine/utils.h"

namespace trelvi {

namespace {

// A band is at least this many rows, so that a thread's hand-over and its
// band's small pyramid cost little next to reading the band.
constexpr std::uint32_t kMinBandRows = 64;
constexpr unsigned kMaxThreads = 4;

// Keeps the rows of the one level a band is halved to, made in place.
class BandLevel final : public PyramidOutput {
 public:
  // RowSlot lets the band's pyramid write its level rows straight into the band's slot, so Row has
  // nothing to do. y counts from the band's top, because each band has a pyramid of its own.
  BandLevel(int level, std::uint8_t* rows, std::size_t rowBytes)
      : level_(level), rows_(rows), rowBytes_(rowBytes) {}
  PyramidLevelRange Levels(std::uint64_t, std::uint64_t) const override {
    return {level_, level_};
  }
  Error Start(const PyramidShape&) override { return {}; }
  std::uint8_t* RowSlot(int level, std::uint64_t y) override {
    return level == level_ ? rows_ + y * rowBytes_ : nullptr;
  }
  Error Row(int, std::uint64_t, const std::uint8_t*) override { return {}; }
  Error Finish() override { return {}; }
  void Cancel() override {}

 private:
  int level_;
  std::uint8_t* rows_;
  std::size_t rowBytes_;
};

// bandRows is a multiple of 2^level, so bandRows >> level is exact. For example, 64 rows at level
// 3 fill 8 level rows per slot, and slotBytes_ holds them.
class BandedPass {
 public:
  BandedPass(const TFileInfo& info, int level, std::uint32_t bandRows,
             unsigned threads, const PreviewControl& control)
      : width_(info.Width),
        height_(info.Height),
        level_(level),
        bandRows_(bandRows),
        bands_((info.Height + bandRows - 1) / bandRows),
        slots_(2 * threads),
        shown_{SampleType::U8, ColorModel::Rgb, info.Format.Alpha},
        source_(info.Format),
        rowBytes_(static_cast<std::uint32_t>(info.RowBytes())),
        levelWidth_(HalvedLength(info.Width, level)),
        levelRowBytes_(levelWidth_ * shown_.PixelBytes()),
        slotBytes_(std::size_t{bandRows >> level} * levelRowBytes_),
        control_(control) {}

  ~BandedPass() { StopAndJoin(); }
  BandedPass(const BandedPass&) = delete;
  BandedPass& operator=(const BandedPass&) = delete;

  Error Run(std::vector<std::unique_ptr<ImageReader>>& readers,
            std::uint32_t longSide, PreviewPixels& result) {
    const PyramidLevelSize size = PreviewSize(width_, height_, longSide);
    result.Width = static_cast<std::uint32_t>(size.Width);
    result.Height = static_cast<std::uint32_t>(size.Height);
    result.Format = shown_;
    // One buffer per reader, so that threads converting rows never share a buffer.
    std::vector<std::vector<std::uint8_t>> rowBuffers(readers.size());
    try {
      result.Pixels.assign(result.RowBytes() * result.Height, 0);
      ready_.assign(slots_, 0);
      memory_.resize(slotBytes_ * slots_);
      for (auto& b : rowBuffers) b.resize(rowBytes_);
    } catch (const std::bad_alloc&) {
      return Error::Refused("Not enough memory for the preview");
    }
    AreaReducer reducer(width_, height_, level_, result.Width, result.Height,
                        shown_.Channels(), result.Pixels.data());

    // The threads run Work at once. readers and rowBuffers are captured by reference and outlive
    // them, because every return path below joins first.
    try {
      for (std::size_t i = 0; i < readers.size(); ++i)
        threads_.emplace_back([this, &readers, &rowBuffers, i] {
          Work(*readers[i], rowBuffers[i].data());
        });
    } catch (const std::system_error&) {
      // Fewer threads than readers still read every band; none, nothing.
      if (threads_.empty()) {
        result = PreviewPixels{};
        return Error::Failed("The preview could not start its threads");
      }
    }

    for (std::uint32_t k = 0; k < bands_; ++k) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The caller's stop flag is nobody's notification: looked at while
        // waiting.
        while (!ready_[k % slots_] && !failed_) {
          if (Stopped())
            Fail(Error(ErrorKind::Declined, "Cancelled").Quiet());
          else
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
        // The lock is released before StopAndJoin, which takes the same non-recursive mutex
        // itself.
        if (failed_) {
          Error e = error_;
          lock.unlock();
          StopAndJoin();
          result = PreviewPixels{};
          return e;
        }
      }
      const std::uint8_t* rows = memory_.data() + (k % slots_) * slotBytes_;
      // The last band may be short. For example, a height of 1000 with 64-row bands gives 16
      // bands, the last of 40 rows, halved to the level.
      const std::uint64_t levelRows =
          HalvedLength(std::min<std::uint64_t>(
                           bandRows_, height_ - std::uint64_t{k} * bandRows_),
                       level_);
      for (std::uint64_t y = 0; y < levelRows; ++y)
        reducer.Row(rows + y * levelRowBytes_);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Freeing the slot and advancing fed_ lets a waiting worker claim band k + slots_, which
        // reuses this slot.
        ready_[k % slots_] = 0;
        fed_ = k + 1;
      }
      changed_.notify_all();
      // Progress reports the image rows covered by the bands reduced so far, capped at the height.
      if (control_.Progress)
        control_.Progress(
            std::min<std::uint64_t>(height_, std::uint64_t{k + 1} * bandRows_),
            height_);
    }
    // Here fed_ equals bands_, so no failure is set, and the workers return once claimed_ reaches
    // bands_.
    StopAndJoin();
    if (!reducer.Done()) {
      result = PreviewPixels{};
      return Error::Failed("The preview is missing rows");
    }
    return {};
  }

 private:
  bool Stopped() const {
    return control_.Stop && control_.Stop->load(std::memory_order_relaxed);
  }

  // Under the lock: the first failure is the one reported.
  void Fail(Error e) {
    if (!failed_) {
      failed_ = true;
      error_ = std::move(e);
    }
  }

  // While bands remain unfed, this marks the pass Cancelled so that waiting or reading workers
  // return; an earlier error is kept, since Fail records only the first. A second call finds no
  // threads to join.
  void StopAndJoin() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (fed_ < bands_) Fail(Error(ErrorKind::Declined, "Cancelled").Quiet());
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Each thread builds its own converter. When none exists for the format, every band it claims
  // fails with Refused.
  void Work(ImageReader& reader, std::uint8_t* rowBuffer) {
    const std::optional<RowConverter> toShown =
        RowConverter::Between(source_, shown_);
    for (;;) {
      std::uint32_t k;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // At most slots_ bands ahead of the reduction: memory stays fixed.
        changed_.wait(lock, [&] {
          // claimed_ < fed_ + slots_ keeps a band out of a slot whose previous band is not yet
          // reduced. With 4 slots and fed_ 2, bands up to 5 may be claimed, and band 5 takes slot
          // 1, whose band 1 is done.
          return failed_ || claimed_ >= bands_ || claimed_ < fed_ + slots_;
        });
        if (failed_ || claimed_ >= bands_) return;
        k = claimed_++;
      }
      Error e = toShown ? MakeBand(reader, *toShown, k, rowBuffer)
                        : Error::Refused("No preview: " + FormatName(source_) +
                                         " pixels cannot be shown yet");
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (e)
          Fail(std::move(e));
        else
          ready_[k % slots_] = 1;
      }
      changed_.notify_all();
      // failed_ is atomic, so this read needs no lock.
      if (failed_) return;
    }
  }

  Error MakeBand(ImageReader& reader, const RowConverter& toShown,
                 std::uint32_t k, std::uint8_t* rowBuffer) {
    const std::uint32_t top = k * bandRows_;
    const std::uint32_t rows = std::min(bandRows_, height_ - top);
    BandLevel level(level_, memory_.data() + (k % slots_) * slotBytes_,
                    levelRowBytes_);
    // A pyramid as tall as the band; it only yields level rows identical to the whole image's
    // because the band starts on a multiple of 2^level.
    RowPyramid pyramid(width_, rows, shown_, {&level});
    if (Error e = pyramid.Start()) return e;
    // When conversion is a plain copy, the row is read directly into the pyramid's slot and
    // rowBuffer is skipped.
    const bool copy = toShown.IsCopy();
    for (std::uint32_t y = 0; y < rows; ++y) {
      // Every 16 rows, the caller's stop flag and any other thread's failure are checked.
      if ((y & 15) == 0 && (Stopped() || failed_.load())) {
        pyramid.Cancel();
        return Error(ErrorKind::Declined, "Cancelled").Quiet();
      }
      std::uint8_t* place = pyramid.NextRow();
      std::uint8_t* into = copy ? place : rowBuffer;
      if (!place || reader.ReadRow(top + y, into, rowBytes_) != rowBytes_) {
        pyramid.Cancel();
        return Error::Failed("Input file read error");
      }
      if (!copy) toShown.Convert(rowBuffer, place, width_);
      if (Error e = pyramid.CommitRow()) return e;
    }
    return pyramid.Finish();
  }

  const std::uint32_t width_, height_;
  const int level_;
  const std::uint32_t bandRows_, bands_, slots_;
  const PixelFormat shown_, source_;
  const std::uint32_t rowBytes_;
  const std::uint64_t levelWidth_;
  const std::size_t levelRowBytes_, slotBytes_;
  const PreviewControl& control_;

  // The level rows of the bands in flight, slot k % slots_ for band k.
  std::vector<std::uint8_t> memory_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> ready_;    // per slot: its band is complete
  std::uint32_t claimed_ = 0;  // bands taken by a thread
  std::uint32_t fed_ = 0;      // bands reduced, in order
  // Read by the threads between rows without the lock; set under it.
  std::atomic<bool> failed_{false};
  Error error_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::optional<Error> PreviewInBands(const FormatUnit& unit,
                                    const TFileInfo& info,
                                    std::unique_ptr<ImageReader>& first,
                                    std::uint32_t longSide,
                                    const PreviewControl& control,
                                    PreviewPixels& result, unsigned threads) {
  // IndependentRows 0 means the file's rows cannot be shared among readers.
  const std::uint32_t blockRows = first ? first->IndependentRows() : 0;
  if (blockRows == 0 || !unit.OpenReader || info.Width == 0 ||
      info.Height == 0 || longSide == 0 || info.RowBytes() > kMaxRowBytes)
    return std::nullopt;
  const int level = PreviewLevel(info.Width, info.Height, longSide);
  // Level 0 needs no halving, so banding gains nothing; levels above 16 are left to the single
  // pass too.
  if (level <= 0 || level > 16) return std::nullopt;

  // Aligned on the file's blocks and on the level's rows alike.
  std::uint64_t bandRows =
      std::lcm(std::uint64_t{1} << level, std::uint64_t{blockRows});
  while (bandRows < kMinBandRows) bandRows *= 2;
  if (bandRows >= info.Height) return std::nullopt;
  const std::uint64_t bands = (info.Height + bandRows - 1) / bandRows;

  // hardware_concurrency may report 0, which ends up as nullopt below.
  if (threads == 0)
    threads = std::min(kMaxThreads, std::thread::hardware_concurrency());
  // No more threads than bands, so every thread has a band to read.
  threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, bands));
  if (threads < 2) return std::nullopt;

  std::vector<std::unique_ptr<ImageReader>> readers;
  readers.push_back(std::move(first));
  // Stops at the first reader that cannot be opened or whose block height differs, since bandRows
  // is aligned to blockRows.
  while (readers.size() < threads)
    if (std::unique_ptr<ImageReader> more = unit.OpenReader(info);
        more && more->IndependentRows() == blockRows)
      readers.push_back(std::move(more));
    else
      break;
  if (readers.size() < 2) {
    // The first reader goes back to the caller for the single pass.
    first = std::move(readers.front());
    return std::nullopt;
  }

  result = PreviewPixels{};
  BandedPass pass(info, level, static_cast<std::uint32_t>(bandRows),
                  static_cast<unsigned>(readers.size()), control);
  return pass.Run(readers, longSide, result);
}

}  // namespace trelvi
