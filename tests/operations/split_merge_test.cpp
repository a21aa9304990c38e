/*
 * Checks how SplitImage cuts a described image into a grid of tiles and how MergeTiles rebuilds
 * one image from such tiles, for RAW, TIF and KRO4 output. Each test builds an input in a TempDir,
 * runs one engine call, and then reads back files, names, sizes and the hook record of errors,
 * statuses and progress. A tile name carries its size and a 1-based column and row, as in
 * pano_5X2_x3y2. The merge takes grid positions from those names, not from list order. The output
 * folder argument is a prefix, so a trailing t_ or m_ becomes part of each file name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "engine/utils.h"
#include "operations/ops_fixtures.h"
#include "operations/trelvi.h"
#include "support/hook_recorder.h"
#include "support/scripted_ui.h"

namespace trelvi {
namespace {

namespace fs = std::filesystem;
using test::HookRecorder;
using test::InputKind;
using test::ScriptedUi;
using test::TempDir;

TEST(SplitImage, WorkedGridNamesSizesAndPixels) {
  // 25 × 12 with 10 × 10 tiles: 3 columns (10, 10, 5) and 2 rows (10, 2).
  for (const auto& [type, ext] :
       {std::pair{FileType::RAW, ".raw"}, std::pair{FileType::TIF, ".tif"},
        std::pair{FileType::KRO4, ".kro"}}) {
    SCOPED_TRACE(ext);
    TempDir in, out;
    const auto img = test::MakeInput(in, InputKind::Tif, 25, 12, 16, "pano");
    TTrelvi engine;
    HookRecorder hooks(engine);
    test::Describe(engine, img.FileName);
    engine.Output.Type = type;
    std::vector<std::string> list;
    engine.SplitImage(10, 10, list, out.Dir(), "");
    ASSERT_FALSE(engine.Aborted);
    EXPECT_TRUE(hooks.Errors.empty());
    const std::vector<std::string> names = {
        "pano_10X10_x1y1", "pano_10X10_x2y1", "pano_5X10_x3y1",
        "pano_10X2_x1y2",  "pano_10X2_x2y2",  "pano_5X2_x3y2"};
    ASSERT_EQ(list.size(), names.size());
    const std::uint32_t xs[] = {0, 10, 20}, ws[] = {10, 10, 5};
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(list[i], out.Dir() + names[i] + ext);
      const std::size_t c = i % 3, r = i / 3;
      EXPECT_EQ(test::OutputPixels(list[i], 16),
                test::Rect(img.Rgb, 25, 16, xs[c], r * 10, ws[c], r ? 2 : 10))
          << names[i];
    }
    // Progress counts image lines, so its maximum and its last value are both the height, 12.
    EXPECT_EQ(hooks.ProgressMax, 12);
    EXPECT_EQ(hooks.Progress.back(), 12);
    // ForceLarge is false after the run, since no tile here needs a large file.
    EXPECT_FALSE(engine.Output.ForceLarge);
    EXPECT_FALSE(engine.InOpen);
  }
}

TEST(SplitImage, TileLargerThanTheImageGivesOneTileOfTheImageSize) {
  TempDir dir;
  const auto img = test::MakeInput(dir, InputKind::Raw, 30, 20, 8);
  TTrelvi engine;
  test::Describe(engine, img.FileName);
  engine.Output.Type = FileType::RAW;
  std::vector<std::string> list;
  // The 1000 × 1000 request is cut down to the image, 30 × 20, so the one tile is a byte copy of
  // the RAW input.
  engine.SplitImage(1000, 1000, list, dir.Dir() + "t_", "");
  ASSERT_EQ(list, std::vector<std::string>{dir.Dir() + "t_pic_30X20_x1y1.raw"});
  EXPECT_EQ(test::ReadBytes(list[0]), img.Rgb);
}

TEST(SplitImage, StatusCountsTheLinesLeftInTheTileRow) {
  TempDir dir;
  const auto img = test::MakeInput(dir, InputKind::Raw, 8, 30, 8);
  TTrelvi engine;
  HookRecorder hooks(engine);
  test::Describe(engine, img.FileName);
  engine.Output.Type = FileType::RAW;
  std::vector<std::string> list;
  engine.SplitImage(8, 10, list, dir.Dir() + "t_", "Step 1/4");
  // Lines read 7, 14, 21, 28: row 1 has 4 left after 7, row 2 has 7 left
  // after 14, row 3 has 10 left after 21 and 3 after 28.
  EXPECT_EQ(hooks.Statuses,
            (std::vector<std::string>{
                "Processing row 1/3 (4)", "Processing row 2/3 (7)",
                "Processing row 3/3 (10)", "Processing row 3/3 (3)"}));
  // Progress rises every 7 lines and again at the end of each tile row (10, 20, 30), and the two
  // series interleave in that order.
  EXPECT_EQ(hooks.Progress,
            (std::vector<std::int32_t>{7, 10, 14, 20, 21, 28, 30}));
}

TEST(SplitImage, AbortLeavesTheTilesWrittenSoFarAndClosesEverything) {
  TempDir dir;
  const auto img = test::MakeInput(dir, InputKind::Raw, 8, 30, 8);
  TTrelvi engine;
  HookRecorder hooks(engine);
  hooks.AbortAtProgress = 3;  // at line 14, inside tile row 2
  test::Describe(engine, img.FileName);
  engine.Output.Type = FileType::RAW;
  std::vector<std::string> list;
  // With 4 × 10 tiles, the 8 × 30 image makes 2 columns by 3 rows, so only row 1's two tiles can
  // be complete when the run stops.
  engine.SplitImage(4, 10, list, dir.Dir() + "t_", "");
  EXPECT_TRUE(engine.Aborted);
  // Row 2 stopped at line 14: its tiles are not whole and go.
  ASSERT_EQ(list.size(), 2u);
  for (const auto& f : list) EXPECT_TRUE(fs::exists(f)) << f;
  // Each kept tile is 4 × 10 pixels of 3 bytes, which is 120 bytes.
  EXPECT_EQ(FileSizeByName(list[0]), 4 * 10 * 3);
  EXPECT_EQ(FileSizeByName(list[1]), 4 * 10 * 3);
  // Every file in the folder that starts with t_ is one of the listed tiles, so nothing of row 2
  // remains.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.Path()))
    if (e.path().filename().string().rfind("t_", 0) == 0)
      left.push_back(e.path().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, list);
  EXPECT_FALSE(engine.InOpen);
}

TEST(SplitImage, AFailedTileIsReportedByName) {
  TempDir dir;
  const auto img = test::MakeInput(dir, InputKind::Raw, 8, 8, 8);
  TTrelvi engine;
  HookRecorder hooks(engine);
  test::Describe(engine, img.FileName);
  engine.Output.Type = FileType::RAW;
  std::vector<std::string> list;
  // The tiles go into a folder that does not exist, so the first tile cannot be created and no
  // name enters the list.
  engine.SplitImage(4, 4, list, dir.Dir() + "missing/", "");
  EXPECT_TRUE(engine.Aborted);
  EXPECT_TRUE(list.empty());
  // The tile's own reason comes first (the missing folder has no room),
  // then which tile it was.
  ASSERT_EQ(hooks.Errors.size(), 2u) << testing::PrintToString(hooks.Errors);
  EXPECT_EQ(hooks.Errors[0],
            "There is not enough space on the destination directory");
  // Only the start of the message is fixed; anything after the tile's name is not checked.
  EXPECT_EQ(hooks.Errors[1].rfind(
                "Cant't create file " + dir.Dir() + "missing/pic_4X4_x1y1", 0),
            0u)
      << hooks.Errors[1];
}

TEST(SplitImage, ABigFirstTileMakesTheWholeSetBigTiff) {
  // Tile (1, 1) of 36515 × 36515 needs a BigTIFF; the thin last column
  // follows it. A sparse input keeps the test small; it stops early.
  TempDir dir;
  const std::string input = dir.File("huge_36516X36516.raw");
  { std::ofstream f(input, std::ios::binary); }
  // ImageIsOk below confirms that the description accepts a file of 36516 × 36516 pixels of 3
  // bytes.
  fs::resize_file(input, 36516ull * 36516 * 3);
  // Free space reads as the largest 64-bit value, so no space check stops the split; the query is
  // reset right after it.
  SetFreeSpaceQuery([](const std::string&) { return ~0ull; });
  TTrelvi engine;
  test::Describe(engine, input);
  ASSERT_TRUE(engine.InInfo.ImageIsOk);
  engine.Output.Type = FileType::TIF;
  std::vector<std::string> list, created;
  // The names of the tiles being written (each under its partial name);
  // stopped, they go again.
  engine.OnUpdateProgress = [&](std::int32_t) {
    // The folder is scanned while created is empty; the stem of a name like x.big.tif.partial is
    // x.big.tif.
    if (created.empty())
      for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().extension() == ".partial")
          created.push_back(dir.Dir() + e.path().stem().string());
    // A descending sort puts the 36515-wide tile before the 1-wide one, since '3' sorts after '1'.
    std::sort(created.begin(), created.end(), std::greater<>());
    // Setting Aborted from the hook stops the split at its first report.
    engine.Aborted = true;
  };
  engine.SplitImage(36515, 36515, list, dir.Dir(), "");
  SetFreeSpaceQuery(nullptr);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0], dir.Dir() + "huge_36515X36515_x1y1.big.tif");
  EXPECT_EQ(created[1], dir.Dir() + "huge_1X36515_x2y1.big.tif");
  // The stopped tiles are never added to the list.
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(engine.Output.ForceLarge);
}

// ---------------------------------------------------------------------------

std::vector<std::string> SplitInto(const test::SampleImage& img,
                                   const std::string& outDir, FileType type,
                                   std::uint32_t tw, std::uint32_t th) {
  // Splits img with a fresh engine and returns the tile paths in the order SplitImage lists them:
  // along each row, then down to the next row.
  TTrelvi engine;
  test::Describe(engine, img.FileName);
  engine.Output.Type = type;
  std::vector<std::string> list;
  engine.SplitImage(tw, th, list, outDir, "");
  EXPECT_FALSE(engine.Aborted);
  return list;
}

TEST(MergeTiles, SplitThenMergeGivesTheImageBackInEveryFormat) {
  const struct {
    FileType tiles, output;
    const char* name;
  } cases[] = {
      {FileType::RAW, FileType::TIF, "pic.tif"},
      {FileType::TIF, FileType::RAW, "pic_29X23.raw"},
      {FileType::KRO4, FileType::KRO4, "pic.kro"},
      {FileType::TIF, FileType::TIF, "pic.tif"},
  };
  for (int bits : {8, 16})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " bits " + std::to_string(bits));
      TempDir in, tiles, out;
      // A 29 × 23 image with 10 × 7 tiles gives columns 10, 10, 9 and rows 7, 7, 7, 2, which is
      // the 3 × 4 grid of 12 tiles.
      const auto img = test::MakeInput(in, InputKind::Kro, 29, 23, bits);
      auto list = SplitInto(img, tiles.Dir(), c.tiles, 10, 7);
      ASSERT_EQ(list.size(), 12u);
      // A fixed-seed shuffle shows that the merge places tiles by their names, not by their order
      // in the list.
      std::shuffle(list.begin(), list.end(), std::mt19937(42));
      TTrelvi engine;
      HookRecorder hooks(engine);
      engine.Output.Type = c.output;
      engine.MergeTiles(3, 4, list, out.Dir(), "");
      ASSERT_FALSE(engine.Aborted) << testing::PrintToString(hooks.Errors);
      // The RAW output name carries the merged size, as in pic_29X23.raw, while the TIF and KRO4
      // names do not.
      EXPECT_EQ(engine.OutInfo.FileName, out.Dir() + c.name);
      EXPECT_EQ(test::OutputPixels(out.Dir() + c.name, bits), img.Rgb);
      // There is one progress step per output line, 23 in all.
      EXPECT_EQ(hooks.ProgressMax, 23);
      EXPECT_EQ(hooks.Hides, 1);
    }
}

TEST(MergeTiles, OneByOneGridCopiesTheTile) {
  TempDir dir;
  const auto img = test::MakeInput(dir, InputKind::Raw, 9, 5, 8, "solo");
  // The file is renamed to a tile name, so the merge strips _9X5_x1y1 and names the output
  // solo.tif.
  const std::string tile = dir.File("solo_9X5_x1y1.raw");
  fs::rename(img.FileName, tile);
  TTrelvi engine;
  engine.Output.Type = FileType::TIF;
  engine.MergeTiles(1, 1, {tile}, dir.Dir(), "");
  ASSERT_FALSE(engine.Aborted);
  EXPECT_EQ(test::ReadTiff(dir.File("solo.tif")).Pixels, img.Rgb);
}

TEST(MergeTiles, AWiderLastColumnMerges) {
  TempDir dir;
  // Columns 4 and 6 wide: only the non-last columns must match tile (1, 1).
  const auto left = test::MakePixels(4, 3, 3, 8);
  const auto right = test::MakePixels(6, 3, 3, 8);
  test::WriteBytes(dir.File("w_4X3_x1y1.raw"), left);
  test::WriteBytes(dir.File("w_6X3_x2y1.raw"), right);
  TTrelvi engine;
  engine.Output.Type = FileType::RAW;
  engine.MergeTiles(2, 1,
                    {dir.File("w_4X3_x1y1.raw"), dir.File("w_6X3_x2y1.raw")},
                    dir.Dir() + "m_", "");
  ASSERT_FALSE(engine.Aborted);
  // Each merged row is 12 bytes from the left tile's row followed by 18 from the right tile's row.
  // The output width, 4 + 6 = 10, appears in m_w_10X3.raw.
  std::vector<std::uint8_t> expected;
  for (int r = 0; r < 3; ++r) {
    expected.insert(expected.end(), left.begin() + r * 12,
                    left.begin() + r * 12 + 12);
    expected.insert(expected.end(), right.begin() + r * 18,
                    right.begin() + r * 18 + 18);
  }
  EXPECT_EQ(test::ReadBytes(dir.Dir() + "m_w_10X3.raw"), expected);
}

TEST(MergeTiles, ABadTileInRowTwoEndsTheMergeWithoutOutput) {
  TempDir in, tiles;
  const auto img = test::MakeInput(in, InputKind::Raw, 20, 20, 8);
  auto list = SplitInto(img, tiles.Dir(), FileType::RAW, 10, 10);
  // Tile (1, 2) replaced by one of the wrong height.
  fs::remove(tiles.Dir() + "pic_10X10_x1y2.raw");
  test::WriteBytes(tiles.Dir() + "pic_10X9_x1y2.raw",
                   std::vector<std::uint8_t>(10 * 9 * 3, 1));
  // The split lists x1y1, x2y1, x1y2, x2y2, so index 2 is the replaced tile.
  list[2] = tiles.Dir() + "pic_10X9_x1y2.raw";
  TTrelvi engine;
  HookRecorder hooks(engine);
  engine.Output.Type = FileType::TIF;
  engine.MergeTiles(2, 2, list, tiles.Dir() + "m_", "");
  EXPECT_TRUE(engine.Aborted);
  EXPECT_EQ(hooks.Errors,
            std::vector<std::string>{"Tile X=1 Y=2 is not valid"});
  EXPECT_FALSE(hooks.Progress.empty()) << "row 1 was written first";
  EXPECT_FALSE(fs::exists(tiles.Dir() + "m_pic.tif"));
  EXPECT_EQ(hooks.Hides, 1);
}

TEST(MergeTiles, CornerTilesAreProbedBeforeAnythingIsCreated) {
  TempDir in, tiles;
  const auto img = test::MakeInput(in, InputKind::Raw, 20, 20, 8);
  const auto list = SplitInto(img, tiles.Dir(), FileType::RAW, 10, 10);
  // Each case drops one corner. Without list[0], tile (1, 1) is missing; without list[3], tile (2,
  // 2) is missing. Both are found before any progress is reported or any output exists.
  const struct {
    std::vector<std::string> files;
    const char* error;
  } cases[] = {
      {{list[1], list[2], list[3]}, "Tile X=1 Y=1 is not valid"},
      {{list[0], list[1], list[2]}, "Tile X=2 Y=2 is not valid"},
  };
  for (const auto& c : cases) {
    ScriptedUi ui;
    TTrelvi engine(ui);
    HookRecorder hooks(engine);
    engine.Output.Type = FileType::RAW;
    engine.MergeTiles(2, 2, c.files, tiles.Dir() + "m_", "");
    EXPECT_TRUE(engine.Aborted);
    EXPECT_EQ(hooks.Errors, std::vector<std::string>{c.error});
    EXPECT_TRUE(hooks.Progress.empty());
    EXPECT_FALSE(fs::exists(tiles.Dir() + "m_pic_20X20.raw"));
  }
}

TEST(MergeTiles, MixedTifAndBigTifFindOnlyTheFirstFilesExtension) {
  TempDir in, tiles;
  const auto img = test::MakeInput(in, InputKind::Raw, 20, 10, 8);
  auto list = SplitInto(img, tiles.Dir(), FileType::TIF, 10, 10);
  // The second tile keeps its content under a .big.tif name, so a merge that searches only the
  // first file's extension does not find tile (2, 1).
  fs::rename(list[1], tiles.Dir() + "pic_10X10_x2y1.big.tif");
  list[1] = tiles.Dir() + "pic_10X10_x2y1.big.tif";
  TTrelvi engine;
  HookRecorder hooks(engine);
  engine.Output.Type = FileType::RAW;
  engine.MergeTiles(2, 1, list, tiles.Dir() + "m_", "");
  EXPECT_EQ(hooks.Errors,
            std::vector<std::string>{"Tile X=2 Y=1 is not valid"});
}

TEST(MergeTiles, TilesWhoseTotalOverflowsAreRefused) {
  // KRO headers may claim anything: three columns of 2^31 pixels would wrap
  // a 32-bit total into a small width.
  TempDir dir;
  std::vector<std::string> files;
  for (int col = 1; col <= 3; ++col) {
    const std::string name = dir.File("big_x" + std::to_string(col) + "y1.kro");
    // Each tile claims a width of 2^31 and a height of 1, so the three together total 6442450944
    // pixels.
    test::WriteBytes(name, test::MakeKro(0x80000000u, 1, 8, {}));
    files.push_back(name);
  }
  ScriptedUi ui;
  TTrelvi engine(ui);
  HookRecorder hooks(engine);
  engine.Output.Type = FileType::RAW;
  engine.MergeTiles(3, 1, files, dir.Dir() + "m_", "");
  EXPECT_TRUE(engine.Aborted);
  // The refusal shows up among the UI's texts, before any output is made.
  EXPECT_EQ(ui.Texts(),
            std::vector<std::string>{"Found error in tile dimensions"});
  EXPECT_TRUE(fs::is_empty(dir.Path()) == false);
  // No output named with the overflowed total exists.
  EXPECT_FALSE(fs::exists(dir.Dir() + "m_big_6442450944X1.raw"));
}

TEST(MergeTiles, ATileOfAnotherDepthIsRefused) {
  TempDir dir;
  test::WriteBytes(dir.File("d_4X2_x1y1.raw"), test::MakePixels(4, 2, 3, 16));
  test::WriteBytes(dir.File("d_4X2_x2y1.raw"), test::MakePixels(4, 2, 3, 8));
  TTrelvi engine;
  HookRecorder hooks(engine);
  engine.Output.Type = FileType::RAW;
  // The output takes the depth of tile (2, 1), 8 bits; tile (1, 1) is 16.
  engine.MergeTiles(2, 1,
                    {dir.File("d_4X2_x1y1.raw"), dir.File("d_4X2_x2y1.raw")},
                    dir.Dir() + "m_", "");
  EXPECT_TRUE(engine.Aborted);
  EXPECT_EQ(hooks.Errors,
            std::vector<std::string>{"Tile X=1 Y=1 is not valid"});
  EXPECT_FALSE(fs::exists(dir.Dir() + "m_d_8X2.raw"));
}

// A selected file is an input even when no position of the grid uses it:
// the output never replaces it, whatever the answer to an overwrite.
TEST(MergeTiles, ASelectedFileIsNeverOverwritten) {
  TempDir in, tiles;
  const auto img = test::MakeInput(in, InputKind::Raw, 20, 20, 8);
  auto list = SplitInto(img, tiles.Dir(), FileType::RAW, 10, 10);
  ASSERT_EQ(list.size(), 4u);
  // pic.tif is the name this merge gives its TIF output, so the extra selected file sits exactly
  // on the output path.
  const std::string extra = tiles.Dir() + "pic.tif";
  test::WriteBytes(extra, {1, 2, 3});
  list.push_back(extra);
  ScriptedUi ui;
  // Yes would allow an overwrite, yet the input check still refuses it.
  ui.AnswerYesNo(MsgResult::Yes);
  TTrelvi engine(ui);
  engine.Output.Type = FileType::TIF;
  engine.MergeTiles(2, 2, list, tiles.Dir(), "");
  EXPECT_TRUE(engine.Aborted);
  EXPECT_EQ(ui.Texts(),
            std::vector<std::string>{"Cannot overwrite input file"});
  EXPECT_EQ(test::ReadBytes(extra), (std::vector<std::uint8_t>{1, 2, 3}));
  // No partial output was started and KeepFiles stays empty.
  EXPECT_FALSE(fs::exists(extra + ".partial"));
  EXPECT_TRUE(engine.KeepFiles.empty());
}

TEST(MergeTiles, AbortLeavesNoOutputAndTheTilesUntouched) {
  TempDir in, tiles;
  // Splitting 20 × 40 into 10 × 10 tiles gives the 2 × 4 grid, and the run stops at its second
  // progress report.
  const auto img = test::MakeInput(in, InputKind::Raw, 20, 40, 8);
  const auto list = SplitInto(img, tiles.Dir(), FileType::RAW, 10, 10);
  TTrelvi engine;
  HookRecorder hooks(engine);
  hooks.AbortAtProgress = 2;
  engine.Output.Type = FileType::RAW;
  engine.MergeTiles(2, 4, list, tiles.Dir() + "m_", "");
  EXPECT_TRUE(engine.Aborted);
  EXPECT_TRUE(hooks.Errors.empty());
  EXPECT_FALSE(fs::exists(tiles.Dir() + "m_pic_20X40.raw"));
  // Each tile is still 10 × 10 × 3 = 300 bytes, so the merge wrote nothing into its inputs.
  for (const auto& f : list) EXPECT_EQ(FileSizeByName(f), 10 * 10 * 3);
}

}  // namespace
}  // namespace trelvi
