/*
 * Checks three rules: the pixel line built from a file's stored model, bits and float flag; which
 * output choices refuse floating-point formats; and how a merge's pixel format is taken from its
 * tile at column 1, row 1. Tile files are real TIFFs written to a temporary directory. Broken,
 * absent or misplaced tiles fall back to kRgb8.
 */
#include "ui/pixel_info.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace trelvi::rules {
namespace {

// The line follows the stored fields. An RGB float format stored as 16-bit float reads "16-bit
// floating point", and kRgb8 stored as a palette reads "Palette".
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
    // Grey floats are refused by the same choices, whatever the message.
    EXPECT_EQ(OutputRefusal(kGreyF32, row.Choice).empty(), tiff);
    // Integer formats of any depth or model are never refused.
    for (const PixelFormat& integers : {kRgb16, kGrey8, kCmyk16})
      EXPECT_EQ(OutputRefusal(integers, row.Choice), "") << row.CliName;
  }
}

TEST(PixelInfo, AMergeIsJudgedByItsFirstTile) {
  test::TempDir dir;
  auto tiff = [&](const std::string& name, int bits, int channels) {
    test::TiffSpec spec;
    spec.Width = 4;
    spec.Height = 3;
    spec.Bits = bits;
    spec.Channels = channels;
    if (bits == 32) spec.SampleFormat = 3;  // IEEE floating point
    test::WriteTiff(dir.File(name), spec);
    return dir.File(name);
  };
  // The x and y numbers in a name give the column and row. floats2 and rgb sit in column 2, so
  // they never decide.
  const std::string floats = tiff("f_x1y1.tif", 32, 1);
  const std::string floats2 = tiff("f_x2y1.tif", 32, 1);
  const std::string grey = tiff("g_x1y1.tif", 16, 1);
  const std::string rgb = tiff("g_x2y1.tif", 8, 3);
  // Three bytes cannot be read as a TIFF. gone_x1y1.tif is never written.
  test::WriteBytes(dir.File("bad_x1y1.tif"), {1, 2, 3});
  const struct {
    std::vector<std::string> files;
    PixelFormat format;
  } cases[] = {
      // In any order: the tile of column 1, row 1 decides.
      {{floats2, floats}, kGreyF32},
      {{rgb, grey}, kGrey16},
      // Without a readable first tile, every choice stays open.
      {{floats2}, kRgb8},
      {{dir.File("bad_x1y1.tif"), floats2}, kRgb8},
      {{dir.File("gone_x1y1.tif")}, kRgb8},
      {{}, kRgb8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TileSetFormat(c.files), c.format)
        << testing::PrintToString(c.files);
  }
  // The format found for a merge feeds the same refusal as an opened file.
  EXPECT_EQ(OutputRefusal(TileSetFormat({floats, floats2}), OutputChoice::Raw),
            "Floating-point images can only be written as TIFF");
}

}  // namespace
}  // namespace trelvi::rules
