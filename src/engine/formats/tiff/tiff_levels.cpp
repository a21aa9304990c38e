#include "engine/formats/tiff/tiff_levels.h"

#include <tiffio.h>

#include <algorithm>

namespace trelvi {

namespace {

// Directories of the main chain looked at: a pyramid of any size has a few
// dozen levels, and a file of thousands of pages would make every
// description read all of their directories.
constexpr int kMaxDirectories = 256;

// The current directory's size, when it is a level of the image.
bool LevelHere(TIFF* tiff, const TiffPixels& pixels, std::uint32_t width0,
               std::uint32_t height0, TiffLevel& level) {
  std::uint32_t width = 0, height = 0;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 ||
      !IsReductionOf(width, height, width0, height0))
    return false;
  // A level stored otherwise than the image (another colour model, another
  // depth) would be shown in other colours than the image's.
  TiffPixels here;
  if (!ExaminePixels(tiff, here).empty() || here.Format != pixels.Format ||
      here.Stored != pixels.Stored)
    return false;
  level.Offset = TIFFCurrentDirOffset(tiff);
  level.Width = width;
  level.Height = height;
  return true;
}

}  // namespace

bool IsReductionOf(std::uint32_t width, std::uint32_t height,
                   std::uint32_t width0, std::uint32_t height0) {
  if (width == 0 || height == 0 || width > width0 || height > height0 ||
      (width == width0 && height == height0))
    return false;
  // width = width0 / f + a and height = height0 / f + b with |a|, |b| < 1,
  // whatever the rounding; so width x height0 and height x width0 differ
  // by a x height0 - b x width0, less than width0 + height0. A label or a
  // thumbnail of another shape differs by far more.
  const std::uint64_t across = std::uint64_t{width} * height0;
  const std::uint64_t down = std::uint64_t{height} * width0;
  const std::uint64_t gap = across > down ? across - down : down - across;
  return gap < std::uint64_t{width0} + height0;
}

std::vector<TiffLevel> ReducedLevels(TIFF* tiff, const TiffPixels& pixels) {
  std::vector<TiffLevel> levels;
  std::uint32_t width0 = 0, height0 = 0;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width0) != 1 ||
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height0) != 1)
    return levels;

  // The SubIFDs' offsets belong to the first directory: copied before
  // another directory is read.
  std::vector<std::uint64_t> subIfds;
  std::uint16_t count = 0;
  std::uint64_t* offsets = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_SUBIFD, &count, &offsets) == 1 && offsets)
    subIfds.assign(offsets, offsets + count);

  for (int d = 1; d < kMaxDirectories && TIFFReadDirectory(tiff) == 1; ++d) {
    std::uint32_t type = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &type);
    TiffLevel level;
    if ((type & FILETYPE_REDUCEDIMAGE) != 0 &&
        LevelHere(tiff, pixels, width0, height0, level))
      levels.push_back(level);
  }
  for (const std::uint64_t offset : subIfds) {
    TiffLevel level;
    if (offset != 0 && TIFFSetSubDirectory(tiff, offset) == 1 &&
        LevelHere(tiff, pixels, width0, height0, level))
      levels.push_back(level);
  }
  // Examined again: a JPEG-compressed YCbCr image is delivered as RGB only
  // once the directory is told so, and reading it anew forgot that.
  TiffPixels again;
  if (TIFFSetDirectory(tiff, 0) == 1) ExaminePixels(tiff, again);
  return levels;
}

bool SelectLevel(TIFF* tiff, const TiffLevel& level) {
  return TIFFSetSubDirectory(tiff, level.Offset) == 1 &&
         TIFFCurrentDirOffset(tiff) == level.Offset;
}

}  // namespace trelvi
