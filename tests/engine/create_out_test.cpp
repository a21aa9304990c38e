/*
 * Tests how the engine creates and writes output files. CreateOutFile picks the final name, the
 * descriptor and the TIFF flavour from Output and OutInfo. It refuses when space is short, when
 * the target is the input, or when an existing file is not confirmed. Rows then go through
 * WriteLine under a ".partial" name, and CloseOutFile puts the file in place. Each test builds a
 * fresh TTrelvi, describes a RAW input with DescribeRaw, and checks names, messages from
 * ScriptedUi or OnError, and bytes on disk. The order the tests use is CreateOutFile, then
 * ReadLine, ConvertLine and WriteLine for each row, then CloseOutFile.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "engine/format_table.h"
#include "engine/image_metadata.h"
#include "engine/utils.h"
#include "operations/trelvi.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

namespace trelvi {
namespace {

namespace fs = std::filesystem;
using test::ScriptedUi;
using test::TempDir;

// Describes a RAW file by hand, as the readers would.
void DescribeRaw(TTrelvi& engine, const std::string& name, std::uint32_t w,
                 std::uint32_t h, int bits) {
  // Only fills InInfo and opens nothing, so tests that read pixels must call OpenInFile
  // afterwards.
  engine.InInfo.FileName = name;
  engine.InInfo.ImageType = FileType::RAW;
  engine.InInfo.ImageTypeDesc = "RAW";
  engine.InInfo.Width = w;
  engine.InInfo.Height = h;
  // Always three channels here; a test that wants alpha overrides the format after the call.
  engine.InInfo.SetFormat(*RgbFormat(bits, 3));
  engine.InInfo.IsLsb = true;
  engine.InInfo.ImageIsOk = true;
}

// Scoped guard that makes the free-space query return the same byte count for every path, so space
// checks do not depend on the real disk; the destructor hands nullptr back, so the guard must
// outlive the CreateOutFile call it is meant for.
class FreeSpace {
 public:
  explicit FreeSpace(std::uint64_t bytes) {
    SetFreeSpaceQuery([bytes](const std::string&) { return bytes; });
  }
  ~FreeSpace() { SetFreeSpaceQuery(nullptr); }
};

// The output's metadata needs room with its pixels, and can be what takes
// a TIFF past the classic limit.
TEST(CreateOutFile, MetadataCountsForTheSpaceAndTheBigTiff) {
  // 200000 bytes of XMP are enough to take the 183412-byte margin below past the limit.
  auto metadata = std::make_shared<ImageMetadata>();
  metadata->Xmp.assign(200000, ' ');
  // The bytes the metadata will take on disk, added to the room the second pass offers.
  const std::uint64_t extra = MetadataBytes(*metadata);
  // 36514² RGB: 183412 bytes below the limit.
  const std::uint64_t pixels = 36514ull * 36514 * 3;
  // Without metadata the output stays a classic ".tif"; with it the total crosses the limit and
  // the name becomes "big.big.tif".
  for (const bool withMetadata : {false, true}) {
    SCOPED_TRACE(withMetadata);
    TempDir dir;
    ScriptedUi ui;
    TTrelvi engine(ui);
    std::vector<std::string> errors;
    engine.OnError = [&](const std::string& m) { errors.push_back(m); };
    DescribeRaw(engine, dir.File("in.raw"), 36514, 36514, 8);
    engine.Output.Type = FileType::TIF;
    engine.OutInfo.Width = engine.OutInfo.Height = 36514;
    if (withMetadata) engine.OutInfo.Metadata = metadata;
    // Exactly the needed room is refused, so both passes fail after the name is chosen, which lets
    // the test check the name without writing four gigabytes.
    FreeSpace space(pixels + (withMetadata ? extra : 0));
    // The base name has no extension; the engine appends one that matches the type.
    EXPECT_FALSE(engine.CreateOutFile(dir.File("big")));
    EXPECT_EQ(engine.OutInfo.FileName,
              dir.File(withMetadata ? "big.big.tif" : "big.tif"));
    EXPECT_EQ(errors,
              std::vector<std::string>{
                  "There is not enough space on the destination directory"});
  }
}

// KRO4 always has four channels and is not LSB, while RAW and TIF have three and are LSB; bpp is
// channels times bits/8, for example 4 × 16/8 = 8 for 16-bit KRO4.
TEST(CreateOutFile, DescriptorAndNameFollowTheOutputType) {
  const struct {
    FileType type;
    int bits;
    const char* ext;
    int channels, bpp;
    bool lsb;
  } cases[] = {
      {FileType::KRO4, 8, ".kro", 4, 4, false},
      {FileType::KRO4, 16, ".kro", 4, 8, false},
      {FileType::RAW, 8, ".raw", 3, 3, true},
      {FileType::RAW, 16, ".raw", 3, 6, true},
      {FileType::TIF, 8, ".tif", 3, 3, true},
      {FileType::TIF, 16, ".tif", 3, 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext + std::to_string(c.bits));
    TempDir dir;
    ScriptedUi ui;
    TTrelvi engine(ui);
    DescribeRaw(engine, dir.File("in.raw"), 7, 3, c.bits);
    // The input's alpha never matters: the format decides the channels.
    engine.InInfo.SetFormat(*RgbFormat(c.bits, 4));
    engine.Output.Type = c.type;
    engine.OutInfo.Width = 7;
    engine.OutInfo.Height = 3;
    ASSERT_TRUE(engine.CreateOutFile(dir.File("out")));
    EXPECT_TRUE(engine.OutOpen);
    EXPECT_EQ(engine.OutInfo.FileName, dir.File(std::string("out") + c.ext));
    EXPECT_EQ(engine.OutInfo.Channels, c.channels);
    EXPECT_EQ(engine.OutInfo.BytesPerPixel, c.bpp);
    EXPECT_EQ(engine.OutInfo.Bits, c.bits);
    EXPECT_EQ(engine.OutInfo.IsLsb, c.lsb);
    // For a 7-pixel row this is 21 bytes for 8-bit RAW and 56 for 16-bit KRO4.
    EXPECT_EQ(engine.OutInfo.ScanLineSize, 7u * c.bpp);
    // Written under a partial name until it is whole.
    EXPECT_TRUE(fs::exists(engine.OutInfo.FileName + ".partial"));
    EXPECT_FALSE(fs::exists(engine.OutInfo.FileName));
    EXPECT_TRUE(ui.Messages.empty());
    // Closing frees the row buffer and moves the partial file to its final name.
    EXPECT_TRUE(engine.CloseOutFile());
    EXPECT_EQ(engine.OutInfo.ScanLine, nullptr);
    EXPECT_TRUE(fs::exists(engine.OutInfo.FileName));
    EXPECT_FALSE(fs::exists(engine.OutInfo.FileName + ".partial"));
  }
}

// size is side² × 3 × bits/8: 36514² × 3 = 3999816588 is under the limit and 36515² × 3 =
// 4000035675 is over it. LZW's threshold is two thirds of the limit, so 29814² × 3 = 2666623788
// stays classic and 29815² × 3 = 2666802675 becomes BigTIFF. At 16 bits, 30000² × 6 = 5.4e9.
TEST(CreateOutFile, BigTiffDecisionAndFreeSpaceAreOnTheUncompressedSize) {
  const struct {
    std::uint32_t side;
    int bits;
    bool lzw;
    const char* ext;
    std::uint64_t size;
  } cases[] = {
      {36514, 8, false, ".tif", 3999816588ull},
      {36515, 8, false, ".big.tif", 4000035675ull},
      {36515, 8, true, ".big.tif", 4000035675ull},
      // LZW can grow noisy data by half: from two thirds of the limit on,
      // an LZW output is a BigTIFF.
      {29814, 8, true, ".tif", 2666623788ull},
      {29815, 8, true, ".big.tif", 2666802675ull},
      {29815, 8, false, ".tif", 2666802675ull},
      {36514, 8, true, ".big.tif", 3999816588ull},
      {30000, 16, false, ".big.tif", 5400000000ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    TempDir dir;
    ScriptedUi ui;
    TTrelvi engine(ui);
    std::vector<std::string> errors;
    engine.OnError = [&](const std::string& m) { errors.push_back(m); };
    DescribeRaw(engine, dir.File("in.raw"), c.side, c.side, c.bits);
    engine.Output.Type = FileType::TIF;
    engine.OutInfo.Width = c.side;
    engine.OutInfo.Height = c.side;
    // The codec changes only the BigTIFF decision; the space check uses the uncompressed size in
    // both cases.
    engine.Output.Codec = c.lzw ? Compression::Lzw : Compression::None;
    // Exactly as much room as the pixels need is not enough.
    FreeSpace space(c.size);
    // The refusal comes before any file is made, as the exists check below confirms.
    EXPECT_FALSE(engine.CreateOutFile(dir.File("big")));
    EXPECT_EQ(engine.OutInfo.FileName, dir.File(std::string("big") + c.ext));
    EXPECT_EQ(errors,
              std::vector<std::string>{
                  "There is not enough space on the destination directory"});
    EXPECT_FALSE(engine.OutOpen);
    EXPECT_FALSE(fs::exists(engine.OutInfo.FileName));
    EXPECT_TRUE(ui.Messages.empty());
  }
}

// SetOutputChoice sets the type and codec together; deflate and zstd switch to BigTIFF at the same
// side as LZW (29815, not 29814).
TEST(CreateOutFile, DeflateAndZstdOutputsTakeTheLzwBigTiffRule) {
  for (OutputChoice choice : {OutputChoice::TifDeflate, OutputChoice::TifZstd})
    for (const auto& [side, ext] :
         {std::pair<std::uint32_t, const char*>{29814, ".tif"},
          {29815, ".big.tif"}}) {
      SCOPED_TRACE(side);
      TempDir dir;
      ScriptedUi ui;
      TTrelvi engine(ui);
      DescribeRaw(engine, dir.File("in.raw"), side, side, 8);
      SetOutputChoice(engine.Output, choice);
      engine.OutInfo.Width = side;
      engine.OutInfo.Height = side;
      FreeSpace space(1);  // stops before anything is written
      EXPECT_FALSE(engine.CreateOutFile(dir.File("big")));
      EXPECT_EQ(engine.OutInfo.FileName, dir.File(std::string("big") + ext));
      EXPECT_FALSE(fs::exists(engine.OutInfo.FileName));
    }
}

// 10 × 10 × 3 = 300 bytes of pixels, so 301 is accepted while exactly 300 would be refused.
TEST(CreateOutFile, OneByteMoreThanNeededIsEnough) {
  TempDir dir;
  TTrelvi engine;
  DescribeRaw(engine, dir.File("in.raw"), 10, 10, 8);
  engine.Output.Type = FileType::RAW;
  engine.OutInfo.Width = 10;
  engine.OutInfo.Height = 10;
  FreeSpace space(301);
  EXPECT_TRUE(engine.CreateOutFile(dir.File("out")));
  engine.CloseOutFile();
}

// ForceLarge makes even a tiny 10 × 10 image a BigTIFF, and the name takes ".big.tif" as it does
// past the limit.
TEST(CreateOutFile, ForcedBigTiffIsWrittenAndReadsBack) {
  TempDir dir;
  const auto pixels = test::MakePixels(10, 10, 3, 16);
  test::WriteBytes(dir.File("in.raw"), pixels);
  TTrelvi engine;
  DescribeRaw(engine, dir.File("in.raw"), 10, 10, 16);
  ASSERT_TRUE(engine.OpenInFile(engine.InInfo.FileName));
  engine.Output.ForceLarge = true;
  engine.Output.Type = FileType::TIF;
  engine.OutInfo.Width = 10;
  engine.OutInfo.Height = 10;
  ASSERT_TRUE(engine.CreateOutFile(dir.File("small")));
  EXPECT_EQ(engine.OutInfo.FileName, dir.File("small.big.tif"));
  for (std::uint32_t y = 0; y < 10; ++y) {
    // ReadLine and WriteLine return byte counts: 10 pixels × 3 samples × 2 bytes = 60.
    ASSERT_EQ(engine.ReadLine(y), 60);
    // Input and output are both 16-bit RGB, so the row passes through unchanged.
    engine.ConvertLine(engine.InInfo, 0, engine.OutInfo, 0, 10);
    ASSERT_EQ(engine.WriteLine(y), 60);
  }
  ASSERT_TRUE(engine.CloseOutFile());
  engine.CloseInFile();
  const auto img = test::ReadTiff(dir.File("small.big.tif"));
  EXPECT_TRUE(img.BigTiff);
  EXPECT_EQ(img.Bits, 16);
  EXPECT_EQ(img.Pixels, pixels);
}

// Both codecs must give one row per strip, contiguous RGB, 240 dpi in inches and no tiling.
TEST(CreateOutFile, TiffTagsOfPlainAndLzwOutputs) {
  for (bool lzw : {false, true}) {
    TempDir dir;
    TTrelvi engine;
    DescribeRaw(engine, dir.File("in.raw"), 5, 2, 8);
    engine.Output.Codec = lzw ? Compression::Lzw : Compression::None;
    engine.Output.Type = FileType::TIF;
    engine.OutInfo.Width = 5;
    engine.OutInfo.Height = 2;
    ASSERT_TRUE(engine.CreateOutFile(dir.File("t")));
    // 5 pixels × 3 bytes = 15, the whole scan line.
    std::fill_n(engine.OutInfo.ScanLine, 15, 9);
    ASSERT_EQ(engine.WriteLine(0), 15);
    ASSERT_EQ(engine.WriteLine(1), 15);
    ASSERT_TRUE(engine.CloseOutFile());

    TIFF* t = TIFFOpen(dir.File("t.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::uint32_t width = 0, height = 0, rps = 0;
    std::uint16_t bits = 0, spp = 0, comp = 0, planar = 0, photo = 0, unit = 0;
    float xres = 0, yres = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    EXPECT_EQ(width, 5u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(rps, 1u);
    EXPECT_EQ(comp, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(photo, PHOTOMETRIC_RGB);
    EXPECT_FLOAT_EQ(xres, 240.0f);
    EXPECT_FLOAT_EQ(yres, 240.0f);
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_FALSE(TIFFIsTiled(t));
    TIFFClose(t);
  }
}

// Three paths name the same file: the direct path, one through "sub/..", and a symlink. The
// refusal must hold for each, so a plain string match on the names would not pass.
TEST(CreateOutFile, NeverOverwritesTheInputWhateverItsSpelling) {
  TempDir dir;
  fs::create_directories(dir.Path() / "sub");
  // The link is made before its target exists; the file is written on the next lines.
  fs::create_symlink(dir.File("in_4X4.raw"), dir.File("link_4X4.raw"));
  const auto original = test::MakePixels(4, 4, 3, 8);
  test::WriteBytes(dir.File("in_4X4.raw"), original);
  const std::string spellings[] = {
      dir.File("in_4X4.raw"),
      dir.File("sub/../in_4X4.raw"),
      dir.File("link_4X4.raw"),
  };
  for (const auto& input : spellings) {
    SCOPED_TRACE(input);
    ScriptedUi ui;
    // A yes answer is queued so that a wrongly asked overwrite question would go ahead; the test
    // expects only the error dialog.
    ui.AnswerYesNo(MsgResult::Yes);  // must never be asked
    TTrelvi engine(ui);
    DescribeRaw(engine, input, 4, 4, 8);
    engine.Output.Type = FileType::RAW;
    engine.OutInfo.Width = 4;
    engine.OutInfo.Height = 4;
    // With ".raw" appended this names the input file itself.
    EXPECT_FALSE(engine.CreateOutFile(dir.File("in_4X4")));
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, "Cannot overwrite input file");
    EXPECT_TRUE(ui.Messages[0].IsDialog);
    EXPECT_EQ(ui.Messages[0].Icon, MsgIcon::Error);
    EXPECT_EQ(ui.Messages[0].Buttons, MsgButtons::Ok);
    EXPECT_FALSE(engine.OutOpen);
    EXPECT_EQ(test::ReadBytes(dir.File("in_4X4.raw")), original);
  }
}

TEST(CreateOutFile, ExistingOutputIsReplacedOnlyAfterYes) {
  for (MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
    TempDir dir;
    // The old file is longer than the 6-byte output, so the Yes branch shows it is replaced, with
    // no trailing 0xAB bytes left.
    const std::vector<std::uint8_t> old(1000, 0xAB);
    test::WriteBytes(dir.File("out.raw"), old);
    ScriptedUi ui;
    ui.AnswerYesNo(answer);
    TTrelvi engine(ui);
    DescribeRaw(engine, dir.File("in.raw"), 2, 1, 8);
    engine.Output.Type = FileType::RAW;
    engine.OutInfo.Width = 2;
    engine.OutInfo.Height = 1;
    const bool created = engine.CreateOutFile(dir.File("out"));
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text,
              "Output file exists. Do you want to overwrite it?");
    EXPECT_EQ(ui.Messages[0].Icon, MsgIcon::Question);
    EXPECT_EQ(ui.Messages[0].Buttons, MsgButtons::YesNo);
    if (answer == MsgResult::No) {
      EXPECT_FALSE(created);
      EXPECT_FALSE(engine.OutOpen);
      EXPECT_EQ(test::ReadBytes(dir.File("out.raw")), old);
    } else {
      ASSERT_TRUE(created);
      std::fill_n(engine.OutInfo.ScanLine, 6, 1);
      EXPECT_EQ(engine.WriteLine(0), 6);
      EXPECT_TRUE(engine.CloseOutFile());
      EXPECT_EQ(test::ReadBytes(dir.File("out.raw")),
                std::vector<std::uint8_t>(6, 1));
    }
  }
}

// Plenty of space is offered, so the failure can only come from creating the file in a missing
// folder.
TEST(CreateOutFile, UncreatableFileIsAWriteError) {
  for (FileType type : {FileType::RAW, FileType::KRO4, FileType::TIF}) {
    ScriptedUi ui;
    TTrelvi engine(ui);
    DescribeRaw(engine, "/nonexistent/in.raw", 2, 1, 8);
    engine.Output.Type = type;
    engine.OutInfo.Width = 2;
    engine.OutInfo.Height = 1;
    FreeSpace space(1u << 30);
    EXPECT_FALSE(engine.CreateOutFile("/nonexistent/folder/out"));
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{"Write to file error"});
    EXPECT_FALSE(engine.OutOpen);
    // CloseOutFile is still called with nothing open.
    engine.CloseOutFile();
  }
}

// Runs body in a child process whose files may not grow past limitBytes, and
// returns the child's exit status.
template <class Body>
int WithFileSizeLimit(rlim_t limitBytes, Body body) {
  // The size limit and the ignored signal must apply only to the child, not to the test process.
  const pid_t pid = fork();
  if (pid == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{limitBytes, limitBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit skips the atexit handlers and gtest teardown in the child.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that died from a signal maps to 100, which fails the caller's expectation of 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// 10000 × 100 × 3 = 3000000 bytes, far past the 100000-byte limit. The child returns 2 if creation
// failed, 0 if a failure was reported, and 1 if the whole file claimed success.
TEST(WriteLine, AFullDiskIsNeverReportedAsSuccess) {
  for (FileType type : {FileType::RAW, FileType::KRO4, FileType::TIF}) {
    SCOPED_TRACE(static_cast<int>(type));
    TempDir dir;
    const int code = WithFileSizeLimit(100000, [&] {
      TTrelvi engine;
      DescribeRaw(engine, dir.File("in.raw"), 10000, 100, 8);
      engine.Output.Type = type;
      engine.OutInfo.Width = 10000;
      engine.OutInfo.Height = 100;
      if (!engine.CreateOutFile(dir.File("out"))) return 2;
      for (std::uint32_t y = 0; y < 100; ++y) {
        if (engine.WriteLine(y) !=
            static_cast<std::int32_t>(engine.OutInfo.ScanLineSize))
          return 0;  // the failure was seen at a row
      }
      return engine.CloseOutFile() ? 1 : 0;  // or when completing the file
    });
    EXPECT_EQ(code, 0);
  }
}

// A RAW input described by hand streams into every output format.
TEST(Engine, RawInputStreamsIntoEveryFormat) {
  // TIF appears twice to cover plain and LZW; RAW and KRO4 only ever use no compression.
  const struct {
    FileType type;
    bool lzw;
    const char* name;
  } outputs[] = {{FileType::TIF, false, "o.tif"},
                 {FileType::TIF, true, "o.tif"},
                 {FileType::RAW, false, "o.raw"},
                 {FileType::KRO4, false, "o.kro"}};
  for (int bits : {8, 16})
    for (const auto& o : outputs) {
      SCOPED_TRACE(std::string(o.name) + " lzw=" + std::to_string(o.lzw) +
                   " bits=" + std::to_string(bits));
      TempDir dir;
      // Odd sizes keep rows from lining up with any power of two.
      const std::uint32_t w = 37, h = 23;
      const auto pixels = test::MakePixels(w, h, 3, bits);
      test::WriteBytes(dir.File("in.raw"), pixels);
      TTrelvi engine;
      DescribeRaw(engine, dir.File("in.raw"), w, h, bits);
      ASSERT_TRUE(engine.OpenInFile(engine.InInfo.FileName));
      engine.Output.Type = o.type;
      engine.Output.Codec = o.lzw ? Compression::Lzw : Compression::None;
      engine.OutInfo.Width = w;
      engine.OutInfo.Height = h;
      ASSERT_TRUE(engine.CreateOutFile(dir.File("o")));
      for (std::uint32_t y = 0; y < h; ++y) {
        ASSERT_GT(engine.ReadLine(y), 0);
        engine.ConvertLine(engine.InInfo, 0, engine.OutInfo, 0, w);
        ASSERT_EQ(engine.WriteLine(y),
                  static_cast<std::int32_t>(engine.OutInfo.ScanLineSize));
      }
      ASSERT_TRUE(engine.CloseOutFile());
      engine.CloseInFile();

      const std::string out = dir.File(o.name);
      // TIF and RAW must hold the input bytes unchanged; KRO4 adds an alpha channel.
      if (o.type == FileType::TIF) {
        const auto img = test::ReadTiff(out);
        EXPECT_EQ(img.Compression, o.lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
        EXPECT_EQ(img.Pixels, pixels);
      } else if (o.type == FileType::RAW) {
        EXPECT_EQ(test::ReadBytes(out), pixels);
      } else {
        // Builds the expected KRO4 pixels: each RGB pixel is followed by an opaque alpha of
        // all-ones bytes, one for 8-bit and two for 16-bit. MakeKro then wraps them in the file
        // layout.
        std::vector<std::uint8_t> rgba;
        const int bps = bits / 8;
        for (std::size_t i = 0; i < pixels.size(); i += 3 * bps) {
          rgba.insert(rgba.end(), pixels.begin() + i,
                      pixels.begin() + i + 3 * bps);
          for (int b = 0; b < bps; ++b) rgba.push_back(0xFF);
        }
        EXPECT_EQ(test::ReadBytes(out), test::MakeKro(w, h, bits, rgba));
      }
    }
}

}  // namespace
}  // namespace trelvi
