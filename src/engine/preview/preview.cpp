/*
 * Builds a preview in one pass. PreviewFromReader checks the image and allocates a ring of
 * kReadAheadRows rows. RowReadAhead's thread fills that ring while the calling thread converts
 * each row to 8-bit RGB(A) and commits it to a RowPyramid. The pyramid's only output,
 * PreviewOutput, hands the rows of level PreviewLevel to an AreaReducer that writes straight into
 * the result. MakePreview tries a format's reduced picture first, then the banded pass, then this
 * single pass; ReducePreview shrinks a finished preview with the same reducer at level 0.
 */
#include "engine/preview/preview.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "engine/format_table.h"
#include "engine/preview/preview_bands.h"
#include "engine/row_converter.h"
#include "engine/utils.h"

namespace trelvi {

namespace {

// Rows read between two looks at the stop flag and the progress.
constexpr std::uint32_t kRowsPerReport = 32;

std::uint64_t LongSideOf(std::uint64_t w, std::uint64_t h) {
  return std::max(w, h);
}

// Rows read ahead of the halving.
constexpr std::uint32_t kReadAheadRows = 16;

// Reading and halving overlap: a thread of its own reads the rows into a
// ring while the caller converts and halves them, so that on two
// processors the pass takes about as long as the longer of the two, close
// to reading the file once. The thread is joined before this is gone,
// whatever way the pass ends.
class RowReadAhead {
 public:
  // The thread starts in the body, after every member Read touches is set, and begins with row 0
  // at once.
  RowReadAhead(ImageReader& reader, std::uint32_t height,
               std::uint32_t rowBytes, std::uint8_t* ring)
      : reader_(reader), height_(height), rowBytes_(rowBytes), ring_(ring) {
    thread_ = std::thread([this] { Read(); });
  }
  // Setting stop_ under the lock wakes a Read waiting for a free slot; a Read inside ReadRow
  // finishes that row first. The ring must outlive this object, which PreviewFromReader ensures by
  // declaring rows after ring.
  ~RowReadAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  RowReadAhead(const RowReadAhead&) = delete;
  RowReadAhead& operator=(const RowReadAhead&) = delete;

  // The next row, once it is read; null when it could not be read whole.
  // The row before it is then free for the thread to read into again.
  const std::uint8_t* Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Everything before the row about to be handed out becomes free, so the caller must be done
    // with the previous row before calling again.
    released_ = taken_;
    changed_.notify_all();
    // Rows read before a failure are still handed out; null comes only once they run out.
    changed_.wait(lock, [this] { return read_ > taken_ || failed_; });
    if (read_ <= taken_) return nullptr;
    // Row n lives in slot n % kReadAheadRows.
    return ring_ + std::size_t{taken_++ % kReadAheadRows} * rowBytes_;
  }

 private:
  void Read() {
    for (std::uint32_t y = 0; y < height_; ++y) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The reader stays at most kReadAheadRows rows past released_. For example, with released_
        // 0, rows 0 to 15 are read, and row 16 (slot 0 again) waits until the caller asks for row
        // 1.
        changed_.wait(lock,
                      [&] { return stop_ || y - released_ < kReadAheadRows; });
        if (stop_) return;
      }
      std::uint8_t* row = ring_ + std::size_t{y % kReadAheadRows} * rowBytes_;
      // A short read counts as a failure; read_ stays at y, so Next still hands out rows 0 to y-1
      // and then null.
      const bool whole = reader_.ReadRow(y, row, rowBytes_) == rowBytes_;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (whole)
          read_ = y + 1;
        else
          failed_ = true;
      }
      changed_.notify_all();
      if (!whole) return;
    }
  }

  ImageReader& reader_;
  const std::uint32_t height_, rowBytes_;
  std::uint8_t* const ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Rows read whole, handed to the caller, and free again.
  std::uint32_t read_ = 0, taken_ = 0, released_ = 0;
  bool failed_ = false, stop_ = false;
  std::thread thread_;
};

}  // namespace

// Worked through: 4000x3000 with longSide 1000 gives 1000x750. A 10000x1 strip gives a height that
// rounds to 0, which is then raised to 1. A longest side of 0 returns the size unchanged, before
// any division.
PyramidLevelSize PreviewSize(std::uint64_t width, std::uint64_t height,
                             std::uint32_t longSide) {
  const std::uint64_t longest = LongSideOf(width, height);
  if (longest == 0 || longest <= longSide) return {width, height};
  auto scaled = [&](std::uint64_t side) {
    const auto v = static_cast<std::uint64_t>(std::llround(
        static_cast<double>(side) * longSide / static_cast<double>(longest)));
    return std::max<std::uint64_t>(1, std::min<std::uint64_t>(v, longSide));
  };
  return {scaled(width), scaled(height)};
}

int PreviewLevel(std::uint64_t width, std::uint64_t height,
                 std::uint32_t longSide) {
  int level = HalvingsToFit(width, height, longSide);
  // HalvingsToFit stops at the first level no larger; the one above it is
  // the last still at least the size, unless that first one is exactly it.
  if (level > 0 && LongSideOf(HalvedLength(width, level),
                              HalvedLength(height, level)) < longSide)
    --level;
  return level;
}

PreviewOutput::PreviewOutput(std::uint64_t width, std::uint64_t height,
                             std::uint32_t longSide, PreviewPixels& result)
    : width_(width),
      height_(height),
      longSide_(longSide),
      level_(PreviewLevel(width, height, longSide)),
      result_(result) {}

PyramidLevelRange PreviewOutput::Levels(std::uint64_t, std::uint64_t) const {
  return {level_, level_};
}

// Only 8-bit RGB or RGBA is accepted. The reducer writes into result_.Pixels in place, so the
// vector must not be reallocated until Finish or Cancel.
Error PreviewOutput::Start(const PyramidShape& shape) {
  const PixelFormat& f = shape.Format;
  if (f.Sample != SampleType::U8 || f.Model != ColorModel::Rgb)
    return Error::Failed("The preview takes 8-bit RGB rows, not " +
                         FormatName(f));
  const PyramidLevelSize size = PreviewSize(width_, height_, longSide_);
  result_.Width = static_cast<std::uint32_t>(size.Width);
  result_.Height = static_cast<std::uint32_t>(size.Height);
  result_.Format = f;
  try {
    result_.Pixels.assign(result_.RowBytes() * result_.Height, 0);
  } catch (const std::bad_alloc&) {
    return Error::Refused("Not enough memory for the preview");
  }
  reducer_ = std::make_unique<AreaReducer>(width_, height_, level_,
                                           result_.Width, result_.Height,
                                           f.Channels(), result_.Pixels.data());
  return {};
}

// Rows must come in order, since y is ignored and the reducer only counts them.
Error PreviewOutput::Row(int level, std::uint64_t, const std::uint8_t* row) {
  if (level == level_) reducer_->Row(row);
  return {};
}

// Fails when Start never built a reducer or the reducer received fewer rows than it needs.
Error PreviewOutput::Finish() {
  if (!reducer_ || !reducer_->Done())
    return Error::Failed("The preview is missing rows");
  reducer_.reset();
  return {};
}

// Leaves the caller's preview empty.
void PreviewOutput::Cancel() {
  reducer_.reset();
  result_ = PreviewPixels{};
}

Error PreviewFromReader(ImageReader& reader, const ImageDescription& image,
                        std::uint32_t longSide, const PreviewControl& control,
                        PreviewPixels& result) {
  // Cleared first, so every early return leaves an empty preview.
  result = PreviewPixels{};
  if (image.Width == 0 || image.Height == 0 || longSide == 0)
    return Error::Refused("No preview: the image has no pixels");
  if (image.RowBytes() > kMaxRowBytes)
    return Error::Refused("No preview: the image's rows are too long");
  // Keeps the image's alpha, so the preview is RGB or RGBA.
  const PixelFormat shown{SampleType::U8, ColorModel::Rgb, image.Format.Alpha};
  const std::optional<RowConverter> toShown =
      RowConverter::Between(image.Format, shown);
  if (!toShown)
    return Error::Refused("No preview: " + FormatName(image.Format) +
                          " pixels cannot be shown yet");

  const auto rowBytes = static_cast<std::uint32_t>(image.RowBytes());
  std::unique_ptr<std::uint8_t[]> ring(
      new (std::nothrow) std::uint8_t[std::size_t{rowBytes} * kReadAheadRows]);
  if (!ring) return Error::Refused("Not enough memory for the preview");

  PreviewOutput output(image.Width, image.Height, longSide, result);
  RowPyramid pyramid(image.Width, image.Height, shown, {&output});
  if (Error e = pyramid.Start()) return e;
  // Declared after ring and pyramid, so on every return its destructor stops and joins the reading
  // thread before those are destroyed.
  RowReadAhead rows(reader, image.Height, rowBytes, ring.get());
  for (std::uint32_t y = 0; y < image.Height; ++y) {
    const std::uint8_t* row = rows.Next();
    if (!row) {
      pyramid.Cancel();
      return Error::Failed("Input file read error");
    }
    // When the pyramid offers no slot, the row is not converted, but it is still committed.
    if (std::uint8_t* slot = pyramid.NextRow())
      toShown->Convert(row, slot, image.Width);
    if (Error e = pyramid.CommitRow()) return e;
    // With a height of 100, the stop flag and progress are checked after rows 32, 64, 96 and 100.
    if ((y + 1) % kRowsPerReport == 0 || y + 1 == image.Height) {
      if (control.Stop && control.Stop->load(std::memory_order_relaxed)) {
        pyramid.Cancel();
        return Error(ErrorKind::Declined, "Cancelled").Quiet();
      }
      if (control.Progress) control.Progress(y + 1, image.Height);
    }
  }
  return pyramid.Finish();
}

Error MakePreview(const TFileInfo& info, std::uint32_t longSide,
                  const PreviewControl& control, PreviewPixels& result) {
  if (!info.ImageIsOk)
    return Error::Refused("No preview: the file is no image");
  // A reader from OpenReduced describes the smaller picture in `reduced`, and that description
  // replaces info; a null reader falls through to the full file.
  if (const FormatUnit* unit = FindFormat(info.ImageType);
      unit && unit->OpenReduced) {
    ImageDescription reduced;
    if (std::unique_ptr<ImageReader> reader =
            unit->OpenReduced(info, longSide, reduced))
      return PreviewFromReader(*reader, reduced, longSide, control, result);
  }
  const FormatUnit* unit = FindFormat(info.ImageType);
  std::unique_ptr<ImageReader> reader = unit ? unit->OpenReader(info) : nullptr;
  if (!reader) return Error::Refused("The file cannot be read");
  // PreviewInBands returns nullopt with `reader` still holding the reader, either untouched or
  // handed back, so the single pass below can use it.
  if (std::optional<Error> e =
          PreviewInBands(*unit, info, reader, longSide, control, result))
    return *e;
  return PreviewFromReader(*reader, info, longSide, control, result);
}

PreviewPixels ReducePreview(const PreviewPixels& preview,
                            std::uint32_t longSide) {
  const PyramidLevelSize size =
      PreviewSize(preview.Width, preview.Height, longSide);
  if (size.Width == preview.Width && size.Height == preview.Height)
    return preview;
  PreviewPixels out;
  out.Width = static_cast<std::uint32_t>(size.Width);
  out.Height = static_cast<std::uint32_t>(size.Height);
  out.Format = preview.Format;
  out.Pixels.assign(out.RowBytes() * out.Height, 0);
  // Level 0: every row of the preview is fed to the reducer at full size.
  AreaReducer reducer(preview.Width, preview.Height, 0, out.Width, out.Height,
                      preview.Format.Channels(), out.Pixels.data());
  for (std::uint32_t y = 0; y < preview.Height; ++y)
    reducer.Row(preview.Pixels.data() + y * preview.RowBytes());
  return out;
}

}  // namespace trelvi
