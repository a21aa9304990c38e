/*
 * Checks how the engine describes a headerless RAW file from its name, its size and, when allowed,
 * a dialog. Each test makes files in a TempDir, binds a TTrelvi to a scripted UI that records
 * dialog calls and messages, sets InInfo.FileName and calls ReadRawInfo through Describe, then
 * checks InInfo. A size named as WxH in the file name is accepted without the dialog when width ×
 * height × 3 channels matches the file size at 1 or 2 bytes a sample. Otherwise the dialog is
 * shown only when askUser is true. An unusable answer, or no dialog, ends in the kInvalid message,
 * while cancelling ends silently.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "operations/trelvi.h"
#include "support/fixtures.h"
#include "support/raw_dialog_driver.h"
#include "support/scripted_ui.h"

namespace trelvi {
namespace {

using test::DialogDrivingUi;
using test::ScriptedUi;
using test::TempDir;
using test::TypeInto;
using Field = RawInfoModel::Field;

// The one message text every refusal here expects; ui.Texts() is compared against it whole, so a
// second or different message fails the test.
constexpr const char* kInvalid = "Invalid width, height or bits";

// A file of the given size; its bytes do not matter to the description.
std::string SizedFile(const TempDir& dir, const std::string& name,
                      std::uintmax_t size) {
  const std::string path = dir.File(name);
  // Writing no bytes creates or empties the file so that resize_file has a file to extend; the
  // added bytes read as zeros.
  test::WriteBytes(path, {});
  std::filesystem::resize_file(path, size);
  return path;
}

// ReadRawInfo takes the name from InInfo, so FileName must be set first; askUser decides whether
// the dialog may be shown when the size cannot be settled without it.
void Describe(TTrelvi& engine, const std::string& path, bool askUser) {
  engine.InInfo.FileName = path;
  engine.ReadRawInfo(askUser);
}

TEST(RawInfo, NamedSizeFittingEightBits) {
  TempDir dir;
  ScriptedUi ui;
  TTrelvi engine(ui);
  // 1000 × 2000 pixels × 3 channels × 1 byte = 6000000, the file's size, so the name alone settles
  // the description at 8 bits and the dialog is not called even though askUser is true.
  Describe(engine, SizedFile(dir, "photo_1000X2000.raw", 6000000), true);
  const TFileInfo& info = engine.InInfo;
  EXPECT_TRUE(info.ImageIsOk);
  EXPECT_EQ(info.Width, 1000u);
  EXPECT_EQ(info.Height, 2000u);
  EXPECT_EQ(info.Bits, 8);
  EXPECT_EQ(info.Channels, 3);
  EXPECT_EQ(info.BytesPerPixel, 3);
  EXPECT_TRUE(info.IsLsb);
  EXPECT_EQ(info.FileSize, 6000000);
  EXPECT_EQ(info.ImageType, FileType::RAW);
  EXPECT_EQ(info.ImageTypeDesc, "RAW");
  EXPECT_EQ(ui.RawDialogCalls, 0);
  EXPECT_TRUE(ui.Messages.empty());
}

TEST(RawInfo, NamedSizeFittingSixteenBits) {
  TempDir dir;
  ScriptedUi ui;
  TTrelvi engine(ui);
  // 1000 × 2000 × 3 × 2 bytes = 12000000, so the same name fits only at 16 bits, which makes 6
  // bytes a pixel.
  Describe(engine, SizedFile(dir, "photo_1000X2000.raw", 12000000), true);
  EXPECT_TRUE(engine.InInfo.ImageIsOk);
  EXPECT_EQ(engine.InInfo.Width, 1000u);
  EXPECT_EQ(engine.InInfo.Height, 2000u);
  EXPECT_EQ(engine.InInfo.Bits, 16);
  EXPECT_EQ(engine.InInfo.BytesPerPixel, 6);
  EXPECT_EQ(ui.RawDialogCalls, 0);
  EXPECT_TRUE(ui.Messages.empty());
}

TEST(RawInfo, UnnamedSizeThroughTheDialogAtEightBits) {
  TempDir dir;
  DialogDrivingUi ui;
  ui.Person = [](RawInfoModel& dialog) {
    // With no size in the name the dialog opens; typing width 1000 makes it derive the height from
    // the size: 6000000 / (1000 × 3) = 2000.
    TypeInto(dialog, Field::Width, "1000");
    EXPECT_EQ(dialog.HeightText(), "2000");
    // SpeedButton1Click accepts what the dialog holds, and the engine takes its width, height and
    // depth.
    dialog.SpeedButton1Click();
  };
  TTrelvi engine(ui);
  Describe(engine, SizedFile(dir, "photo.raw", 6000000), true);
  EXPECT_EQ(ui.RawDialogCalls, 1);
  EXPECT_EQ(ui.RawDialogFileSize, 6000000);
  ASSERT_EQ(ui.ShownSizes.size(), 1u);
  // The dialog is shown the file size grouped by dots every three digits.
  EXPECT_EQ(ui.ShownSizes[0], "6.000.000");
  EXPECT_TRUE(ui.Messages.empty());
  EXPECT_TRUE(engine.InInfo.ImageIsOk);
  EXPECT_EQ(engine.InInfo.Width, 1000u);
  EXPECT_EQ(engine.InInfo.Height, 2000u);
  EXPECT_EQ(engine.InInfo.Bits, 8);
  EXPECT_EQ(engine.InInfo.BytesPerPixel, 3);
}

TEST(RawInfo, UnnamedSizeThroughTheDialogAtSixteenBits) {
  TempDir dir;
  DialogDrivingUi ui;
  ui.Person = [](RawInfoModel& dialog) {
    TypeInto(dialog, Field::Width, "1000");
    // Leaving 8 bits doubles the bytes a pixel, so the derived height halves: 6000000 / (1000 × 6)
    // = 1000.
    dialog.Set8Bit(false);
    EXPECT_EQ(dialog.HeightText(), "1000");
    dialog.SpeedButton1Click();
  };
  TTrelvi engine(ui);
  Describe(engine, SizedFile(dir, "photo.raw", 6000000), true);
  EXPECT_TRUE(engine.InInfo.ImageIsOk);
  EXPECT_EQ(engine.InInfo.Width, 1000u);
  EXPECT_EQ(engine.InInfo.Height, 1000u);
  EXPECT_EQ(engine.InInfo.Bits, 16);
  EXPECT_EQ(engine.InInfo.BytesPerPixel, 6);
  EXPECT_TRUE(ui.Messages.empty());
}

TEST(RawInfo, TheDialogRemembersTheWidthForTheNextFile) {
  TempDir dir;
  DialogDrivingUi ui;
  TTrelvi engine(ui);
  ui.Person = [](RawInfoModel& dialog) {
    TypeInto(dialog, Field::Width, "1000");
    dialog.SpeedButton1Click();
  };
  Describe(engine, SizedFile(dir, "a.raw", 6000000), true);
  ASSERT_TRUE(engine.InInfo.ImageIsOk);
  // Second file: the person only presses OK on what the dialog proposes.
  ui.Person = [](RawInfoModel& dialog) { dialog.SpeedButton1Click(); };
  // The dialog opens with the width typed for the previous file, so pressing OK gives 1500000 /
  // (1000 × 3) = 500 rows.
  Describe(engine, SizedFile(dir, "b.raw", 1500000), true);
  EXPECT_TRUE(engine.InInfo.ImageIsOk);
  EXPECT_EQ(engine.InInfo.Width, 1000u);
  EXPECT_EQ(engine.InInfo.Height, 500u);
  EXPECT_EQ(ui.RawDialogCalls, 2);
}

TEST(RawInfo, ANameThatDoesNotFitProposesItsWidth) {
  TempDir dir;
  DialogDrivingUi ui;
  ui.Person = [](RawInfoModel& dialog) {
    EXPECT_EQ(dialog.WidthText(), "1000");
    EXPECT_EQ(dialog.HeightText(), "2000");
    dialog.SpeedButton1Click();
  };
  TTrelvi engine(ui);
  // 1000 × 3000 × 3 = 9000000 and twice that are both unequal to 6000000, so the dialog opens with
  // the named width and a height derived from the size, 2000.
  Describe(engine, SizedFile(dir, "photo_1000X3000.raw", 6000000), true);
  EXPECT_TRUE(engine.InInfo.ImageIsOk);
  EXPECT_EQ(engine.InInfo.Height, 2000u);
}

TEST(RawInfo, CancelRefusesWithoutAMessage) {
  TempDir dir;
  DialogDrivingUi ui;
  ui.Person = [](RawInfoModel& dialog) {
    TypeInto(dialog, Field::Width, "1000");
    // SpeedButton2Click cancels the dialog.
    dialog.SpeedButton2Click();
  };
  TTrelvi engine(ui);
  Describe(engine, SizedFile(dir, "photo.raw", 6000000), true);
  EXPECT_EQ(ui.RawDialogCalls, 1);
  // Cancel refuses the file without a message, yet the type and size found before the dialog
  // remain in InInfo.
  EXPECT_FALSE(engine.InInfo.ImageIsOk);
  EXPECT_TRUE(ui.Messages.empty());
  EXPECT_EQ(engine.InInfo.ImageType, FileType::RAW);
  EXPECT_EQ(engine.InInfo.FileSize, 6000000);
}

TEST(RawInfo, TheCloseBoxCountsAsCancel) {
  TempDir dir;
  // No Person is set, so the dialog closes at once without an answer.
  DialogDrivingUi ui;  // no person: the dialog is closed at once
  TTrelvi engine(ui);
  Describe(engine, SizedFile(dir, "photo.raw", 6000000), true);
  EXPECT_EQ(ui.RawDialogCalls, 1);
  EXPECT_FALSE(engine.InInfo.ImageIsOk);
  EXPECT_TRUE(ui.Messages.empty());
}

TEST(RawInfo, EmptyFileIsRefusedWithoutTheDialog) {
  // 0 × 0 × 3 is the size of an empty file: the depth is found, the size
  // is not, and the dialog never shows.
  TempDir dir;
  ScriptedUi ui;
  TTrelvi engine(ui);
  Describe(engine, SizedFile(dir, "photo.raw", 0), true);
  EXPECT_EQ(ui.RawDialogCalls, 0);
  // With no usable size the refusal comes as a message and the dialog is not opened, though
  // askUser is true.
  EXPECT_EQ(ui.Texts(), std::vector<std::string>{kInvalid});
  EXPECT_FALSE(engine.InInfo.ImageIsOk);
  EXPECT_EQ(engine.InInfo.FileSize, 0);
}

TEST(RawInfo, WithoutAskingTheUserAnUnfittingFileIsRefused) {
  TempDir dir;
  ScriptedUi ui;
  // The queued answer would be accepted if asked for; RawDialogCalls staying 0 shows that askUser
  // false keeps the dialog shut.
  ui.AnswerRawDialog({true, 1000, 2000, 8});  // must not be asked
  TTrelvi engine(ui);
  Describe(engine, SizedFile(dir, "photo.raw", 6000000), false);
  EXPECT_EQ(ui.RawDialogCalls, 0);
  EXPECT_EQ(ui.Texts(), std::vector<std::string>{kInvalid});
  EXPECT_FALSE(engine.InInfo.ImageIsOk);

  // Emptied so that the next check sees only the second file's refusal.
  ui.Messages.clear();
  // 1000 × 2001 × 3 = 6003000 and 12006000 both miss 6000000, so a size in the name that does not
  // fit is refused without the dialog.
  Describe(engine, SizedFile(dir, "tile_1000X2001.raw", 6000000), false);
  EXPECT_EQ(ui.RawDialogCalls, 0);
  EXPECT_EQ(ui.Texts(), std::vector<std::string>{kInvalid});
}

TEST(RawInfo, ADialogAnswerWithoutSizeOrDepthIsInvalid) {
  TempDir dir;
  ScriptedUi ui;
  // The two queued answers serve the two Describe calls: the first has width 0, the second 12
  // bits, a depth outside 8 and 16; each gives one kInvalid message.
  ui.AnswerRawDialog({true, 0, 2000, 8});
  ui.AnswerRawDialog({true, 1000, 2000, 12});
  TTrelvi engine(ui);
  const std::string path = SizedFile(dir, "photo.raw", 6000000);
  Describe(engine, path, true);
  EXPECT_FALSE(engine.InInfo.ImageIsOk);
  Describe(engine, path, true);
  EXPECT_FALSE(engine.InInfo.ImageIsOk);
  EXPECT_EQ(ui.Texts(), (std::vector<std::string>{kInvalid, kInvalid}));
}

TEST(RawInfo, HugeNamedSizesNeverWrapIntoAMatch) {
  TempDir dir;
  ScriptedUi ui;
  TTrelvi engine(ui);
  // 4294967295² × 6 does not fit 64 bits: the comparison must not wrap.
  Describe(engine, SizedFile(dir, "p_4294967295X4294967295.raw", 3), false);
  EXPECT_FALSE(engine.InInfo.ImageIsOk);
  EXPECT_EQ(ui.Texts(), std::vector<std::string>{kInvalid});
}

TEST(RawInfo, AMissingFileIsRefused) {
  TempDir dir;
  ScriptedUi ui;
  TTrelvi engine(ui);
  Describe(engine, dir.File("gone_10X10.raw"), false);
  EXPECT_FALSE(engine.InInfo.ImageIsOk);
  // A missing file leaves FileSize at -1 and is refused with the same message.
  EXPECT_EQ(engine.InInfo.FileSize, -1);
  EXPECT_EQ(ui.Texts(), std::vector<std::string>{kInvalid});
}

TEST(RawInfo, RowsReadBackAsWritten) {
  TempDir dir;
  for (int bits : {8, 16}) {
    const auto pixels = test::MakePixels(5, 4, 3, bits);
    // The name gives 5 × 4, so the file is described without the dialog and askUser can be false.
    const std::string path = dir.File("img_5X4.raw");
    test::WriteBytes(path, pixels);
    ScriptedUi ui;
    TTrelvi engine(ui);
    Describe(engine, path, false);
    ASSERT_TRUE(engine.InInfo.ImageIsOk);
    ASSERT_EQ(engine.InInfo.Bits, bits);
    ASSERT_TRUE(engine.OpenInFile(path));
    // ScanLineSize is 5 × 3 = 15 bytes at 8 bits and 30 at 16.
    const std::size_t rowBytes = engine.InInfo.ScanLineSize;
    for (std::uint32_t y = 0; y < 4; ++y) {
      // ReadLine returns the bytes it placed in ScanLine; each row must match the bytes written at
      // y × rowBytes.
      ASSERT_EQ(engine.ReadLine(y), static_cast<std::int32_t>(rowBytes));
      EXPECT_TRUE(std::equal(engine.InInfo.ScanLine,
                             engine.InInfo.ScanLine + rowBytes,
                             pixels.begin() + y * rowBytes));
    }
    // Closed before the next depth writes the same path again.
    engine.CloseInFile();
  }
}

}  // namespace
}  // namespace trelvi
