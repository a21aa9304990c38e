#pragma once

// The reduced-resolution levels of a pyramidal TIFF: copies of the image
// (level 0, the first directory) at smaller sizes, each a directory of its
// own. They sit either in the main chain of directories, marked as reduced
// images by bit 0 of NewSubfileType (what libvips, GDAL and tiled-TIFF
// writers for image servers make), or in the SubIFDs of the first directory
// (OME-TIFF, QuPath, libvips' --subifd).

#include <cstdint>
#include <vector>

#include "engine/formats/tiff/tiff_access.h"

namespace trelvi {

struct TiffLevel {
  // Where the level's directory starts in the file.
  std::uint64_t Offset = 0;
  std::uint32_t Width = 0, Height = 0;
};

// Whether a directory of width x height can be a reduction of an image of
// width0 x height0: no side larger, one side smaller, and both sides the
// image's divided by one same factor, each rounded either way.
bool IsReductionOf(std::uint32_t width, std::uint32_t height,
                   std::uint32_t width0, std::uint32_t height0);

// The reduced levels of an open TIFF whose first directory is current and
// holds `pixels`: the directories of either layout whose sizes are
// reductions of the first's and whose pixels are delivered in the same
// pixel format, in the order found. The handle is back at its first
// directory afterwards, examined again as ExaminePixels leaves it.
std::vector<TiffLevel> ReducedLevels(TIFF* tiff, const TiffPixels& pixels);

// Makes a level's directory the handle's current one.
bool SelectLevel(TIFF* tiff, const TiffLevel& level);

}  // namespace trelvi
