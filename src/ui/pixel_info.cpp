#include "ui/pixel_info.h"

#include <algorithm>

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
  text += ", " + std::to_string(info.Bits) + "-bit";
  if (info.StoredFloat) text += " floating point";
  return text;
}

std::string OutputRefusal(const PixelFormat& input, OutputChoice choice) {
  if (input.Sample != SampleType::F32) return {};
  const FormatUnit* unit = FindFormat(OutputChoiceOf(choice).Type);
  const bool takesFloats =
      unit && std::any_of(unit->Writes.begin(), unit->Writes.end(),
                          [](const PixelFormat& f) {
                            return f.Sample == SampleType::F32;
                          });
  return takesFloats ? std::string()
                     : "Floating-point images can only be written as TIFF";
}

}  // namespace trelvi::rules
