/*
 * Describes an input's pixels and judges output choices. It gives the stored model and bits as
 * text, the format table's refusal message for a choice, and the pixel format of a tile set, read
 * from one tile.
 */
#include "ui/pixel_info.h"

#include "engine/image_input.h"
#include "engine/image_output.h"
#include "engine/naming.h"

namespace trelvi::rules {

std::string PixelsDescription(const TFileInfo& info) {
  std::string text;
  switch (info.Stored) {
    case StoredModel::Grey:
      text = "Grey";
      break;
    case StoredModel::Rgb:
      text = "RGB";
      break;
    case StoredModel::Cmyk:
      text = "CMYK";
      break;
    case StoredModel::Palette:
      text = "Palette";
      break;
    case StoredModel::Bilevel:
      text = "Bilevel";
      break;
  }
  if (info.Format.Alpha) text += " with alpha";
  // For 16-bit RGB with alpha this gives "RGB with alpha, 16-bit".
  text += ", " + std::to_string(info.Bits) + "-bit";
  if (info.StoredFloat) text += " floating point";
  return text;
}

std::string OutputRefusal(const PixelFormat& input, OutputChoice choice) {
  return CannotHold(input, OutputChoiceOf(choice).Type).Message;
}

PixelFormat TileSetFormat(const std::vector<std::string>& files) {
  if (files.empty()) return kRgb8;
  std::string base, ext;
  SplitFileName(files.front(), base, ext);
  TFileInfo first;
  // Finds the tile at column 1, row 1 among the files, using the first file's extension; an empty
  // result falls back to 8-bit RGB.
  first.FileName = FindTileFile(files, ext, 1, 1);
  if (first.FileName.empty()) return kRgb8;
  // The return value is discarded; ImageIsOk decides whether the described format is used.
  static_cast<void>(DescribeFile(first));
  return first.ImageIsOk ? first.Format : kRgb8;
}

}  // namespace trelvi::rules
