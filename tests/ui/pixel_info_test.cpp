#include "ui/pixel_info.h"

#include <gtest/gtest.h>

namespace trelvi::rules {
namespace {

TEST(PixelInfo, TheLineNamesTheStoredModelAlphaBitsAndFloats) {
  const struct {
    PixelFormat format;
    StoredModel stored;
    bool storedFloat;
    int bits;
    const char* line;
  } cases[] = {
      {kGrey16, StoredModel::Grey, false, 16, "Grey, 16-bit"},
      {{SampleType::F32, ColorModel::Rgb, true},
       StoredModel::Rgb,
       true,
       32,
       "RGB with alpha, 32-bit floating point"},
      {kRgbF32, StoredModel::Rgb, true, 16, "RGB, 16-bit floating point"},
      {kRgb8, StoredModel::Palette, false, 8, "Palette, 8-bit"},
      {kRgb8, StoredModel::Palette, false, 4, "Palette, 4-bit"},
      {kGrey8, StoredModel::Bilevel, false, 1, "Bilevel, 1-bit"},
      {kCmyk8, StoredModel::Cmyk, false, 8, "CMYK, 8-bit"},
      {kGreyAlpha8, StoredModel::Grey, false, 8, "Grey with alpha, 8-bit"},
  };
  for (const auto& c : cases) {
    TFileInfo info;
    info.SetFormat(c.format);
    info.Stored = c.stored;
    info.StoredFloat = c.storedFloat;
    info.Bits = static_cast<std::uint8_t>(c.bits);
    EXPECT_EQ(PixelsDescription(info), c.line);
  }
}

TEST(PixelInfo, OnlyTiffChoicesHoldFloats) {
  for (const OutputChoiceRow& row : OutputChoices()) {
    const bool tiff = row.Type == FileType::TIF;
    EXPECT_EQ(OutputRefusal(kRgbF32, row.Choice),
              tiff ? "" : "Floating-point images can only be written as TIFF")
        << row.CliName;
    EXPECT_EQ(OutputRefusal(kGreyF32, row.Choice).empty(), tiff);
    for (const PixelFormat& integers : {kRgb16, kGrey8, kCmyk16})
      EXPECT_EQ(OutputRefusal(integers, row.Choice), "") << row.CliName;
  }
}

}  // namespace
}  // namespace trelvi::rules
