/*
 * Tests how ReadInputInfo describes an input file: the format comes only from the extension, the
 * TIFF header checks accept or refuse a file, and refusals show exactly one message through the
 * UI. Describe runs each description on a fresh engine with a ScriptedUi and hands back a copy of
 * the resulting TFileInfo, the UI texts and the raw-dialog count. Spec and the shared fixture
 * build ordinary TIFFs. WriteTaggedTiff sets libtiff tags itself for headers the fixture cannot
 * write, such as a 264-bit depth or a missing photometric tag.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include "engine/formats/tiff/tiff_access.h"
#include "operations/trelvi.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

namespace trelvi {
namespace {

using test::ScriptedUi;
using test::TempDir;
using test::TiffSpec;

// These strings are compared verbatim against ui.Texts(), so a change to any wording in the engine
// must be made here too.
constexpr const char* kSigned = "The image holds signed integer samples";
constexpr const char* kInt32 = "The image holds 32-bit integer samples";
constexpr const char* kNoColours =
    "The image does not say what its colours are";

// The info is copied out of the engine, so the engine and its UI can be destroyed before the test
// inspects the result.
struct Described {
  TFileInfo Info;
  std::vector<std::string> Messages;
  int DialogCalls = 0;
};

// Each call builds its own ScriptedUi and engine, so no message or dialog count carries over
// between calls. Only FileName is set before ReadInputInfo; every other field starts at its
// default.
Described Describe(const std::string& path, bool askUser = false) {
  ScriptedUi ui;
  TTrelvi engine(ui);
  engine.InInfo.FileName = path;
  engine.ReadInputInfo(askUser);
  return {engine.InInfo, ui.Texts(), ui.RawDialogCalls};
}

// Only the size, depth and channel count are set; tests override the other TiffSpec fields
// (Compression, BigTiff, SampleFormat, Photometric) on the returned copy.
TiffSpec Spec(std::uint32_t w, std::uint32_t h, int bits, int channels) {
  TiffSpec s;
  s.Width = w;
  s.Height = h;
  s.Bits = bits;
  s.Channels = channels;
  return s;
}

// A TIFF set up tag by tag, for headers the shared fixture does not write;
// its rows are zeros.
void WriteTaggedTiff(const std::string& path, std::uint32_t w, std::uint32_t h,
                     int bits, int samples, int photometric /* -1: none */) {
  InstallTiffHandlers();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  // ASSERT_* in a void helper only returns from the helper, so a failed open leaves the test
  // running without a file.
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One row per strip lets TIFFWriteScanline write the rows in order with no strip buffering.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  // A photometric of -1 leaves the tag out entirely, which is the header
  // AFileThatNamesNoColourSpaceIsRefused needs.
  if (photometric >= 0) TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  // The row size is derived from the tags set above, so those tags must be set first; the row
  // stays all zeros. For 264 bits × 3 samples × 2 pixels this comes to 198 bytes.
  std::vector<std::uint8_t> row(
      static_cast<std::size_t>(TIFFScanlineSize64(t)));
  for (std::uint32_t y = 0; y < h; ++y)
    ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
  TIFFClose(t);
}

// --- Dispatch by extension.

TEST(InputInfo, TiffExtensionsInAnyCase) {
  TempDir dir;
  // Case does not matter, and in "a.b.tiff" only the last extension counts. For an 8-bit,
  // 3-channel TIFF, BytesPerPixel is 3 and IsLsb is true.
  for (const char* name :
       {"IMAGE.Tif", "image.TIFF", "image.tif", "a.b.tiff"}) {
    const std::string path = dir.File(name);
    test::WriteTiff(path, Spec(7, 5, 8, 3));
    const Described d = Describe(path);
    EXPECT_TRUE(d.Info.ImageIsOk) << name;
    EXPECT_EQ(d.Info.ImageType, FileType::TIF) << name;
    EXPECT_EQ(d.Info.ImageTypeDesc, "TIF") << name;
    EXPECT_EQ(d.Info.Width, 7u) << name;
    EXPECT_EQ(d.Info.Height, 5u) << name;
    EXPECT_EQ(d.Info.Bits, 8) << name;
    EXPECT_EQ(d.Info.Channels, 3) << name;
    EXPECT_EQ(d.Info.BytesPerPixel, 3) << name;
    EXPECT_TRUE(d.Info.IsLsb) << name;
    EXPECT_EQ(d.Info.FileSize,
              static_cast<std::int64_t>(std::filesystem::file_size(path)));
    EXPECT_TRUE(d.Messages.empty()) << name;
  }
}

TEST(InputInfo, UnknownExtensionIsNothingAndChangesNothing) {
  TempDir dir;
  // "image.tif." ends in an empty extension and "tif" has no dot. In every case only ImageIsOk is
  // cleared, and the values preset below show that nothing else is touched, even with askUser
  // true.
  for (const char* name : {"image.tiff.bak", "image", "image.tif.", "tif"}) {
    const std::string path = dir.File(name);
    test::WriteTiff(path, Spec(7, 5, 8, 3));
    ScriptedUi ui;
    TTrelvi engine(ui);
    engine.InInfo.FileName = path;
    engine.InInfo.ImageIsOk = true;
    engine.InInfo.Width = 77;
    engine.InInfo.FileSize = 1234;
    engine.InInfo.ImageType = FileType::KRO4;
    engine.ReadInputInfo(true);
    EXPECT_FALSE(engine.InInfo.ImageIsOk) << name;
    EXPECT_EQ(engine.InInfo.Width, 77u) << name;
    EXPECT_EQ(engine.InInfo.FileSize, 1234) << name;
    EXPECT_EQ(engine.InInfo.ImageType, FileType::KRO4) << name;
    EXPECT_TRUE(ui.Messages.empty()) << name;
    EXPECT_EQ(ui.RawDialogCalls, 0) << name;
  }
}

TEST(InputInfo, TheDirectoryPartHasNoExtension) {
  TempDir dir;
  // The ".tif" sits on the directory name, not the file name, so the file has no extension and
  // ImageType is NV.
  std::filesystem::create_directories(dir.Path() / "set.tif");
  const std::string path = dir.File("set.tif/noext");
  test::WriteTiff(path, Spec(4, 4, 8, 3));
  const Described d = Describe(path);
  EXPECT_FALSE(d.Info.ImageIsOk);
  EXPECT_EQ(d.Info.ImageType, FileType::NV);
}

// "image.raw" carries no WxH size in its name, so the RAW reader rejects it even though the bytes
// form a valid TIFF.
TEST(InputInfo, TheContentNeverDecidesTheFormat) {
  // A TIFF named .raw is read as RAW: its size fits no named size.
  TempDir dir;
  const std::string path = dir.File("image.raw");
  test::WriteTiff(path, Spec(4, 4, 8, 3));
  const Described d = Describe(path);
  EXPECT_EQ(d.Info.ImageType, FileType::RAW);
  EXPECT_FALSE(d.Info.ImageIsOk);
  EXPECT_EQ(d.Messages,
            std::vector<std::string>{"Invalid width, height or bits"});
}

TEST(InputInfo, RawAndRgbExtensionsGoToTheRawReader) {
  TempDir dir;
  // The width comes from "4X2" in the name; the file holds 4 × 2 × 3 = 24 bytes, one byte per
  // channel of each RGB pixel.
  for (const char* name : {"p_4X2.raw", "p_4X2.RGB", "p_4X2.Raw"}) {
    const std::string path = dir.File(name);
    test::WriteBytes(path, std::vector<std::uint8_t>(4 * 2 * 3));
    const Described d = Describe(path);
    EXPECT_TRUE(d.Info.ImageIsOk) << name;
    EXPECT_EQ(d.Info.ImageType, FileType::RAW) << name;
    EXPECT_EQ(d.Info.Width, 4u) << name;
  }
}

TEST(InputInfo, AskUserReachesTheRawDialog) {
  TempDir dir;
  const std::string path = dir.File("photo.raw");
  test::WriteBytes(path, std::vector<std::uint8_t>(300));
  // A 300-byte file named without a size reaches the dialog only when askUser is true.
  EXPECT_EQ(Describe(path, true).DialogCalls, 1);
  EXPECT_EQ(Describe(path, false).DialogCalls, 0);
}

TEST(InputInfo, KroFilesFromTheEngine) {
  TempDir dir;
  // The writer must run CreateOutFile, then WriteLine for each row, then CloseOutFile before its
  // file can be described.
  for (int bits : {8, 16}) {
    TTrelvi writer;
    writer.InInfo.SetFormat(*RgbFormat(bits, 3));
    writer.Output.Type = FileType::KRO4;
    writer.OutInfo.Width = 6;
    writer.OutInfo.Height = 3;
    const std::string base = dir.File("k" + std::to_string(bits));
    ASSERT_TRUE(writer.CreateOutFile(base));
    for (std::uint32_t y = 0; y < 3; ++y) ASSERT_GT(writer.WriteLine(y), 0);
    ASSERT_TRUE(writer.CloseOutFile());

    const Described d = Describe(base + ".kro");
    EXPECT_TRUE(d.Info.ImageIsOk);
    EXPECT_EQ(d.Info.ImageType, FileType::KRO4);
    EXPECT_EQ(d.Info.ImageTypeDesc, "KRO");
    EXPECT_EQ(d.Info.Width, 6u);
    EXPECT_EQ(d.Info.Height, 3u);
    EXPECT_EQ(d.Info.Bits, bits);
    // The KRO output has 4 channels even though the writer's format had 3.
    EXPECT_EQ(d.Info.Channels, 4);
    EXPECT_FALSE(d.Info.IsLsb);
    // The file holds a 20-byte header plus 4-channel rows. For 16 bits this is 20 + 6 × 3 × 4 × 2
    // = 164 bytes; for 8 bits it is 92.
    EXPECT_EQ(d.Info.FileSize, 20 + 6 * 3 * 4 * bits / 8);
    EXPECT_TRUE(d.Messages.empty());
  }
}

// --- The TIFF header check.

TEST(TiffInfo, SixteenBitRgba) {
  TempDir dir;
  const std::string path = dir.File("rgba.tif");
  test::WriteTiff(path, Spec(9, 4, 16, 4));
  const Described d = Describe(path);
  EXPECT_TRUE(d.Info.ImageIsOk);
  EXPECT_EQ(d.Info.Bits, 16);
  EXPECT_EQ(d.Info.Channels, 4);
  // 4 channels × 2 bytes gives 8 bytes per pixel.
  EXPECT_EQ(d.Info.BytesPerPixel, 8);
  EXPECT_TRUE(d.Info.IsLsb);
  EXPECT_TRUE(d.Messages.empty());
}

TEST(TiffInfo, CompressedAndBigTiffInputsAreDescribed) {
  TempDir dir;
  TiffSpec lzw = Spec(9, 4, 8, 3);
  lzw.Compression = COMPRESSION_LZW;
  test::WriteTiff(dir.File("lzw.tif"), lzw);
  TiffSpec big = Spec(9, 4, 16, 3);
  big.BigTiff = true;
  test::WriteTiff(dir.File("big.tif"), big);
  for (const char* name : {"lzw.tif", "big.tif"}) {
    const Described d = Describe(dir.File(name));
    EXPECT_TRUE(d.Info.ImageIsOk) << name;
    EXPECT_TRUE(d.Messages.empty()) << name;
  }
}

TEST(TiffInfo, ThirtyTwoBitIntegersAreRefused) {
  TempDir dir;
  const std::string path = dir.File("b32.tif");
  test::WriteTiff(path, Spec(16, 4, 32, 3));
  const Described d = Describe(path);
  EXPECT_FALSE(d.Info.ImageIsOk);
  EXPECT_EQ(d.Messages, std::vector<std::string>{kInt32});
  EXPECT_EQ(d.Info.Width, 16u);  // stored before the failing check
  EXPECT_EQ(d.Info.ImageType, FileType::TIF);
}

TEST(TiffInfo, DepthsBeyondOneByteAreNotTruncated) {
  // 264 bits per sample would read as 8 in the one-byte field.
  TempDir dir;
  const std::string path = dir.File("b264.tif");
  // This header needs WriteTaggedTiff because the shared fixture cannot write a depth that large.
  WriteTaggedTiff(path, 2, 2, 264, 3, PHOTOMETRIC_RGB);
  const Described d = Describe(path);
  EXPECT_FALSE(d.Info.ImageIsOk);
  EXPECT_EQ(d.Messages,
            std::vector<std::string>{"The image holds 264-bit samples"});
}

TEST(TiffInfo, GreyIsDescribedAsTheFileHoldsIt) {
  TempDir dir;
  const struct {
    int bits, channels;
    PixelFormat format;
    StoredModel stored;
  } cases[] = {{1, 1, kGrey8, StoredModel::Bilevel},
               {4, 1, kGrey8, StoredModel::Grey},
               {8, 1, kGrey8, StoredModel::Grey},
               {16, 1, kGrey16, StoredModel::Grey},
               {8, 2, kGreyAlpha8, StoredModel::Grey}};
  for (const auto& c : cases) {
    const std::string path = dir.File("grey.tif");
    // 1-bit and 4-bit grey are both described as kGrey8, while Bits keeps the file's own depth and
    // Stored tells bilevel apart from grey.
    if (c.bits < 8)  // packed rows of the fixture's own; no pixels needed
      test::WriteTiff(path, Spec(8, 8, c.bits, c.channels), {});
    else
      test::WriteTiff(path, Spec(8, 8, c.bits, c.channels));
    const Described d = Describe(path);
    EXPECT_TRUE(d.Info.ImageIsOk) << c.bits;
    EXPECT_TRUE(d.Messages.empty()) << c.bits;
    EXPECT_EQ(d.Info.Bits, c.bits);
    EXPECT_EQ(d.Info.Channels, c.channels);
    EXPECT_EQ(d.Info.Format, c.format) << c.bits;
    EXPECT_EQ(d.Info.Stored, c.stored) << c.bits;
  }
}

TEST(TiffInfo, NotATiffIsRefusedWithoutAMessage) {
  TempDir dir;
  const std::string path = dir.File("notes.tif");
  const std::string text = "These are notes, not an image.\n";
  test::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  const Described d = Describe(path);
  // Bytes that are not a TIFF are refused without a message, yet ImageType is already TIF and
  // FileSize is already read.
  EXPECT_FALSE(d.Info.ImageIsOk);
  EXPECT_TRUE(d.Messages.empty());
  EXPECT_EQ(d.Info.ImageType, FileType::TIF);
  EXPECT_EQ(d.Info.FileSize, static_cast<std::int64_t>(text.size()));

  const Described missing = Describe(dir.File("missing.tif"));
  EXPECT_FALSE(missing.Info.ImageIsOk);
  EXPECT_TRUE(missing.Messages.empty());
  // A file that does not exist reports a FileSize of -1.
  EXPECT_EQ(missing.Info.FileSize, -1);
}

TEST(TiffInfo, SampleTypesNoReaderShowsAreRefused) {
  TempDir dir;
  const struct {
    int bits, format;
    const char* message;
  } cases[] = {
      {16, SAMPLEFORMAT_INT, kSigned},
      {8, SAMPLEFORMAT_INT, kSigned},
      {64, SAMPLEFORMAT_IEEEFP,
       "The image holds 64-bit floating-point samples"},
      {8, SAMPLEFORMAT_VOID, "The image holds samples of an undefined type"}};
  for (const auto& c : cases) {
    TiffSpec s = Spec(4, 4, c.bits, 3);
    s.SampleFormat = c.format;
    const std::string path = dir.File("f.tif");
    test::WriteTiff(path, s);
    const Described d = Describe(path);
    EXPECT_FALSE(d.Info.ImageIsOk) << c.bits << " " << c.format;
    EXPECT_EQ(d.Messages, std::vector<std::string>{c.message});
  }
  TiffSpec u = Spec(4, 4, 16, 4);
  u.SampleFormat = SAMPLEFORMAT_UINT;
  test::WriteTiff(dir.File("u.tif"), u);
  // Unsigned 16-bit RGBA is accepted, so the refusals above come from the sample type and not the
  // depth.
  EXPECT_TRUE(Describe(dir.File("u.tif")).Info.ImageIsOk);
  // Half floats are read as single precision, and shown as the file has
  // them.
  TiffSpec half = Spec(4, 4, 16, 3);
  half.SampleFormat = SAMPLEFORMAT_IEEEFP;
  test::WriteTiff(dir.File("h.tif"), half);
  const Described h = Describe(dir.File("h.tif"));
  EXPECT_TRUE(h.Info.ImageIsOk);
  // The format is 32-bit float, while Bits and StoredFloat still record the file's own 16-bit
  // float samples.
  EXPECT_EQ(h.Info.Format, kRgbF32);
  EXPECT_EQ(h.Info.Bits, 16);
  EXPECT_TRUE(h.Info.StoredFloat);
}

TEST(TiffInfo, ColourModelsAreReadOrRefusedByName) {
  TempDir dir;
  const struct {
    int channels, photometric;
    const char* message;  // null: read
    PixelFormat format;
  } cases[] = {
      {4, PHOTOMETRIC_SEPARATED, nullptr, kCmyk8},
      {5,
       PHOTOMETRIC_SEPARATED,
       nullptr,
       {SampleType::U8, ColorModel::Cmyk, true}},
      {3, PHOTOMETRIC_YCBCR, nullptr, kRgb8},  // uncompressed YCbCr
      {3,
       PHOTOMETRIC_MINISBLACK,
       "The image holds 3 grey samples per pixel without a colour meaning",
       {}},
      {3, PHOTOMETRIC_CIELAB, "The image holds Lab colours", {}},
      {3, PHOTOMETRIC_SEPARATED, "The image holds 3 inks", {}}};
  for (const auto& c : cases) {
    TiffSpec s = Spec(8, 4, 8, c.channels);
    s.Photometric = c.photometric;
    const std::string path = dir.File("p.tif");
    test::WriteTiff(path, s);
    const Described d = Describe(path);
    // A null message means the file must be accepted with the given format; a non-null message
    // means it must be refused with exactly that text.
    EXPECT_EQ(d.Info.ImageIsOk, c.message == nullptr) << c.photometric;
    if (c.message)
      EXPECT_EQ(d.Messages, std::vector<std::string>{c.message});
    else
      EXPECT_EQ(d.Info.Format, c.format) << c.photometric;
  }
}

TEST(TiffInfo, AFileThatNamesNoColourSpaceIsRefused) {
  TempDir dir;
  const std::string path = dir.File("nophoto.tif");
  WriteTaggedTiff(path, 4, 2, 8, 3, -1);
  const Described d = Describe(path);
  EXPECT_FALSE(d.Info.ImageIsOk);
  EXPECT_EQ(d.Messages, std::vector<std::string>{kNoColours});
}

TEST(TiffInfo, TheFirstFailingCheckIsTheOnlyMessage) {
  // Signed grey 32-bit: the sample type is what is reported.
  TempDir dir;
  TiffSpec s = Spec(4, 4, 32, 1);
  s.SampleFormat = SAMPLEFORMAT_INT;
  const std::string path = dir.File("many.tif");
  test::WriteTiff(path, s);
  // A signed 32-bit file fails both the sample-type check and the 32-bit check, but only kSigned
  // appears, so the sample-type check runs first.
  EXPECT_EQ(Describe(path).Messages, std::vector<std::string>{kSigned});
}

}  // namespace
}  // namespace trelvi
