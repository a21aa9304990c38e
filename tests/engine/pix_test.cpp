// PIX: the program's own headerless files of any pixel type, which the
// resize keeps its tiles in. Written and read through the engine's output
// and input like any format, but never offered to the person.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/formats/pix/pix_format.h"
#include "engine/image_input.h"
#include "engine/image_output.h"
#include "engine/naming.h"
#include "engine/ui_services.h"
#include "engine/utils.h"
#include "support/fixtures.h"

namespace trelvi {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Rows of every byte value in turn; floats are whatever those bytes make,
// NaNs included, which a file of samples keeps as they are.
std::vector<std::uint8_t> Rows(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    out[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return out;
}

TEST(PixFormat, EveryPixelTypeIsWrittenAndReadBackAsItIs) {
  ASSERT_EQ(pix::AllFormats().size(), 18u);
  for (const PixelFormat& format : pix::AllFormats()) {
    SCOPED_TRACE(FormatName(format));
    TempDir dir;
    OutputTarget target;
    target.BaseName = dir.File("tile");
    target.Image.Width = 5;
    target.Image.Height = 3;
    target.Image.Format = format;
    target.Settings.Type = FileType::PIX;
    ImageOutput out;
    ASSERT_FALSE(out.Create(target, SilentUiServices::Instance()));
    EXPECT_EQ(out.Image().Format, format);
    EXPECT_EQ(FileNamePart(out.FileName()),
              "tile_5X3." + pix::ExtensionOf(format));
    const std::vector<std::uint8_t> rows = Rows(out.RowBytes() * 3);
    for (std::uint32_t y = 0; y < 3; ++y)
      ASSERT_TRUE(out.WriteRow(y, rows.data() + y * out.RowBytes()));
    ASSERT_TRUE(out.Finish(true));
    // Nothing but the samples, least significant byte first (this
    // machine's order).
    EXPECT_EQ(ReadBytes(out.FileName()), rows);

    TFileInfo info;
    info.FileName = out.FileName();
    ASSERT_FALSE(DescribeFile(info));
    EXPECT_TRUE(info.ImageIsOk);
    EXPECT_EQ(info.ImageType, FileType::PIX);
    EXPECT_EQ(info.Format, format);
    EXPECT_EQ(info.Width, 5u);
    EXPECT_EQ(info.Height, 3u);
    ImageInput in;
    ASSERT_FALSE(in.Open(info));
    for (std::uint32_t y : {2u, 0u, 1u}) {
      ASSERT_EQ(in.ReadRow(y), in.RowBytes());
      EXPECT_EQ(
          std::memcmp(in.Row(), rows.data() + y * in.RowBytes(), in.RowBytes()),
          0)
          << y;
    }
  }
}

TEST(PixFormat, TheNameMustDescribeTheFileExactly) {
  const struct {
    const char* name;
    std::size_t bytes;
  } cases[] = {
      {"t_4X2.grey16", 15},  // a byte short
      {"t_4X2.grey16", 17},  // a byte over
      {"t_4X2.grey16", 0},   // empty
      {"t.rgb32f", 96},      // no size
      {"t_0X2.grey8", 0},    // no pixels
      {"t_65536X65537.grey8", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir.File(c.name), std::vector<std::uint8_t>(c.bytes, 7));
    TFileInfo info;
    info.FileName = dir.File(c.name);
    const Error error = DescribeFile(info);
    EXPECT_FALSE(info.ImageIsOk);
    EXPECT_EQ(error.Message, "Invalid width, height or bits");
  }
  // An extension that names no pixel type is no such file at all.
  for (const char* name : {"t_4X2.greya12", "t_4X2.cmyk", "t_4X2.grey"})
    EXPECT_EQ(DetectFormat(name), nullptr) << name;
  // The same names with the right sizes are read.
  TempDir dir;
  WriteBytes(dir.File("t_4X2.grey16"), std::vector<std::uint8_t>(16));
  TFileInfo info;
  info.FileName = dir.File("t_4X2.grey16");
  EXPECT_FALSE(DescribeFile(info));
  EXPECT_EQ(info.Format, kGrey16);
}

TEST(PixFormat, NeverOfferedToThePerson) {
  for (const std::string& ext : pix::Extensions()) {
    EXPECT_FALSE(IsSupportedExtension(ext)) << ext;
    EXPECT_EQ(FormatForExtension(ext), nullptr) << ext;
    const FormatUnit* unit = DetectFormat("x_1X1" + ext);
    ASSERT_NE(unit, nullptr) << ext;
    EXPECT_EQ(unit->Type, FileType::PIX);
    EXPECT_EQ(pix::FormatOfExtension(ext),
              pix::FormatOfExtension(UpperExtension("x" + ext)));
  }
  EXPECT_TRUE(std::none_of(
      Formats().begin(), Formats().end(),
      [](const FormatUnit& unit) { return unit.Type == FileType::PIX; }));
  for (const OutputChoiceRow& row : OutputChoices())
    EXPECT_NE(row.Type, FileType::PIX) << row.CliName;
  ASSERT_NE(FindFormat(FileType::PIX), nullptr);
  EXPECT_TRUE(FindFormat(FileType::PIX)->MimeTypes.empty());
  EXPECT_EQ(pix::ExtensionOf(kGreyAlpha8), "greya8");
  EXPECT_EQ(pix::ExtensionOf(kRgbF32), "rgb32f");
  EXPECT_EQ(pix::ExtensionOf({SampleType::U16, ColorModel::Cmyk, true}),
            "cmyka16");
}

}  // namespace
}  // namespace trelvi
