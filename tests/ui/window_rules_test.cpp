/*
 * These tests cover the window's rules without any widget. The rules cover which extensions open,
 * tile tags in names, and counts and pixel labels. They also cover how a set of tiles is accepted,
 * the input and crop limits, the output type and folder, derived tile counts and sizes, and how a
 * finished start is reported. Every function is called directly with plain values and its result
 * compared.
 */
#include "ui/window_rules.h"

#include <gtest/gtest.h>

#include "engine/format_table.h"
#include "engine/naming.h"
#include "operations/trelvi.h"
#include "support/fixtures.h"

namespace trelvi::rules {
namespace {

// Only upper-case dotted extensions pass: ".tif", ".png" and "TIF" are refused. UpperExtension
// takes the part after the last dot of the final path segment, using either slash, so "/a.b/pano"
// yields "".
TEST(WindowRules, SupportedExtensions) {
  for (const char* ext : {".TIF", ".TIFF", ".KRO", ".RAW", ".RGB", ".JPG",
                          ".JPEG", ".JPE", ".PNG"})
    EXPECT_TRUE(IsSupportedExtension(ext)) << ext;
  for (const char* ext : {".tif", ".GIF", "", "TIF", ".BIG", ".png"})
    EXPECT_FALSE(IsSupportedExtension(ext)) << ext;
  EXPECT_EQ(UpperExtension("D:\\a.b\\pano.Tif"), ".TIF");
  EXPECT_EQ(UpperExtension("/a.b/pano"), "");
  EXPECT_EQ(UpperExtension("image.tiff.bak"), ".BAK");
}

// The tag is "_x" or "_X", a column, "y" or "Y", then a row. When no tag is found, or the tag
// starts too close to the end, col and row keep their values. When the digits do not parse, the
// value is 0.
TEST(WindowRules, ParseTilePosition) {
  const struct {
    const char* name;
    std::int32_t col, row;
  } cases[] = {
      {"a_x1y1.kro", 1, 1},
      {"pano_10000X8000_x3y12.raw", 3, 12},
      {"pano_X13Y2.TIF", 13, 2},
      {"a_X1Y1.tif", 1, 1},     // the shortest tag that fits
      {"pano_xay2.raw", 0, 2},  // not a number
      {"pano_x55.tiff", 0, 0},  // no "Y": the column runs into ".tif"
      {"pano_x5.raw", -1, -1},  // "_x" too close to the end
      {"nothing.raw", -1, -1},  // no tag: unchanged
      {"ab_x1y1.t", -1, -1},    // too close to the end to be a tag
  };
  for (const auto& c : cases) {
    // Starting from -1 shows when the parser left a value untouched.
    std::int32_t col = -1, row = -1;
    ParseTilePosition(c.name, col, row);
    EXPECT_EQ(col, c.col) << c.name;
    EXPECT_EQ(row, c.row) << c.name;
  }
}

TEST(WindowRules, FormatPixelCount) {
  EXPECT_EQ(FormatPixelCount(999), "999.00 Pixels");
  EXPECT_EQ(FormatPixelCount(1000), "1.00 Kilopixels");
  EXPECT_EQ(FormatPixelCount(40000ll * 30000), "1.20 Gigapixels");
  EXPECT_EQ(FormatPixelCount(150000ll * 150000), "22.50 Gigapixels");
  EXPECT_EQ(FormatPixelCount(9'000'000'000'000'000'000ll), "9.00 Exapixels");
}

// Six tags on a 3×2 grid are accepted, with columns and rows taken from the tags. The expected
// count is their product, so five files are refused with "6". Mixed types, untagged names and a
// dropped .gif each give their own message. A single dropped tile is refused without one.
TEST(WindowRules, TileSelection) {
  std::vector<std::string> six;
  for (int row = 1; row <= 2; ++row)
    for (int col = 1; col <= 3; ++col)
      six.push_back("/t/a_x" + std::to_string(col) + "y" + std::to_string(row) +
                    ".kro");
  auto s = CheckTileSelection(six, false);
  EXPECT_TRUE(s.Accepted);
  EXPECT_EQ(s.Columns, 3);
  EXPECT_EQ(s.Rows, 2);
  EXPECT_EQ(s.Message, "6 files selected");

  auto five = six;
  five.pop_back();
  s = CheckTileSelection(five, false);
  EXPECT_FALSE(s.Accepted);
  EXPECT_EQ(s.Message, "The number of selected files must be : 6");

  auto mixed = six;
  mixed[3] = "/t/a_x1y2.raw";
  EXPECT_EQ(CheckTileSelection(mixed, false).Message,
            "You can't select two different type of files");
  EXPECT_EQ(CheckTileSelection({"/t/a.kro", "/t/b.kro"}, false).Message,
            "Can't merge the selected files");
  auto dropped = six;
  dropped[5] = "/t/a_x3y2.gif";
  EXPECT_EQ(CheckTileSelection(dropped, true).Message,
            "Then file type is invalid");
  s = CheckTileSelection({"/t/a_x1y1.kro"}, true);
  EXPECT_FALSE(s.Accepted);
  EXPECT_EQ(s.Message, "") << "a single dropped tile is ignored quietly";
}

// Both limits are checked and the messages add up, the zero message first. 150000 is still
// allowed. ImageIsOk is cleared exactly when a message is returned.
TEST(WindowRules, InputLimits) {
  const struct {
    std::uint32_t w, h;
    std::vector<std::string> messages;
  } cases[] = {
      {150000, 150000, {}},
      {150001,
       10,
       {"Image dimensions exceed the internal limits of this version"}},
      {10,
       150001,
       {"Image dimensions exceed the internal limits of this version"}},
      {0, 10, {"Image dimension can't be = 0"}},
      {0,
       150001,
       {"Image dimension can't be = 0",
        "Image dimensions exceed the internal limits of this version"}},
  };
  for (const auto& c : cases) {
    TFileInfo info;
    info.Width = c.w;
    info.Height = c.h;
    info.ImageIsOk = true;
    EXPECT_EQ(CheckInputLimits(info), c.messages) << c.w << "x" << c.h;
    EXPECT_EQ(info.ImageIsOk, c.messages.empty());
  }
}

// The checks run in the order X, Y, width, height, and only the first failure is returned. Width
// is bounded by 1000 − X: at X = 900 the most is 100. Height is bounded by 800 − Y: at Y = 700 the
// most is 100. The whole image and the last single pixel both pass with "".
TEST(WindowRules, CropChecksInOrder) {
  const struct {
    std::int64_t x, y, w, h;
    const char* message;
  } cases[] = {
      {1000, 0, 1, 1, "X must >= 0 and < 1000"},
      {0, 800, 1, 1, "Y must >= 0 and < 800"},
      {900, 0, 200, 1, "Width must > 0 and <= 100"},
      {0, 700, 1, 101, "Height must > 0 and <= 100"},
      {1000, 800, 5000, 5000, "X must >= 0 and < 1000"},
      {0, 0, 1000, 800, ""},
      {999, 799, 1, 1, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckCrop(c.x, c.y, c.w, c.h, 1000, 800), c.message);
}

// The count is compared with columns × rows = 6. An empty selection neither runs nor complains.
TEST(WindowRules, MergeCount) {
  EXPECT_TRUE(CheckMergeCount(6, 3, 2).Run);
  EXPECT_EQ(CheckMergeCount(5, 3, 2).Message,
            "One or more files are missing.\r\nPlease select 6 files");
  EXPECT_EQ(CheckMergeCount(7, 3, 2).Message,
            "Too many files selected.\r\nPlease select 6 files");
  const auto none = CheckMergeCount(0, 3, 2);
  EXPECT_FALSE(none.Run);
  EXPECT_EQ(none.Message, "");
}

TEST(WindowRules, OutputTypeAndFolder) {
  TTrelvi engine;
  const struct {
    OutputChoice choice;
    FileType type;
    bool lzw;
  } cases[] = {{OutputChoice::Tif, FileType::TIF, false},
               {OutputChoice::TifLzw, FileType::TIF, true},
               {OutputChoice::Raw, FileType::RAW, false},
               {OutputChoice::Kro, FileType::KRO4, false}};
  // LZW is set before each call, so the choices without it show that SetOutputChoice clears it.
  for (const auto& c : cases) {
    engine.Output.Codec = Compression::Lzw;
    SetOutputChoice(engine.Output, c.choice);
    EXPECT_EQ(engine.Output.Type, c.type);
    EXPECT_EQ(engine.Output.Codec == Compression::Lzw, c.lzw);
  }

  // An existing folder, with or without a trailing separator, yields dir.Dir(). A folder that does
  // not exist, or an empty one, falls back to the input's own folder, keeping its separator style.
  test::TempDir dir;
  EXPECT_EQ(GetOutputFolder(dir.Path().string(), "/in/a.tif"), dir.Dir());
  EXPECT_EQ(GetOutputFolder(dir.Dir(), "/in/a.tif"), dir.Dir());
  EXPECT_EQ(GetOutputFolder(dir.File("gone"), "/in/a.tif"), "/in/");
  EXPECT_EQ(GetOutputFolder("", "D:\\pics\\a.tif"), "D:\\pics\\");
}

// TileCount rounds up: 7000 / 3000 = 2.33 gives 3. ClampTileSide keeps the second value within 256
// and the smaller of the first value and 30000. ResizedHeight rounds height × width' / width, with
// halves going to the even neighbour: 500.5 gives 500 and 501.5 gives 502.
TEST(WindowRules, DerivedTileCountsAndResizedHeight) {
  EXPECT_EQ(TileCount(10000, 1000), 10u);
  EXPECT_EQ(TileCount(7000, 1000), 7u);
  EXPECT_EQ(TileCount(10000, 3000), 4u);
  EXPECT_EQ(TileCount(7000, 3000), 3u);
  EXPECT_EQ(ClampTileSide(50000, 40000), 30000u);
  EXPECT_EQ(ClampTileSide(20000, 15000), 15000u);
  EXPECT_EQ(ClampTileSide(1000, 100), 256u);
  EXPECT_EQ(ResizedHeight(40000, 30000, 1000), 750);
  EXPECT_EQ(ResizedHeight(10001, 7777, 3000), 2333);
  EXPECT_EQ(ResizedHeight(4000, 2002, 1000), 500);
  EXPECT_EQ(ResizedHeight(4000, 2006, 1000), 502);
}

// Success needs a start that was not aborted and a non-empty output list whose every file exists.
// One missing tile turns the whole result into "Operation aborted".
TEST(WindowRules, AStartSucceedsOnlyWhenItLeftItsOutput) {
  test::TempDir dir;
  const std::string a = dir.File("a.tif"), b = dir.File("b.tif");
  test::WriteBytes(a, {1, 2, 3});
  test::WriteBytes(b, {4});
  const std::string gone = dir.File("gone.tif");
  const struct {
    bool aborted;
    std::vector<std::string> outputs;
    const char* status;
  } cases[] = {
      {false, {a}, "Operation completed successfully"},
      {false, {a, b}, "Operation completed successfully"},  // split's tiles
      {true, {a}, "Operation aborted"},
      {false, {}, "Operation aborted"},         // nothing was created
      {false, {gone}, "Operation aborted"},     // named, then removed
      {false, {a, gone}, "Operation aborted"},  // a tile is missing
  };
  for (const auto& c : cases)
    EXPECT_EQ(StartOutcome(c.aborted, c.outputs), c.status)
        << c.aborted << " " << c.outputs.size();
}

}  // namespace
}  // namespace trelvi::rules
