// The smaller pictures a file holds of itself, which the preview and
// `trelvi thumbnail` read instead of every pixel: a JPEG decoded at 1/2,
// 1/4 or 1/8 (equal to djpeg's decoding at that scale, both being
// libjpeg-turbo), a pyramidal TIFF's reduced levels in either layout
// (equal to libvips' reading of that level), and the rules that choose
// among them.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "engine/formats/tiff/tiff_levels.h"
#include "engine/image_input.h"
#include "engine/preview/preview.h"
#include "support/fixtures.h"
#include "support/oracles.h"

namespace trelvi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Quote;
using test::TempDir;

// Describes a file for a test; DescribeFile is expected to return false, and a true result fails
// the test with the file's name.
TFileInfo Described(const std::string& file) {
  TFileInfo info;
  info.FileName = file;
  EXPECT_FALSE(DescribeFile(info)) << file;
  return info;
}

// What ReadReduced gives back: Found stays false when the format opens no reduced picture, and
// Image is filled by OpenReduced.
struct Reduced {
  bool Found = false;
  ImageDescription Image;
  Bytes Pixels;  // every row, read in order
};

// The unit's reduced picture of at least minLongSide, read whole.
Reduced ReadReduced(const TFileInfo& info, std::uint32_t minLongSide) {
  Reduced r;
  const FormatUnit* unit = FindFormat(info.ImageType);
  // A format without OpenReduced fails the test and yields an empty result instead of a crash.
  EXPECT_TRUE(unit && unit->OpenReduced);
  if (!unit || !unit->OpenReduced) return r;
  std::unique_ptr<ImageReader> reader =
      unit->OpenReduced(info, minLongSide, r.Image);
  if (!reader) return r;
  r.Found = true;
  // Rows are read by number into one buffer and appended in order, so Pixels ends as Height ×
  // RowBytes bytes, comparable byte for byte with an oracle's whole image.
  const auto rowBytes = static_cast<std::uint32_t>(r.Image.RowBytes());
  Bytes row(rowBytes);
  for (std::uint32_t y = 0; y < r.Image.Height; ++y) {
    EXPECT_EQ(reader->ReadRow(y, row.data(), rowBytes), rowBytes)
        << info.FileName << " row " << y;
    r.Pixels.insert(r.Pixels.end(), row.begin(), row.end());
  }
  return r;
}

// Pillow reads the PNM files, cjpeg makes each JPEG and djpeg gives the scaled decoding it is
// compared with.
bool HaveJpegOracles() {
  return !test::PillowPython().empty() && test::HaveCommand("cjpeg") &&
         test::HaveCommand("djpeg");
}

TEST(ReducedJpeg, TheSmallestScaleAtLeastTheSizeIsDjpegsDecoding) {
  if (!HaveJpegOracles()) GTEST_SKIP() << "Pillow, cjpeg or djpeg missing";
  TempDir dir;
  // For 1000 × 600 the long side is 125 at 1/8, 250 at 1/4 and 500 at 1/2: 125 picks 1/8, 126
  // needs 1/4, 251 needs 1/2, and 501 or more finds no scale, the full size included.
  const struct {
    const char* Name;
    std::uint32_t Width, Height;
    int Channels;
    const char* CjpegOptions;
    std::uint32_t MinLongSide;
    unsigned Denominator;  // 0: no reduced picture
  } cases[] = {
      {"1/8 just large enough", 1000, 600, 3, "", 125, 8},
      {"one pixel more: 1/4", 1000, 600, 3, "", 126, 4},
      {"exactly a quarter", 1000, 600, 3, "", 250, 4},
      {"half", 1000, 600, 3, "", 251, 2},
      {"even half is too small", 1000, 600, 3, "", 501, 0},
      {"the whole size asked", 1000, 600, 3, "", 1000, 0},
      // Odd sides round up, as libjpeg-turbo sizes its output.
      {"odd sides, tall", 301, 1003, 3, "", 100, 8},
      {"grey", 803, 517, 1, "", 120, 4},
      {"4:4:4 progressive", 640, 480, 3, "-sample 1x1 -progressive", 200, 2},
      {"restart markers", 777, 333, 3, "-restart 1", 90, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string pnm = dir.File("in.pnm");
    const std::string jpg = dir.File("in.jpg");
    test::WritePnm(pnm, c.Width, c.Height, c.Channels,
                   test::PhotoPixels(c.Width, c.Height, c.Channels));
    // cjpeg's own options vary the JPEG's sampling, progression and restart markers for each case.
    ASSERT_EQ(test::Shell("cjpeg -quality 85 " + std::string(c.CjpegOptions) +
                          " -outfile " + Quote(jpg) + " " + Quote(pnm)),
              0);
    const TFileInfo info = Described(jpg);
    const Reduced r = ReadReduced(info, c.MinLongSide);
    // A denominator of 0 means no reduced picture may be found; the case then stops here.
    ASSERT_EQ(r.Found, c.Denominator != 0);
    if (!r.Found) continue;
    const unsigned n = c.Denominator;
    // Sides divide by n rounding up: 301 × 1003 at 1/8 gives (301 + 7) / 8 = 38 by (1003 + 7) / 8
    // = 126.
    EXPECT_EQ(r.Image.Width, (c.Width + n - 1) / n);
    EXPECT_EQ(r.Image.Height, (c.Height + n - 1) / n);
    // The reduced picture keeps the full image's pixel format.
    EXPECT_EQ(r.Image.Format, info.Format);
    const std::string scaled = dir.File("scaled.pnm");
    // djpeg decodes the same file at the same scale to PNM for the byte comparison.
    ASSERT_EQ(test::Shell("djpeg -scale 1/" + std::to_string(n) +
                          " -pnm -outfile " + Quote(scaled) + " " + Quote(jpg)),
              0);
    const Bytes want = test::PillowPixels(scaled);
    ASSERT_EQ(r.Pixels.size(), want.size());
    EXPECT_TRUE(r.Pixels == want) << "pixels differ from djpeg's";
  }
}

// Pixels of level `index` as libvips reads it: a page of the main chain or
// a SubIFD of the first page.
Bytes VipsLevel(const TempDir& dir, const std::string& file, bool subifd,
                int index) {
  const std::string out = dir.File("level.png");
  // Level 0 is the image itself, so level i is SubIFD i - 1 of the first page, or page i of the
  // main chain.
  const std::string option = subifd
                                 ? "[subifd=" + std::to_string(index - 1) + "]"
                                 : "[page=" + std::to_string(index) + "]";
  // On a vips failure the result is empty, which then fails the size assertion.
  if (test::Shell("vips copy " + Quote(file + option) + " " + Quote(out)) != 0)
    return {};
  return test::PillowPixels(out);
}

TEST(ReducedTiff, TheSmallestLevelAtLeastTheSizeIsLibvipsReading) {
  if (test::PillowPython().empty() || !test::HaveCommand("vips"))
    GTEST_SKIP() << "Pillow or vips missing";
  TempDir dir;
  // libvips halves rounding down, down to one tile: 1000 x 700 has levels
  // of 500 x 350 and 250 x 175 with tiles of 256.
  const struct {
    const char* Name;
    std::uint32_t Width, Height;
    int Channels;
    const char* VipsOptions;
    std::uint32_t MinLongSide;
    int Level;  // 0: none
    std::uint32_t LevelWidth, LevelHeight;
  } cases[] = {
      {"main chain, smallest", 1000, 700, 3, "--compression deflate", 100, 2,
       250, 175},
      {"main chain, exactly the smallest", 1000, 700, 3, "--compression lzw",
       250, 2, 250, 175},
      {"main chain, the middle one", 1000, 700, 3, "--compression deflate", 251,
       1, 500, 350},
      {"main chain, none large enough", 1000, 700, 3, "", 501, 0, 0, 0},
      {"SubIFDs, smallest", 1000, 700, 3, "--subifd --compression deflate", 64,
       2, 250, 175},
      {"SubIFDs, the middle one", 1000, 700, 3, "--subifd", 300, 1, 500, 350},
      {"SubIFDs, none large enough", 1000, 700, 3, "--subifd", 800, 0, 0, 0},
      {"grey, odd sides", 1201, 603, 1, "--compression deflate", 300, 2, 300,
       150},
      {"tall, JPEG tiles", 517, 1500, 3, "--compression jpeg --Q 90", 376, 1,
       258, 750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string pnm = dir.File("in.pnm");
    const std::string tif = dir.File("pyramid.tif");
    test::WritePnm(pnm, c.Width, c.Height, c.Channels,
                   test::PhotoPixels(c.Width, c.Height, c.Channels));
    // Every case writes a tiled pyramid with 256 × 256 tiles; VipsOptions chooses compression and
    // whether levels go in SubIFDs.
    ASSERT_EQ(test::Shell("vips tiffsave " + Quote(pnm) + " " + Quote(tif) +
                          " --tile --pyramid --tile-width 256 --tile-height "
                          "256 " +
                          c.VipsOptions),
              0);
    const TFileInfo info = Described(tif);
    const Reduced r = ReadReduced(info, c.MinLongSide);
    ASSERT_EQ(r.Found, c.Level != 0);
    if (!r.Found) continue;
    EXPECT_EQ(r.Image.Width, c.LevelWidth);
    EXPECT_EQ(r.Image.Height, c.LevelHeight);
    EXPECT_EQ(r.Image.Format, info.Format);
    // Whether the levels are SubIFDs is read from the options the file was written with.
    const Bytes want = VipsLevel(
        dir, tif,
        std::string(c.VipsOptions).find("subifd") != std::string::npos,
        c.Level);
    ASSERT_EQ(r.Pixels.size(), want.size());
    // With JPEG-compressed tiles the pixels are compared by a PSNR of at least 40 instead of byte
    // for byte.
    if (std::string(c.VipsOptions).find("jpeg") != std::string::npos)
      EXPECT_GE(test::Psnr(r.Pixels, want), 40.0);
    else
      EXPECT_TRUE(r.Pixels == want) << "pixels differ from libvips'";
  }
}

// A TIFF written level by level with libtiff, for what no writer of
// pyramids makes on purpose: pages that are no levels, levels of another
// shape or pixel layout, a codec libtiff lacks.
struct LevelSpec {
  std::uint32_t Width = 0, Height = 0;
  // The tag value marking a reduced-resolution image; a LevelSpec with 0 is another page.
  std::uint32_t SubfileType = FILETYPE_REDUCEDIMAGE;
  int Channels = 3;
  int Bits = 8;
  bool Tiled = true;
  bool Separate = false;
  bool InSubIfd = false;  // listed in the first directory's SubIFDs
  // Every pixel's samples; 8-bit.
  std::vector<std::uint8_t> Colour = {0, 0, 255};
};

void WriteLevels(const std::string& file,
                 const std::vector<LevelSpec>& levels) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_TRUE(t);
  // How many levels go into the first directory's SubIFD tag.
  const auto subifds = static_cast<std::uint16_t>(
      std::count_if(levels.begin(), levels.end(),
                    [](const LevelSpec& l) { return l.InSubIfd; }));
  // libtiff writes the directories that follow one listing SubIFDs as
  // those SubIFDs, then goes on with the main chain.
  std::vector<const LevelSpec*> order = {&levels[0]};
  // SubIFD levels come straight after the first directory, the rest of the main chain after them.
  for (const LevelSpec& l : levels)
    if (l.InSubIfd) order.push_back(&l);
  for (std::size_t i = 1; i < levels.size(); ++i)
    if (!levels[i].InSubIfd) order.push_back(&levels[i]);
  bool first = true;
  for (const LevelSpec* l : order) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, l->Width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l->Height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l->Bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l->Channels);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 l->Channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG,
                 l->Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The first directory writes no SubfileType tag.
    if (!first) TIFFSetField(t, TIFFTAG_SUBFILETYPE, l->SubfileType);
    if (first && subifds > 0) {
      // Zero offsets only reserve the entries; libtiff writes the real offsets as it writes the
      // SubIFD directories.
      std::vector<std::uint64_t> zeros(subifds, 0);
      TIFFSetField(t, TIFFTAG_SUBIFD, subifds, zeros.data());
    }
    // Separate planes write one plane for each channel with one sample a pixel; contiguous layout
    // writes one plane with all channels interleaved.
    const int planes = l->Separate ? l->Channels : 1;
    const int perPixel = l->Separate ? 1 : l->Channels;
    const std::size_t sampleBytes = l->Bits / 8;
    if (l->Tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
      // One 16 × 16 tile, filled once for each plane and written at every tile position.
      Bytes tile(16 * 16 * perPixel * sampleBytes);
      for (int s = 0; s < planes; ++s) {
        for (std::size_t i = 0; i < 16 * 16 * std::size_t(perPixel); ++i)
          std::memset(&tile[i * sampleBytes],
                      l->Colour[l->Separate ? s : i % perPixel], sampleBytes);
        // Tile positions step by 16 until they pass the width and height, so edge tiles reach past
        // the image.
        for (std::uint32_t y = 0; y < l->Height; y += 16)
          for (std::uint32_t x = 0; x < l->Width; x += 16)
            ASSERT_GE(TIFFWriteTile(t, tile.data(), x, y, 0,
                                    static_cast<std::uint16_t>(s)),
                      0);
      }
    } else {
      // Strips of 8 rows; each row is written by TIFFWriteScanline, which returns 1 on success.
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
      Bytes row(l->Width * perPixel * sampleBytes);
      // With separate planes libtiff takes all rows of one plane before the next, which this loop
      // order keeps.
      for (int s = 0; s < planes; ++s) {
        for (std::size_t i = 0; i < l->Width * std::size_t(perPixel); ++i)
          std::memset(&row[i * sampleBytes],
                      l->Colour[l->Separate ? s : i % perPixel], sampleBytes);
        for (std::uint32_t y = 0; y < l->Height; ++y)
          ASSERT_EQ(TIFFWriteScanline(t, row.data(), y,
                                      static_cast<std::uint16_t>(s)),
                    1);
      }
    }
    // Finishes this directory; the next iteration's fields belong to a new one.
    ASSERT_EQ(TIFFWriteDirectory(t), 1);
    first = false;
  }
  TIFFClose(t);
}

// Rewrites the Compression of the directory at `index` of the main chain
// to a codec libtiff is built without (JPEG 2000's 34712), as a file from a
// slide scanner would have it.
void MakeCodecUnknown(const std::string& file, int index) {
  TIFF* t = TIFFOpen(file.c_str(), "r");
  ASSERT_TRUE(t);
  // Directories are counted along the main chain from 0.
  ASSERT_EQ(TIFFSetDirectory(t, static_cast<tdir_t>(index)), 1);
  const std::uint64_t at = TIFFCurrentDirOffset(t);
  // Only the offset is needed; the file is closed before its bytes are rewritten.
  TIFFClose(t);
  Bytes bytes = test::ReadBytes(file);
  // Reads a 16-bit value least significant byte first.
  const auto get16 = [&](std::size_t p) {
    return bytes[p] | bytes[p + 1] << 8;
  };
  // A directory starts with a 2-byte entry count, followed by 12-byte entries of tag, type, count
  // and value; a 16-bit value sits in the entry's first two value bytes, at entry + 8.
  const int entries = get16(at);
  for (int e = 0; e < entries; ++e) {
    const std::size_t entry = at + 2 + 12 * e;
    if (get16(entry) != TIFFTAG_COMPRESSION) continue;
    bytes[entry + 8] = 34712 & 0xFF;
    bytes[entry + 9] = 34712 >> 8;
  }
  test::WriteBytes(file, bytes);
}

// Levels made here keep the reduced-image SubfileType and the defaults of LevelSpec.
LevelSpec Level(std::uint32_t w, std::uint32_t h,
                std::vector<std::uint8_t> colour = {0, 0, 255}) {
  LevelSpec l;
  l.Width = w;
  l.Height = h;
  l.Colour = std::move(colour);
  return l;
}

TEST(ReducedTiff, OnlyTrueReductionsInTheImagesLayoutAreLevels) {
  TempDir dir;
  const Bytes red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255};
  const auto image = [&] {
    LevelSpec l = Level(400, 300, red);
    l.SubfileType = 0;
    return l;
  };
  // Damage, when set, changes the file after it is written and before it is described.
  struct Case {
    const char* Name;
    std::vector<LevelSpec> Levels;
    std::function<void(const std::string&)> Damage;
    std::uint32_t MinLongSide;
    std::uint32_t Count;  // Describe's Levels
    // The level chosen, by its size and colour; 0 x 0: none.
    std::uint32_t Width, Height;
    Bytes Colour;
  };
  const auto page = [&](std::uint32_t w, std::uint32_t h, Bytes colour) {
    LevelSpec l = Level(w, h, std::move(colour));
    l.SubfileType = 0;  // another page, not a level
    return l;
  };
  const auto sub = [&](LevelSpec l) {
    l.InSubIfd = true;
    return l;
  };
  const auto separate = [&](LevelSpec l) {
    l.Separate = true;
    return l;
  };
  const auto striped = [&](LevelSpec l) {
    l.Tiled = false;
    return l;
  };
  const auto sixteen = [&](LevelSpec l) {
    l.Bits = 16;
    return l;
  };
  const auto grey = [&](LevelSpec l) {
    l.Channels = 1;
    l.Colour = {128};
    return l;
  };
  // Against the 400 × 300 image: 133 × 100 counts as a level though 400 / 3 is rounded down; other
  // pages, another shape, a larger size, grey or 16-bit samples are not levels and are not
  // counted; a level whose codec libtiff lacks still counts but is passed over for the next larger
  // one.
  std::vector<Case> cases = {
      {"halves rounded up",
       {image(), Level(200, 150, green), Level(100, 75)},
       nullptr,
       90,
       3,
       100,
       75,
       blue},
      {"the smallest at least the size",
       {image(), Level(200, 150, green), Level(100, 75)},
       nullptr,
       101,
       3,
       200,
       150,
       green},
      {"rounded down, and by three",
       {image(), Level(133, 100, green)},
       nullptr,
       50,
       2,
       133,
       100,
       green},
      {"none large enough",
       {image(), Level(200, 150, green)},
       nullptr,
       201,
       2,
       0,
       0,
       {}},
      {"a page that is no level is passed over",
       {image(), page(100, 75, green), Level(50, 38)},
       nullptr,
       40,
       2,
       50,
       38,
       blue},
      {"a label of another shape is no level",
       {image(), Level(200, 150, green), Level(120, 40)},
       nullptr,
       40,
       2,
       200,
       150,
       green},
      {"a level larger than the image is none",
       {image(), Level(800, 600, green)},
       nullptr,
       40,
       1,
       0,
       0,
       {}},
      {"another pixel layout is no level",
       {image(), Level(200, 150, green), grey(Level(100, 75)),
        sixteen(Level(50, 38))},
       nullptr,
       40,
       2,
       200,
       150,
       green},
      {"SubIFDs",
       {image(), sub(Level(200, 150, green)), sub(Level(100, 75))},
       nullptr,
       150,
       3,
       200,
       150,
       green},
      {"SubIFDs beside other pages",
       {image(), page(400, 300, green), sub(Level(100, 75))},
       nullptr,
       20,
       2,
       100,
       75,
       blue},
      {"planes stored apart, striped",
       {image(), separate(striped(Level(100, 75, {10, 20, 30})))},
       nullptr,
       50,
       2,
       100,
       75,
       {10, 20, 30}},
      {"a codec libtiff lacks gives way to the next larger",
       {image(), Level(200, 150, green), Level(100, 75)},
       [](const std::string& f) { MakeCodecUnknown(f, 2); },
       50,
       3,
       200,
       150,
       green},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File("levels.tif");
    WriteLevels(file, c.Levels);
    if (c.Damage) c.Damage(file);
    const TFileInfo info = Described(file);
    EXPECT_EQ(info.Width, 400u);
    EXPECT_EQ(info.Levels, c.Count);
    const Reduced r = ReadReduced(info, c.MinLongSide);
    ASSERT_EQ(r.Found, c.Width != 0);
    if (!r.Found) continue;
    EXPECT_EQ(r.Image.Width, c.Width);
    EXPECT_EQ(r.Image.Height, c.Height);
    Bytes want;
    // Each level holds one colour, so the expected pixels repeat it Width × Height times; the
    // separate-plane level must come back interleaved.
    for (std::uint32_t i = 0; i < c.Width * c.Height; ++i)
      want.insert(want.end(), c.Colour.begin(), c.Colour.end());
    EXPECT_TRUE(r.Pixels == want) << "not the level's pixels";
    // The image itself still reads as level 0.
    ImageInput in;
    ASSERT_FALSE(in.Open(info));
    // Row 299 is the image's last; a first byte of 255 shows it came from the red image and not
    // from a level.
    ASSERT_EQ(in.ReadRow(299), in.RowBytes());
    EXPECT_EQ(in.Row()[0], 255);
  }
}

// A level must be smaller than the image, not of zero size, and keep its shape within rounding:
// 501 × 351 of 1001 × 701 and 500 × 351 of 1000 × 701 pass, while 400 × 300 of 1000 × 700, scaled
// by 2.5 and about 2.33, fails. A side that cannot shrink below 1 pixel is allowed, as in 1 × 1
// and 50000 × 1 of 100000 × 3.
TEST(ReducedTiff, ReductionRule) {
  const struct {
    std::uint32_t W, H, W0, H0;
    bool Reduction;
  } cases[] = {
      {500, 350, 1000, 700, true},
      {250, 175, 1000, 700, true},
      {1, 1, 1000, 700, true},
      {501, 351, 1001, 701, true},
      {500, 351, 1000, 701, true},
      {1000, 700, 1000, 700, false},
      {1001, 700, 1000, 700, false},
      {400, 300, 1000, 700, false},
      {1, 1, 100000, 3, true},
      {50000, 1, 100000, 3, true},
      {4000, 4000, 100000, 50000, false},
      {0, 5, 10, 10, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsReductionOf(c.W, c.H, c.W0, c.H0), c.Reduction)
        << c.W << "x" << c.H << " of " << c.W0 << "x" << c.H0;
}

// A 64 × 48 TIFF with no other directories has the image as its one level, so even a minLongSide
// of 1 finds no reduced picture.
TEST(ReducedTiff, APlainTiffHoldsOneLevelAndNoReducedPicture) {
  TempDir dir;
  const std::string file = dir.File("plain.tif");
  test::TiffSpec spec;
  spec.Width = 64;
  spec.Height = 48;
  spec.TileWidth = spec.TileHeight = 16;
  test::WriteTiff(file, spec);
  const TFileInfo info = Described(file);
  EXPECT_EQ(info.Levels, 1u);
  EXPECT_FALSE(ReadReduced(info, 1).Found);
}

TEST(ReducedPreview, APyramidsPreviewIsMadeFromItsLevel) {
  // The level is blue where the image is red: the colour says which was
  // read.
  TempDir dir;
  const std::string file = dir.File("pyramid.tif");
  LevelSpec image = Level(400, 300, {255, 0, 0});
  image.SubfileType = 0;
  WriteLevels(file, {image, Level(200, 150, {0, 0, 255})});
  const TFileInfo info = Described(file);
  const struct {
    std::uint32_t LongSide;
    std::uint8_t Red, Blue;
  } cases[] = {{128, 0, 255}, {200, 0, 255}, {201, 255, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.LongSide);
    PreviewPixels out;
    ASSERT_FALSE(MakePreview(info, c.LongSide, {}, out));
    // The preview is scaled so that its long side is exactly the size asked, whichever source it
    // came from.
    EXPECT_EQ(std::max(out.Width, out.Height), c.LongSide);
    ASSERT_FALSE(out.Pixels.empty());
    // Bytes 0 and 2 are the first pixel's red and blue.
    EXPECT_EQ(out.Pixels[0], c.Red);
    EXPECT_EQ(out.Pixels[2], c.Blue);
  }
}

}  // namespace
}  // namespace trelvi
