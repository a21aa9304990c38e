#pragma once

// The operations on whole images. Each takes its input, where and how its
// outputs are written, and the run it belongs to, and returns the files it
// wrote or what went wrong; none of them shows an error.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/format_table.h"
#include "operations/run_context.h"

namespace trelvi {

// The part of an image a crop keeps; inside the image.
struct CropRect {
  std::uint32_t X = 0, Y = 0, Width = 0, Height = 0;
};

// Writes the rectangle of a described input into outDir, named after the
// input. Reads only the rectangle's rows, from its top row on.
RunResult CropImage(const TFileInfo& input, const CropRect& rect,
                    const std::string& outDir, const OutputSettings& output,
                    const RunContext& context, const std::string& desc);

// Cuts a described input into tiles of tileW × tileH (narrower or lower in
// the last column and row), named "<base>_<w>X<h>_x<col>y<row>". The tiles
// of finished rows of tiles stay when a later row fails; they are the
// files of the result either way.
RunResult SplitImage(const TFileInfo& input, std::uint32_t tileW,
                     std::uint32_t tileH, const std::string& outDir,
                     const OutputSettings& output, const RunContext& context,
                     const std::string& desc);

// Joins cols × rows tiles, found among files by the positions their names
// carry, into one image named after the first file; it keeps the metadata
// of the first tile.
RunResult MergeTiles(std::uint32_t cols, std::uint32_t rows,
                     const std::vector<std::string>& files,
                     const std::string& outDir, const OutputSettings& output,
                     const RunContext& context, const std::string& desc);

// An image made of an input's pixels picked by row and column: its pixel
// (x, y) is the input's (Cols[x], Rows[y]). Rows never go back up.
struct PickedPixels {
  std::vector<std::uint32_t> Cols, Rows;
  // The pixels are first made these, as a temporary image of this format
  // would hold them, then the output's.
  PixelFormat Through;
  // The metadata the output keeps.
  std::shared_ptr<const ImageMetadata> Metadata;
};

// Writes the picked image into outDir, named after the input, as a crop
// writes its rectangle. Reads only the rows it picks, each once, and the
// last row, so that an input cut short is still found out.
RunResult PickPixels(const TFileInfo& input, const PickedPixels& picked,
                     const std::string& outDir, const OutputSettings& output,
                     const RunContext& context, const std::string& desc);

}  // namespace trelvi
