#pragma once

// What the info box and `trelvi info` say of an input's pixels, and which
// output choices cannot hold them; shared by the window and the command
// line.

#include <string>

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

}  // namespace trelvi::rules
