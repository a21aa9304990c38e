/*
 * Tests the engine's helpers and TTrelvi's input side: digit grouping, file sizes, path splitting,
 * the optional callback hooks, and how OpenInFile and ReadLine handle bad sizes, missing files and
 * short files. Each input test fills InInfo first (file name, type, width, height and pixel
 * format), then calls OpenInFile, then ReadLine, then CloseInFile. A ScriptedUi passed to the
 * constructor records every message the engine sends, so a test can check the exact text or that
 * nothing was said.
 */
#include <gtest/gtest.h>

#include "engine/utils.h"
#include "operations/trelvi.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

namespace trelvi {
namespace {

using test::ScriptedUi;
using test::TempDir;

// Digits are grouped from the right in threes. Once a fifth separator would be needed, the leading
// group takes the extra digits instead, so 16 digits give a four-digit first group.
TEST(FormatGrouped, GroupsDigitsByThreeWithAtMostFourDots) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1234, "1.234"},
      {1234567, "1.234.567"},
      {3600000054, "3.600.000.054"},
      {123456789012345, "123.456.789.012.345"},
      // From 16 digits on the leading group grows instead of a fifth dot.
      {1234567890123456, "1234.567.890.123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatGrouped(c.value), c.text);
}

TEST(FileSizeByName, SizeOfAFileAndMinusOneForAMissingOne) {
  TempDir dir;
  // 1234 bytes, each of value 7.
  test::WriteBytes(dir.File("a.bin"), std::vector<std::uint8_t>(1234, 7));
  EXPECT_EQ(FileSizeByName(dir.File("a.bin")), 1234);
  EXPECT_EQ(FileSizeByName(dir.File("missing.bin")), -1);
}

TEST(PathParts, BothSeparatorsEndTheDirectoryPart) {
  EXPECT_EQ(FileNamePart("D:\\pics\\pano.tif"), "pano.tif");
  // The last separator of either kind ends the directory part, even when both kinds are mixed in
  // one path.
  EXPECT_EQ(FileNamePart("/tmp/a\\b/c.raw"), "c.raw");
  EXPECT_EQ(FileNamePart("plain.raw"), "plain.raw");
  // The directory part keeps its trailing separator, and is empty when the name has none.
  EXPECT_EQ(DirectoryPart("D:\\pics\\pano.tif"), "D:\\pics\\");
  EXPECT_EQ(DirectoryPart("/tmp/x/pano.tif"), "/tmp/x/");
  EXPECT_EQ(DirectoryPart("pano.tif"), "");
}

// No hooks are set here, so each Do call must do nothing. CloseOutFile with nothing open still
// reports success.
TEST(Engine, HooksAreOptional) {
  TTrelvi engine;
  engine.InitEngine();
  engine.DoError("nobody listens");
  engine.DoStatus("nobody listens");
  engine.DoShowProgress(10, "x");
  engine.DoUpdateProgress(5);
  engine.DoHideProgress();
  engine.CloseInFile();
  EXPECT_TRUE(engine.CloseOutFile());
  EXPECT_FALSE(engine.InOpen);
  EXPECT_FALSE(engine.OutOpen);
}

TEST(Engine, HooksReceiveTheirArguments) {
  TTrelvi engine;
  std::vector<std::string> seen;
  engine.OnError = [&](const std::string& m) { seen.push_back("E:" + m); };
  engine.OnStatus = [&](const std::string& m) { seen.push_back("S:" + m); };
  engine.OnShowProgress = [&](std::int32_t max, const std::string& d) {
    seen.push_back("P:" + std::to_string(max) + d);
  };
  engine.OnUpdateProgress = [&](std::int32_t c) {
    seen.push_back("U:" + std::to_string(c));
  };
  engine.OnHideProgress = [&] { seen.push_back("H"); };
  engine.DoError("e");
  engine.DoStatus("s");
  engine.DoShowProgress(7, "d");
  engine.DoUpdateProgress(3);
  engine.DoHideProgress();
  // Each hook gets its own arguments in call order; the progress hook joins the maximum and the
  // description, 7 and "d" giving "P:7d".
  EXPECT_EQ(seen, (std::vector<std::string>{"E:e", "S:s", "P:7d", "U:3", "H"}));
}

// The row size is refused before the file is opened: the path does not exist, yet the only message
// is about memory. A width of zero is refused the same way as an oversized row.
TEST(OpenInFile, ZeroOrOversizedRowIsRefusedAsNotEnoughMemory) {
  const struct {
    std::uint32_t width;
    PixelFormat format;
  } cases[] = {{0, kRgb8},
               {0xFFFFFFFFu, kRgba16},
               {0x40000000u, kGreyAlpha8},
               {0x2AAAAAABu, kRgb8}};  // one byte past 2^31 - 1
  for (const auto& c : cases) {
    ScriptedUi ui;
    TTrelvi engine(ui);
    engine.InInfo.FileName = "/nonexistent/x.raw";
    engine.InInfo.ImageType = FileType::RAW;
    engine.InInfo.Width = c.width;
    engine.InInfo.Height = 1;
    engine.InInfo.SetFormat(c.format);
    EXPECT_FALSE(engine.OpenInFile(engine.InInfo.FileName));
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{
                              "Trelvi.OpenInFile : Not enough memory"});
    EXPECT_FALSE(engine.InOpen);
    // After a refused open, ReadLine gives no bytes and CloseInFile leaves no scan line buffer.
    EXPECT_EQ(engine.ReadLine(0), 0);
    engine.CloseInFile();
    EXPECT_EQ(engine.InInfo.ScanLine, nullptr);
  }
}

// For RAW and KRO, OpenInFile succeeds on a missing file. The failure shows only as a read of zero
// bytes, and no message is sent.
TEST(OpenInFile, UnopenableRawOrKroOpensButDeliversNoRow) {
  for (FileType type : {FileType::RAW, FileType::KRO4}) {
    ScriptedUi ui;
    TTrelvi engine(ui);
    engine.InInfo.FileName = "/nonexistent/folder/x.raw";
    engine.InInfo.ImageType = type;
    engine.InInfo.Width = 10;
    engine.InInfo.Height = 10;
    engine.InInfo.SetFormat(kRgb8);
    EXPECT_TRUE(engine.OpenInFile(engine.InInfo.FileName));
    EXPECT_TRUE(engine.InOpen);
    EXPECT_EQ(engine.ReadLine(0), 0);
    engine.CloseInFile();
    EXPECT_FALSE(engine.InOpen);
    EXPECT_TRUE(ui.Messages.empty());
  }
}

// A missing TIFF fails at open, while the NV type is never opened even with a valid width.
TEST(OpenInFile, MissingTiffFailsAndNvNeverOpens) {
  TTrelvi engine;
  engine.InInfo.FileName = "/nonexistent/x.tif";
  engine.InInfo.ImageType = FileType::TIF;
  engine.InInfo.Width = 10;
  engine.InInfo.SetFormat(kRgb8);
  EXPECT_FALSE(engine.OpenInFile(engine.InInfo.FileName));
  engine.CloseInFile();
  engine.InInfo.ImageType = FileType::NV;
  EXPECT_FALSE(engine.OpenInFile(engine.InInfo.FileName));
  EXPECT_FALSE(engine.InOpen);
  engine.CloseInFile();
}

TEST(ReadLine, RawRowsAreReadByTheirNumber) {
  TempDir dir;
  const auto pixels = test::MakePixels(4, 3, 3, 8);
  test::WriteBytes(dir.File("r.raw"), pixels);
  TTrelvi engine;
  engine.InInfo.FileName = dir.File("r.raw");
  engine.InInfo.ImageType = FileType::RAW;
  engine.InInfo.Width = 4;
  engine.InInfo.Height = 3;
  engine.InInfo.SetFormat(kRgb8);
  ASSERT_TRUE(engine.OpenInFile(engine.InInfo.FileName));
  // Rows can be read in any order and more than once. Each RGB8 row is 4 × 3 = 12 bytes, taken
  // from offset 12 × row.
  for (std::uint32_t row : {2u, 0u, 1u, 1u}) {
    ASSERT_EQ(engine.ReadLine(row), 12) << row;
    EXPECT_TRUE(std::equal(pixels.begin() + 12 * row,
                           pixels.begin() + 12 * (row + 1),
                           engine.InInfo.ScanLine))
        << row;
  }
  EXPECT_EQ(engine.ReadLine(5), 0) << "past the end of the file";
  EXPECT_EQ(engine.InInfo.ScanLine[0], 0) << "a missing row reads as black";
  engine.CloseInFile();
}

// 17 bytes cover row 0 in full (12 bytes), give row 1 only its first 5 bytes, and leave nothing
// for row 2.
TEST(ReadLine, ShortRawFileGivesAShortLastRow) {
  TempDir dir;
  test::WriteBytes(dir.File("r.raw"), std::vector<std::uint8_t>(12 + 5, 1));
  TTrelvi engine;
  engine.InInfo.FileName = dir.File("r.raw");
  engine.InInfo.ImageType = FileType::RAW;
  engine.InInfo.Width = 4;
  engine.InInfo.Height = 3;
  engine.InInfo.SetFormat(kRgb8);
  ASSERT_TRUE(engine.OpenInFile(engine.InInfo.FileName));
  EXPECT_EQ(engine.ReadLine(0), 12);
  EXPECT_EQ(engine.ReadLine(1), 5);
  EXPECT_EQ(engine.ReadLine(2), 0);
  engine.CloseInFile();
}

}  // namespace
}  // namespace trelvi
