// Every writable format of the table through every operation that writes
// files: a convert, a crop, a split, a merge of those tiles and a resize.
// Whatever format a row adds, its outputs must read back, through its own
// reader, as the pixels the operation was given in the pixel format its
// writer took: exactly for a lossless format, within kLossyMinPsnr for a
// lossy one (its row says Lossy). The cases come from Formats() and
// OutputChoices(), so a format is covered the day it gets its row.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "engine/image_input.h"
#include "engine/row_converter.h"
#include "operations/operations.h"
#include "resize/resize_pipeline.h"
#include "support/fixtures.h"
#include "support/oracles.h"
#include "support/scripted_ui.h"

namespace trelvi {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A lossy output (JPEG at its default quality) of the test's pictures,
// whose sharp steps JPEG renders least well, stays this close to the
// pixels it was given, even written twice over (the merge of lossy tiles:
// 28.3 dB); rows misplaced or channels swapped fall far below it.
constexpr double kLossyMinPsnr = 26;

// An output choice of a writable format, with the name the test shows.
struct Case {
  const FormatUnit* Unit;
  OutputChoiceRow Choice;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const FormatUnit& unit : Formats()) {
    if (unit.Writes.empty()) continue;
    bool chosen = false;
    for (const OutputChoiceRow& row : OutputChoices())
      if (row.Type == unit.Type) {
        cases.push_back({&unit, row});
        chosen = true;
      }
    // A writable format the person cannot choose is a row missing too.
    EXPECT_TRUE(chosen) << unit.Description << " has no output choice";
  }
  return cases;
}

// A described input with known pixels: RGB from a RAW file, RGBA (the
// alpha a writer may drop) from a KRO file.
TFileInfo MakeInput(const TempDir& dir, std::uint32_t w, std::uint32_t h,
                    int bits, bool alpha) {
  TFileInfo info;
  if (alpha) {
    info.FileName = dir.File("in.kro");
    test::WriteBytes(
        info.FileName,
        test::MakeKro(w, h, bits, test::MakePixels(w, h, 4, bits)));
  } else {
    info.FileName =
        dir.File("in_" + std::to_string(w) + "X" + std::to_string(h) + ".raw");
    test::WriteBytes(info.FileName, test::MakePixels(w, h, 3, bits));
  }
  EXPECT_FALSE(DescribeFile(info));
  EXPECT_TRUE(info.ImageIsOk);
  return info;
}

// Every row of a file, converted to `format`.
std::vector<std::uint8_t> ReadAll(const std::string& file,
                                  const PixelFormat& format,
                                  TFileInfo* described = nullptr) {
  TFileInfo info;
  info.FileName = file;
  const Error error = DescribeFile(info);
  EXPECT_FALSE(error) << file << ": " << error.Message;
  if (!info.ImageIsOk) return {};
  if (described) *described = info;
  ImageInput in;
  EXPECT_FALSE(in.Open(info)) << file;
  const auto convert = RowConverter::Between(info.Format, format);
  EXPECT_TRUE(convert) << file;
  if (!convert) return {};
  std::vector<std::uint8_t> out(info.Height * std::uint64_t{info.Width} *
                                format.PixelBytes());
  for (std::uint32_t y = 0; y < info.Height; ++y) {
    EXPECT_EQ(in.ReadRow(y), in.RowBytes()) << file << " row " << y;
    convert->Convert(
        in.Row(),
        out.data() + std::uint64_t{y} * info.Width * format.PixelBytes(),
        info.Width);
  }
  return out;
}

// The rectangle of an image's pixels.
std::vector<std::uint8_t> Rect(const std::vector<std::uint8_t>& pixels,
                               std::uint32_t width, unsigned pixelBytes,
                               std::uint32_t x, std::uint32_t y,
                               std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t r = y; r < y + h; ++r) {
    const auto from =
        pixels.begin() + (std::uint64_t{r} * width + x) * pixelBytes;
    out.insert(out.end(), from, from + std::uint64_t{w} * pixelBytes);
  }
  return out;
}

// The settings of a choice as the test writes it. A pyramid's tiles are
// lossless here, so that every pixel is checked where it lies: JPEG's
// 4:2:0 colour cannot follow the test picture's steps of one pixel, and
// ptif_writer_test checks its JPEG tiles on a picture it can.
OutputSettings TestSettings(const Case& c) {
  OutputSettings settings = SettingsFor(c.Choice.Choice);
  if (c.Choice.Pyramid) settings.TileCodec = Compression::Deflate;
  return settings;
}

// The pixels an output reads back, against those it was given.
void ExpectPixels(const FormatUnit& unit, const std::vector<std::uint8_t>& got,
                  const std::vector<std::uint8_t>& expected) {
  if (!unit.Lossy) {
    EXPECT_EQ(got, expected);
    return;
  }
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_GE(test::Psnr(got, expected), kLossyMinPsnr);
}

class FormatRoundTrip : public testing::Test {
 protected:
  test::ScriptedUi ui_;
  bool stop_ = false;
  RunHooks hooks_;
  RunContext context_{ui_, stop_, hooks_};
};

TEST_F(FormatRoundTrip, EveryWritableFormatThroughEveryOperation) {
  constexpr std::uint32_t w = 37, h = 23;
  for (const Case& c : Cases())
    for (const int bits : {8, 16})
      for (const bool alpha : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << c.Choice.CliName << ", " << bits << " bits"
                     << (alpha ? " with alpha" : ""));
        TempDir dir;
        const TFileInfo input = MakeInput(dir, w, h, bits, alpha);
        const OutputSettings settings = TestSettings(c);
        // What every output holds: the input in the writer's pixel format.
        const PixelFormat written =
            *OutputFormatFor(c.Unit->Type, input.Format);
        const std::vector<std::uint8_t> whole =
            ReadAll(input.FileName, written);
        const unsigned bpp = written.PixelBytes();

        // Convert and crop.
        for (const CropRect r :
             {CropRect{0, 0, w, h}, CropRect{5, 7, 19, 11}}) {
          fs::create_directory(dir.File("crop"));
          const RunResult result =
              CropImage(input, r, dir.Dir() + "crop/", settings, context_, "");
          ASSERT_FALSE(result.Failure) << result.Failure.Message;
          ASSERT_EQ(result.Files.size(), 1u);
          TFileInfo got;
          ExpectPixels(*c.Unit, ReadAll(result.Files[0], written, &got),
                       Rect(whole, w, bpp, r.X, r.Y, r.Width, r.Height));
          EXPECT_EQ(got.ImageType, c.Unit->Type);
          EXPECT_EQ(got.Format, written);
          fs::remove_all(dir.File("crop"));
        }

        // Split into 3 × 3 tiles, then merge them again.
        fs::create_directory(dir.File("tiles"));
        const RunResult tiles = SplitImage(input, 16, 10, dir.Dir() + "tiles/",
                                           settings, context_, "");
        ASSERT_FALSE(tiles.Failure) << tiles.Failure.Message;
        ASSERT_EQ(tiles.Files.size(), 9u);
        ExpectPixels(*c.Unit, ReadAll(tiles.Files[4], written),
                     Rect(whole, w, bpp, 16, 10, 16, 10));
        ExpectPixels(*c.Unit, ReadAll(tiles.Files[8], written),
                     Rect(whole, w, bpp, 32, 20, 5, 3));
        fs::create_directory(dir.File("merged"));
        const RunResult merged = MergeTiles(
            3, 3, tiles.Files, dir.Dir() + "merged/", settings, context_, "");
        ASSERT_FALSE(merged.Failure) << merged.Failure.Message;
        ASSERT_EQ(merged.Files.size(), 1u);
        ExpectPixels(*c.Unit, ReadAll(merged.Files[0], written), whole);
        EXPECT_TRUE(ui_.Messages.empty()) << ui_.LastText();
      }
}

// The resize, on an image just large enough to be resized once as a
// whole: its output is the format's, of the planned size, and reads back.
TEST_F(FormatRoundTrip, EveryWritableFormatIsAResizeOutput) {
  constexpr std::uint32_t w = 10003, h = 210;
  TempDir in;
  const TFileInfo input = MakeInput(in, w, h, 8, false);
  const TResizePlan plan = PlanResize(w, h, 5000, 105, false);
  ASSERT_TRUE(plan.LastResize);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Choice.CliName);
    TempDir out;
    TTrelvi engine(ui_);
    TResizePipeline pipeline(engine);
    pipeline.PollInterval = std::chrono::milliseconds(1);
    TResizeParams params;
    params.NewW = 5000;
    params.NewH = 105;
    params.OutputFolder = out.Dir();
    params.Output = c.Choice.Choice;
    const RunResult result =
        pipeline.Resize(input, params, TestSettings(c), context_);
    ASSERT_FALSE(result.Failure) << result.Failure.Message;
    ASSERT_EQ(result.Files.size(), 1u);
    TFileInfo got;
    const PixelFormat written = *OutputFormatFor(c.Unit->Type, input.Format);
    EXPECT_EQ(ReadAll(result.Files[0], written, &got).size(),
              std::uint64_t{plan.OutW} * plan.OutH * written.PixelBytes());
    EXPECT_EQ(got.Width, plan.OutW);
    EXPECT_EQ(got.Height, plan.OutH);
    EXPECT_EQ(got.ImageType, c.Unit->Type);
  }
  EXPECT_TRUE(ui_.Messages.empty()) << ui_.LastText();
}

}  // namespace
}  // namespace trelvi
