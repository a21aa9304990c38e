#pragma once

// A small picture of an image, made in one pass over its rows: the rows,
// turned into 8-bit RGB (RGBA when the image has alpha) by RowConverter as
// every output's rows are, feed a RowPyramid; PreviewOutput takes the one
// level that is at least the asked size and reduces it to that size, each
// pixel the mean of the image pixels it covers. Memory follows the width.
//
// When the file holds a smaller picture of itself (its unit's
// OpenReduced), that picture is read instead of every pixel.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/error.h"
#include "engine/file_info.h"
#include "engine/image_format.h"
#include "engine/preview/area_reduce.h"
#include "engine/pyramid/row_pyramid.h"

namespace trelvi {

// An image small enough to hold: rows of Width x Format bytes, one after
// another.
struct PreviewPixels {
  std::uint32_t Width = 0, Height = 0;
  PixelFormat Format = kRgb8;
  std::vector<std::uint8_t> Pixels;

  std::size_t RowBytes() const {
    return std::size_t{Width} * Format.PixelBytes();
  }
};

// The size a picture of width x height gets when its long side is brought
// to at most longSide: the long side longSide (or its own, when smaller),
// the other in proportion, rounded, at least 1.
PyramidLevelSize PreviewSize(std::uint64_t width, std::uint64_t height,
                             std::uint32_t longSide);

// The level a preview of longSide is reduced from: the deepest whose long
// side is still at least longSide (0 for an image no larger).
int PreviewLevel(std::uint64_t width, std::uint64_t height,
                 std::uint32_t longSide);

// The pyramid's output that keeps the preview. Its rows are 8 bits a
// sample, 3 or 4 to a pixel.
class PreviewOutput final : public PyramidOutput {
 public:
  PreviewOutput(std::uint64_t width, std::uint64_t height,
                std::uint32_t longSide, PreviewPixels& result);

  PyramidLevelRange Levels(std::uint64_t width,
                           std::uint64_t height) const override;
  Error Start(const PyramidShape& shape) override;
  Error Row(int level, std::uint64_t y, const std::uint8_t* row) override;
  Error Finish() override;
  void Cancel() override;

 private:
  std::uint64_t width_, height_;
  std::uint32_t longSide_;
  int level_;
  PreviewPixels& result_;
  std::unique_ptr<AreaReducer> reducer_;
};

// What a preview's caller may say while it runs: Stop, when set, ends it
// with "Cancelled"; Progress hears the rows read so far out of all.
struct PreviewControl {
  const std::atomic<bool>* Stop = nullptr;
  std::function<void(std::uint64_t done, std::uint64_t total)> Progress;
};

// Reads every row of `image` from `reader` once into a preview whose long
// side is longSide (or the image's own, when smaller).
Error PreviewFromReader(ImageReader& reader, const ImageDescription& image,
                        std::uint32_t longSide, const PreviewControl& control,
                        PreviewPixels& result);

// The preview of a described file: the smaller picture it holds when its
// unit offers one at least longSide on its long side, else every row.
// The error's message is what the person reads in place of the picture.
Error MakePreview(const TFileInfo& info, std::uint32_t longSide,
                  const PreviewControl& control, PreviewPixels& result);

// A preview brought down to at most longSide on its long side (a copy when
// it is no larger), each pixel the mean of those it covers.
PreviewPixels ReducePreview(const PreviewPixels& preview,
                            std::uint32_t longSide);

}  // namespace trelvi
