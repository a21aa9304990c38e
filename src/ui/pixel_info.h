#pragma once

// What the info box and `trelvi info` say of an input's pixels, and which
// output choices cannot hold them; shared by the window and the command
// line.

#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/format_table.h"

namespace trelvi::rules {

// "<model>[ with alpha], <bits>-bit[ floating point]": the model the file
// stores (Grey, RGB, CMYK, Palette or Bilevel) and its bits per sample, as
// "Grey, 16-bit" or "RGB with alpha, 32-bit floating point".
std::string PixelsDescription(const TFileInfo& info);

// Why an output choice cannot hold an image of these pixels (the window's
// tooltip on the disabled choice, the command line's refusal); empty when
// it can.
std::string OutputRefusal(const PixelFormat& input, OutputChoice choice);

// The pixels the output choices of a merge are judged by: those of the
// tile at column 1, row 1 of the selected files (a set that merges shares
// its colour model and sample kind). 8-bit RGB, which every choice holds,
// when that tile is not found or not read; nothing is shown either way.
PixelFormat TileSetFormat(const std::vector<std::string>& files);

}  // namespace trelvi::rules
