#include "engine/preview/preview.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "engine/format_table.h"
#include "engine/row_converter.h"
#include "engine/utils.h"

namespace trelvi {

namespace {

// Rows read between two looks at the stop flag and the progress.
constexpr std::uint32_t kRowsPerReport = 32;

std::uint64_t LongSideOf(std::uint64_t w, std::uint64_t h) {
  return std::max(w, h);
}

}  // namespace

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

Error PreviewOutput::Row(int level, std::uint64_t, const std::uint8_t* row) {
  if (level == level_) reducer_->Row(row);
  return {};
}

Error PreviewOutput::Finish() {
  if (!reducer_ || !reducer_->Done())
    return Error::Failed("The preview is missing rows");
  reducer_.reset();
  return {};
}

void PreviewOutput::Cancel() {
  reducer_.reset();
  result_ = PreviewPixels{};
}

Error PreviewFromReader(ImageReader& reader, const ImageDescription& image,
                        std::uint32_t longSide, const PreviewControl& control,
                        PreviewPixels& result) {
  result = PreviewPixels{};
  if (image.Width == 0 || image.Height == 0 || longSide == 0)
    return Error::Refused("No preview: the image has no pixels");
  if (image.RowBytes() > kMaxRowBytes)
    return Error::Refused("No preview: the image's rows are too long");
  const PixelFormat shown{SampleType::U8, ColorModel::Rgb, image.Format.Alpha};
  const std::optional<RowConverter> toShown =
      RowConverter::Between(image.Format, shown);
  if (!toShown)
    return Error::Refused("No preview: " + FormatName(image.Format) +
                          " pixels cannot be shown yet");

  const auto rowBytes = static_cast<std::uint32_t>(image.RowBytes());
  std::unique_ptr<std::uint8_t[]> row(new (std::nothrow)
                                          std::uint8_t[rowBytes]);
  if (!row) return Error::Refused("Not enough memory for the preview");

  PreviewOutput output(image.Width, image.Height, longSide, result);
  RowPyramid pyramid(image.Width, image.Height, shown, {&output});
  if (Error e = pyramid.Start()) return e;
  // Rows that need no conversion are read straight into the pyramid's
  // place for them: one copy of every pixel fewer.
  const bool direct = toShown->IsCopy();
  for (std::uint32_t y = 0; y < image.Height; ++y) {
    std::uint8_t* slot = pyramid.NextRow();
    std::uint8_t* into = direct && slot ? slot : row.get();
    if (reader.ReadRow(y, into, rowBytes) != rowBytes) {
      pyramid.Cancel();
      return Error::Failed("Input file read error");
    }
    if (slot && !direct) toShown->Convert(row.get(), slot, image.Width);
    if (Error e = pyramid.CommitRow()) return e;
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
  AreaReducer reducer(preview.Width, preview.Height, 0, out.Width, out.Height,
                      preview.Format.Channels(), out.Pixels.data());
  for (std::uint32_t y = 0; y < preview.Height; ++y)
    reducer.Row(preview.Pixels.data() + y * preview.RowBytes());
  return out;
}

}  // namespace trelvi
