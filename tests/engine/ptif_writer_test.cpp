// The pyramidal TIFF output (-f ptif): its structure read back with
// libtiff (tiles, levels, sizes, NewSubfileType, codec, predictor, BigTIFF,
// the SubIFD layout), its pixels (level 0 the input's, each level the 2 x 2
// means of the one above), every pixel type, the same bytes on any number
// of threads, the refusals before anything is written, and a run that ends
// early or on a full disk leaving nothing. Independent readers (libvips,
// tifffile, OpenSlide, GDAL) open the files as their users' programs do.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "engine/formats/ordered_bands.h"
#include "engine/formats/tiff/tiff_format.h"
#include "engine/formats/tiff/tiled_writer.h"
#include "engine/image_output.h"
#include "support/fixtures.h"
#include "support/oracles.h"
#include "support/pyramid_fixture.h"
#include "support/scripted_ui.h"

namespace trelvi {
namespace {

namespace fs = std::filesystem;
using test::PyramidSpec;
using test::TempDir;

// One directory of a pyramid as libtiff reads it, its pixels decoded tile by
// tile (JPEG's YCbCr made RGB by libtiff).
struct Level {
  std::uint32_t Width = 0, Height = 0, TileW = 0, TileH = 0;
  std::uint32_t SubfileType = 0;
  // Predictor 1 (none) for a codec without one.
  std::uint16_t Compression = 0, Predictor = 1, Photometric = 0;
  std::uint16_t Subsampling[2] = {0, 0};
  bool HasProfile = false;
  std::vector<std::uint8_t> Pixels;
};

struct Pyramid {
  bool BigTiff = false;
  int MainDirectories = 0;  // directories in the main chain
  std::vector<Level> Levels;
};

Level ReadLevel(TIFF* t, unsigned pixelBytes) {
  Level lv;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &lv.Width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &lv.Height);
  TIFFGetField(t, TIFFTAG_TILEWIDTH, &lv.TileW);
  TIFFGetField(t, TIFFTAG_TILELENGTH, &lv.TileH);
  TIFFGetFieldDefaulted(t, TIFFTAG_SUBFILETYPE, &lv.SubfileType);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &lv.Compression);
  TIFFGetField(t, TIFFTAG_PREDICTOR, &lv.Predictor);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &lv.Photometric);
  TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &lv.Subsampling[0],
                        &lv.Subsampling[1]);
  std::uint32_t count = 0;
  void* profile = nullptr;
  lv.HasProfile = TIFFGetField(t, TIFFTAG_ICCPROFILE, &count, &profile) == 1;
  if (!TIFFIsTiled(t) || lv.TileW == 0 || lv.TileH == 0) return lv;
  if (lv.Photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(t)));
  EXPECT_EQ(tile.size(), std::size_t{lv.TileW} * lv.TileH * pixelBytes);
  lv.Pixels.assign(std::size_t{lv.Width} * lv.Height * pixelBytes, 0);
  for (std::uint32_t ty = 0; ty < lv.Height; ty += lv.TileH)
    for (std::uint32_t tx = 0; tx < lv.Width; tx += lv.TileW) {
      EXPECT_GT(TIFFReadTile(t, tile.data(), tx, ty, 0, 0), 0);
      for (std::uint32_t r = 0; r < lv.TileH && ty + r < lv.Height; ++r)
        std::memcpy(
            lv.Pixels.data() +
                (std::size_t{ty + r} * lv.Width + tx) * pixelBytes,
            tile.data() + std::size_t{r} * lv.TileW * pixelBytes,
            std::size_t{std::min(lv.TileW, lv.Width - tx)} * pixelBytes);
    }
  return lv;
}

Pyramid ReadPyramid(const std::string& file, unsigned pixelBytes) {
  Pyramid p;
  TIFF* t = TIFFOpen(file.c_str(), "r");
  if (!t) {
    ADD_FAILURE() << "libtiff cannot open " << file;
    return p;
  }
  p.BigTiff = TIFFIsBigTIFF(t);
  std::vector<toff_t> subIfds;
  do {
    ++p.MainDirectories;
    p.Levels.push_back(ReadLevel(t, pixelBytes));
    if (p.MainDirectories == 1) {
      std::uint16_t n = 0;
      toff_t* offsets = nullptr;
      if (TIFFGetField(t, TIFFTAG_SUBIFD, &n, &offsets) == 1)
        subIfds.assign(offsets, offsets + n);
    }
  } while (TIFFReadDirectory(t));
  for (toff_t at : subIfds) {
    EXPECT_EQ(TIFFSetSubDirectory(t, at), 1);
    p.Levels.push_back(ReadLevel(t, pixelBytes));
  }
  TIFFClose(t);
  return p;
}

// The level below `above`: each pixel the mean of the 2 x 2 above it (the
// pixels there are at an odd edge), integers rounded to nearest with halves
// up, floats the plain mean.
std::vector<std::uint8_t> Halve(const std::vector<std::uint8_t>& above,
                                std::uint32_t w, std::uint32_t h,
                                const PixelFormat& f) {
  const unsigned channels = f.Channels();
  const std::uint32_t hw = (w + 1) / 2, hh = (h + 1) / 2;
  std::vector<std::uint8_t> out(std::size_t{hw} * hh * f.PixelBytes());
  const auto at = [&](std::uint32_t x, std::uint32_t y, unsigned c) {
    const std::size_t i = (std::size_t{y} * w + x) * channels + c;
    switch (f.Sample) {
      case SampleType::U8:
        return static_cast<double>(above[i]);
      case SampleType::U16: {
        std::uint16_t v;
        std::memcpy(&v, above.data() + 2 * i, 2);
        return static_cast<double>(v);
      }
      case SampleType::F32:
        break;
    }
    float v;
    std::memcpy(&v, above.data() + 4 * i, 4);
    return static_cast<double>(v);
  };
  for (std::uint32_t y = 0; y < hh; ++y)
    for (std::uint32_t x = 0; x < hw; ++x)
      for (unsigned c = 0; c < channels; ++c) {
        const std::uint32_t x1 = std::min(2 * x + 1, w - 1);
        const std::uint32_t y1 = std::min(2 * y + 1, h - 1);
        const int n = (x1 != 2 * x ? 2 : 1) * (y1 != 2 * y ? 2 : 1);
        double sum = at(2 * x, 2 * y, c);
        if (x1 != 2 * x) sum += at(x1, 2 * y, c);
        if (y1 != 2 * y) sum += at(2 * x, y1, c);
        if (n == 4) sum += at(x1, y1, c);
        const std::size_t o = (std::size_t{y} * hw + x) * channels + c;
        if (f.Sample == SampleType::F32) {
          // The halver's own float arithmetic: the sum, then the factor.
          float s = static_cast<float>(at(2 * x, 2 * y, c));
          if (x1 != 2 * x) s += static_cast<float>(at(x1, 2 * y, c));
          if (y1 != 2 * y) s += static_cast<float>(at(2 * x, y1, c));
          if (n == 4) s += static_cast<float>(at(x1, y1, c));
          const float v = n == 1 ? s : s * (n == 4 ? 0.25f : 0.5f);
          std::memcpy(out.data() + 4 * o, &v, 4);
          continue;
        }
        const auto v = static_cast<std::uint32_t>(std::floor(sum / n + 0.5));
        if (f.Sample == SampleType::U8) {
          out[o] = static_cast<std::uint8_t>(v);
        } else {
          const auto v16 = static_cast<std::uint16_t>(v);
          std::memcpy(out.data() + 2 * o, &v16, 2);
        }
      }
  return out;
}

struct Case {
  const char* Name;
  PixelFormat Format;
  std::optional<Compression> Asked;  // none: the default
  std::uint16_t Tag;                 // the file's Compression
  std::uint16_t Predictor;
  std::uint16_t Photometric;
};

const Case kCases[] = {
    {"grey 8", kGrey8, std::nullopt, COMPRESSION_JPEG, 1,
     PHOTOMETRIC_MINISBLACK},
    {"RGB 8", kRgb8, std::nullopt, COMPRESSION_JPEG, 1, PHOTOMETRIC_YCBCR},
    {"grey 16", kGrey16, std::nullopt, COMPRESSION_ADOBE_DEFLATE, 2,
     PHOTOMETRIC_MINISBLACK},
    {"RGB 16", kRgb16, std::nullopt, COMPRESSION_ADOBE_DEFLATE, 2,
     PHOTOMETRIC_RGB},
    {"CMYK 8", kCmyk8, std::nullopt, COMPRESSION_ADOBE_DEFLATE, 2,
     PHOTOMETRIC_SEPARATED},
    {"CMYK 16", kCmyk16, std::nullopt, COMPRESSION_ADOBE_DEFLATE, 2,
     PHOTOMETRIC_SEPARATED},
    {"grey float", kGreyF32, std::nullopt, COMPRESSION_ADOBE_DEFLATE, 3,
     PHOTOMETRIC_MINISBLACK},
    {"RGB float", kRgbF32, std::nullopt, COMPRESSION_ADOBE_DEFLATE, 3,
     PHOTOMETRIC_RGB},
    {"RGB 8 deflate", kRgb8, Compression::Deflate, COMPRESSION_ADOBE_DEFLATE, 2,
     PHOTOMETRIC_RGB},
    {"RGB 8 zstd", kRgb8, Compression::Zstd, COMPRESSION_ZSTD, 2,
     PHOTOMETRIC_RGB},
    {"grey 16 lzw", kGrey16, Compression::Lzw, COMPRESSION_LZW, 2,
     PHOTOMETRIC_MINISBLACK},
    {"RGB 8 none", kRgb8, Compression::None, COMPRESSION_NONE, 1,
     PHOTOMETRIC_RGB},
    {"grey float none", kGreyF32, Compression::None, COMPRESSION_NONE, 1,
     PHOTOMETRIC_MINISBLACK},
};

// 301 x 171 in tiles of 64: levels of 301 x 171, 151 x 86, 76 x 43 and
// 38 x 22, the last the first to fit in one tile; odd sides at every level
// but the last.
constexpr std::uint32_t kW = 301, kH = 171, kTile = 64;
const std::uint32_t kSizes[][2] = {{301, 171}, {151, 86}, {76, 43}, {38, 22}};

// Deflate tiles of images this small are compressed whole; with pieces
// forced, they take the way of the widest images: compressed in segments
// as their rows arrive.
class DeflateWays {
 public:
  explicit DeflateWays(bool pieces) {
    tiff::SetPyramidBandBudget(pieces ? 1 : 0);
  }
  ~DeflateWays() { tiff::SetPyramidBandBudget(0); }
  DeflateWays(const DeflateWays&) = delete;
  DeflateWays& operator=(const DeflateWays&) = delete;
};

TEST(PtifWriter, EveryPixelTypeAndCodecMakesItsLevels) {
  for (const bool pieces : {false, true})
    for (const Case& c : kCases) {
      const DeflateWays way(pieces);
      SCOPED_TRACE(std::string(c.Name) + (pieces ? ", in pieces" : ""));
      TempDir dir;
      PyramidSpec spec;
      spec.Width = kW;
      spec.Height = kH;
      spec.Format = c.Format;
      spec.TileSize = kTile;
      spec.TileCodec = c.Asked;
      const std::string file = test::WritePyramidTiff(dir.File("p"), spec);
      ASSERT_EQ(file, dir.File("p.tif"));
      const Pyramid p = ReadPyramid(file, c.Format.PixelBytes());
      EXPECT_FALSE(p.BigTiff);
      ASSERT_EQ(p.Levels.size(), std::size(kSizes));
      EXPECT_EQ(p.MainDirectories, 4);
      for (std::size_t k = 0; k < p.Levels.size(); ++k) {
        SCOPED_TRACE("level " + std::to_string(k));
        const Level& lv = p.Levels[k];
        EXPECT_EQ(lv.Width, kSizes[k][0]);
        EXPECT_EQ(lv.Height, kSizes[k][1]);
        EXPECT_EQ(lv.TileW, kTile);
        EXPECT_EQ(lv.TileH, kTile);
        EXPECT_EQ(lv.SubfileType, k == 0 ? 0u : FILETYPE_REDUCEDIMAGE);
        EXPECT_EQ(lv.Compression, c.Tag);
        EXPECT_EQ(lv.Predictor, c.Predictor);
        EXPECT_EQ(lv.Photometric, c.Photometric);
        if (c.Photometric == PHOTOMETRIC_YCBCR) {
          EXPECT_EQ(lv.Subsampling[0], 2);
          EXPECT_EQ(lv.Subsampling[1], 2);
        }
      }
      const std::vector<std::uint8_t> input = test::PyramidPixels(spec);
      if (c.Tag == COMPRESSION_JPEG) {
        EXPECT_GE(test::Psnr(p.Levels[0].Pixels, input), 35);
        // Each level near the means of the input's: less near than level 0,
        // as every halving makes the waves twice as steep.
        std::vector<std::uint8_t> expected = input;
        for (std::size_t k = 1; k < p.Levels.size(); ++k) {
          expected =
              Halve(expected, kSizes[k - 1][0], kSizes[k - 1][1], c.Format);
          EXPECT_GE(test::Psnr(p.Levels[k].Pixels, expected), 30) << k;
        }
        continue;
      }
      EXPECT_EQ(p.Levels[0].Pixels, input);
      for (std::size_t k = 1; k < p.Levels.size(); ++k)
        EXPECT_EQ(p.Levels[k].Pixels,
                  Halve(p.Levels[k - 1].Pixels, kSizes[k - 1][0],
                        kSizes[k - 1][1], c.Format))
            << "level " << k;
    }
}

// A tile's raw bytes as stored, JPEG's without the tables it shares.
std::vector<std::uint8_t> RawTile(TIFF* t, std::uint32_t tile) {
  std::vector<std::uint8_t> raw(
      static_cast<std::size_t>(TIFFGetStrileByteCount(t, tile)));
  EXPECT_EQ(
      TIFFReadRawTile(t, tile, raw.data(), static_cast<tmsize_t>(raw.size())),
      static_cast<tmsize_t>(raw.size()));
  return raw;
}

// The JPEG tiles libtiff itself makes of a level's pixels, each edge tile
// padded with its last column and row, in a file of its own.
void WriteLibtiffJpegLevel(const std::string& file,
                           const std::vector<std::uint8_t>& pixels,
                           std::uint32_t w, std::uint32_t h,
                           const PixelFormat& f, std::uint32_t tile,
                           int quality) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const unsigned channels = f.Channels();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
  TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  if (channels == 3) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  } else {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  }
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, quality);
  if (channels == 3) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  std::vector<std::uint8_t> one(std::size_t{tile} * tile * channels);
  const std::uint32_t across = (w + tile - 1) / tile;
  const std::uint32_t down = (h + tile - 1) / tile;
  for (std::uint32_t r = 0; r < down; ++r)
    for (std::uint32_t c = 0; c < across; ++c) {
      for (std::uint32_t y = 0; y < tile; ++y)
        for (std::uint32_t x = 0; x < tile; ++x) {
          const std::uint32_t sx = std::min(c * tile + x, w - 1);
          const std::uint32_t sy = std::min(r * tile + y, h - 1);
          std::memcpy(one.data() + (std::size_t{y} * tile + x) * channels,
                      pixels.data() + (std::size_t{sy} * w + sx) * channels,
                      channels);
        }
      ASSERT_GE(TIFFWriteEncodedTile(t, r * across + c, one.data(),
                                     static_cast<tmsize_t>(one.size())),
                0);
    }
  TIFFClose(t);
}

// JPEG tiles are compressed as their rows arrive rather than by libtiff
// from whole tiles: they must still be libtiff's tiles to the byte, edge
// tiles and every level included, with the same shared tables.
TEST(PtifWriter, JpegTilesAreTheTilesLibtiffMakesOfTheirPixels) {
  const struct {
    const char* Name;
    PixelFormat Format;
    int Quality;  // 0: the default
  } cases[] = {{"grey", kGrey8, 0}, {"RGB", kRgb8, 0}, {"RGB Q75", kRgb8, 75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    PyramidSpec spec;
    spec.Width = kW;
    spec.Height = kH;
    spec.Format = c.Format;
    spec.TileSize = kTile;
    spec.Quality = c.Quality;
    const std::string file = test::WritePyramidTiff(dir.File("p"), spec);
    ASSERT_FALSE(file.empty());
    TIFF* ours = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(ours, nullptr);
    std::vector<std::uint8_t> pixels = test::PyramidPixels(spec);
    for (std::size_t k = 0; k < std::size(kSizes); ++k) {
      SCOPED_TRACE("level " + std::to_string(k));
      const std::uint32_t w = kSizes[k][0], h = kSizes[k][1];
      if (k > 0)
        pixels = Halve(pixels, kSizes[k - 1][0], kSizes[k - 1][1], c.Format);
      const std::string ref = dir.File("ref" + std::to_string(k) + ".tif");
      WriteLibtiffJpegLevel(ref, pixels, w, h, c.Format, kTile,
                            c.Quality ? c.Quality : 90);
      TIFF* theirs = TIFFOpen(ref.c_str(), "r");
      ASSERT_NE(theirs, nullptr);
      ASSERT_EQ(TIFFSetDirectory(ours, static_cast<tdir_t>(k)), 1);
      const auto tables = [](TIFF* t) {
        std::uint32_t n = 0;
        const void* data = nullptr;
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_JPEGTABLES, &n, &data), 1);
        const auto* b = static_cast<const std::uint8_t*>(data);
        return std::vector<std::uint8_t>(b, b + n);
      };
      EXPECT_EQ(tables(ours), tables(theirs));
      ASSERT_EQ(TIFFNumberOfTiles(ours), TIFFNumberOfTiles(theirs));
      for (std::uint32_t t = 0; t < TIFFNumberOfTiles(ours); ++t)
        EXPECT_EQ(RawTile(ours, t), RawTile(theirs, t)) << "tile " << t;
      TIFFClose(theirs);
    }
    TIFFClose(ours);
  }
}

TEST(PtifWriter, TheDefaultTileIs256AndAnImageInOneTileIsOneLevel) {
  const struct {
    std::uint32_t W, H;
    std::size_t Levels;
  } cases[] = {{256, 256, 1}, {257, 100, 2}, {1000, 300, 3}, {20, 700, 3}};
  for (const bool pieces : {false, true})
    for (const auto& c : cases) {
      const DeflateWays way(pieces);
      SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H) +
                   (pieces ? ", in pieces" : ""));
      TempDir dir;
      PyramidSpec spec;
      spec.Width = c.W;
      spec.Height = c.H;
      spec.TileCodec = Compression::Deflate;
      const std::string file = test::WritePyramidTiff(dir.File("p"), spec);
      const Pyramid p = ReadPyramid(file, 3);
      ASSERT_EQ(p.Levels.size(), c.Levels);
      EXPECT_EQ(tiff::PyramidLevelCount(c.W, c.H, 256),
                static_cast<int>(c.Levels));
      EXPECT_EQ(p.Levels[0].TileW, 256u);
      EXPECT_LE(p.Levels.back().Width, 256u);
      EXPECT_LE(p.Levels.back().Height, 256u);
      EXPECT_EQ(p.Levels[0].Pixels, test::PyramidPixels(spec));
    }
}

// Deflate tiles are compressed in pieces of a few rows as the rows arrive,
// each piece primed with the tile's data before it; a reduced level's
// pieces wait in the temporary file among other levels' pieces until they
// are joined. Every tile must still be one whole zlib stream of exactly
// the tile's bytes (zlib itself checks its end and its Adler-32), with
// pieces of 8 (floats, 16-bit CMYK) and 32 (16-bit grey, 8-bit RGB) rows,
// several bands at the first two levels and edge tiles on both sides.
TEST(PtifWriter, DeflateTilesMadeInPiecesAreWholeStreams) {
  const struct {
    const char* Name;
    PixelFormat Format;
  } cases[] = {{"RGB float", kRgbF32},
               {"CMYK 16", kCmyk16},
               {"grey 16", kGrey16},
               {"RGB 8", kRgb8}};
  const std::uint32_t sizes[][2] = {{600, 530}, {300, 265}, {150, 133}};
  const DeflateWays way(/*pieces=*/true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    PyramidSpec spec;
    spec.Width = 600;
    spec.Height = 530;
    spec.Format = c.Format;
    spec.TileCodec = Compression::Deflate;
    const std::string file = test::WritePyramidTiff(dir.File("p"), spec);
    const unsigned pixelBytes = c.Format.PixelBytes();
    const Pyramid p = ReadPyramid(file, pixelBytes);
    ASSERT_EQ(p.Levels.size(), std::size(sizes));
    EXPECT_EQ(p.Levels[0].Pixels, test::PyramidPixels(spec));
    for (std::size_t k = 1; k < p.Levels.size(); ++k)
      EXPECT_EQ(p.Levels[k].Pixels,
                Halve(p.Levels[k - 1].Pixels, sizes[k - 1][0], sizes[k - 1][1],
                      c.Format))
          << "level " << k;

    TIFF* t = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(t, nullptr);
    const std::size_t tileBytes = std::size_t{256} * 256 * pixelBytes;
    std::vector<std::uint8_t> tile(tileBytes);
    int level = 0;
    do {
      for (std::uint32_t i = 0; i < TIFFNumberOfTiles(t); ++i) {
        const std::vector<std::uint8_t> raw = RawTile(t, i);
        uLongf size = static_cast<uLongf>(tileBytes);
        EXPECT_EQ(uncompress(tile.data(), &size, raw.data(),
                             static_cast<uLong>(raw.size())),
                  Z_OK)
            << "level " << level << " tile " << i;
        EXPECT_EQ(size, tileBytes) << "level " << level << " tile " << i;
      }
      ++level;
    } while (TIFFReadDirectory(t) == 1);
    EXPECT_EQ(level, 3);
    TIFFClose(t);
  }
}

// LZW and uncompressed tiles take the same way at the widest images: LZW's
// code stream kept for each column between pieces, uncompressed level-0
// pieces written straight into their tiles' places in the file. The file
// must be the very one whole tiles make, byte for byte: the same codes,
// the same tiles in the same places. Noise as well as smooth pixels, so
// that LZW's table fills and its ratio check clears within tiles.
TEST(PtifWriter, LzwAndUncompressedTilesInPiecesAreTheFileOfWholeTiles) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> noise(std::size_t{600} * 530 * 3);
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(rng() >> 24);
  const struct {
    const char* Name;
    PixelFormat Format;
    bool Noise;
  } cases[] = {{"RGB float", kRgbF32, false},
               {"CMYK 16", kCmyk16, false},
               {"grey 16", kGrey16, false},
               {"RGB 8", kRgb8, false},
               {"RGB 8 noise", kRgb8, true}};
  for (const Compression codec : {Compression::Lzw, Compression::None})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) +
                   (codec == Compression::Lzw ? ", LZW" : ", none"));
      PyramidSpec spec;
      spec.Width = 600;
      spec.Height = 530;
      spec.Format = c.Format;
      spec.TileCodec = codec;
      if (c.Noise) spec.Pixels = noise;
      std::vector<std::uint8_t> files[2];
      for (const bool pieces : {false, true}) {
        const DeflateWays way(pieces);
        TempDir dir;
        files[pieces] =
            test::ReadBytes(test::WritePyramidTiff(dir.File("p"), spec));
      }
      ASSERT_FALSE(files[0].empty());
      EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " bytes whole, "
                                        << files[1].size() << " in pieces";
    }
}

TEST(PtifWriter, SubIfdsHoldTheReducedLevelsOfTheFirstDirectory) {
  TempDir dir;
  PyramidSpec spec;
  spec.Width = kW;
  spec.Height = kH;
  spec.Format = kRgb16;
  spec.TileSize = kTile;
  spec.SubIfd = true;
  const Pyramid p = ReadPyramid(test::WritePyramidTiff(dir.File("p"), spec), 6);
  EXPECT_EQ(p.MainDirectories, 1);
  ASSERT_EQ(p.Levels.size(), std::size(kSizes));
  for (std::size_t k = 0; k < p.Levels.size(); ++k) {
    EXPECT_EQ(p.Levels[k].Width, kSizes[k][0]);
    EXPECT_EQ(p.Levels[k].SubfileType, k == 0 ? 0u : FILETYPE_REDUCEDIMAGE);
  }
  EXPECT_EQ(p.Levels[0].Pixels, test::PyramidPixels(spec));
  EXPECT_EQ(p.Levels[3].Pixels,
            Halve(p.Levels[2].Pixels, kSizes[2][0], kSizes[2][1], kRgb16));
}

// Forced, as a split forces it on every tile once its largest needs it;
// and chosen by the size of every level, which passes 4 GB where level 0
// alone does not.
TEST(PtifWriter, BigTiffCountsEveryLevel) {
  TempDir dir;
  PyramidSpec spec;
  spec.Width = 300;
  spec.Height = 200;
  spec.TileSize = kTile;
  spec.ForceLarge = true;
  const std::string file = test::WritePyramidTiff(dir.File("p"), spec);
  EXPECT_EQ(file, dir.File("p.big.tif"));
  const Pyramid p = ReadPyramid(file, 3);
  EXPECT_TRUE(p.BigTiff);
  EXPECT_EQ(p.Levels.size(), 4u);

  OutputRequest request;
  request.BaseName = "b";
  request.Image.Width = request.Image.Height = 256 * 136;
  request.Image.Format = kRgb8;
  request.PixelBytes = request.Image.PixelBytes();
  ASSERT_LT(request.PixelBytes, tiff::kBigTiffThreshold);
  EXPECT_FALSE(tiff::NameOutput(request).Large);
  request.Pyramid = true;
  request.TileSize = 256;
  EXPECT_TRUE(tiff::NameOutput(request).Large);
  EXPECT_EQ(tiff::NameOutput(request).FileName, "b.big.tif");
  // Each edge tile counts whole.
  EXPECT_EQ(tiff::PyramidStoredBytes(257, 1, 3, 256),
            2u * 256 * 256 * 3 + 256u * 256 * 3);
}

TEST(PtifWriter, TheBytesAreTheSameOnAnyNumberOfThreads) {
  for (const bool pieces : {false, true})
    for (const std::optional<Compression> codec :
         {std::optional<Compression>{}, std::optional{Compression::Deflate},
          std::optional{Compression::Lzw}, std::optional{Compression::None}}) {
      const DeflateWays way(pieces);
      std::vector<std::vector<std::uint8_t>> files;
      for (const int threads : {1, 2, 5}) {
        SetCompressionThreads(threads);
        TempDir dir;
        PyramidSpec spec;
        spec.Width = 700;
        spec.Height = 300;
        spec.TileSize = kTile;
        spec.TileCodec = codec;
        files.push_back(
            test::ReadBytes(test::WritePyramidTiff(dir.File("p"), spec)));
      }
      SetCompressionThreads(0);
      EXPECT_FALSE(files[0].empty());
      EXPECT_EQ(files[0], files[1]);
      EXPECT_EQ(files[0], files[2]);
    }
}

TEST(PtifWriter, TheProgressNamesEachLevel) {
  TempDir dir;
  PyramidSpec spec;
  spec.Width = kW;
  spec.Height = kH;
  spec.TileSize = kTile;
  std::vector<std::string> statuses;
  ASSERT_FALSE(
      test::WritePyramidTiff(dir.File("p"), spec, nullptr, &statuses).empty());
  EXPECT_EQ(statuses,
            (std::vector<std::string>{
                "Writing level 0 tiles...", "Writing level 1 tiles...",
                "Writing level 2 tiles...", "Writing level 3 tiles..."}));
}

// The metadata of striped TIFF outputs on the first directory, the profile
// on every level.
TEST(PtifWriter, TheFirstDirectoryCarriesTheMetadataAndEveryLevelTheProfile) {
  TempDir dir;
  auto metadata = std::make_shared<ImageMetadata>();
  metadata->IccProfile.assign(200, 7);
  metadata->Xmp = {'<', 'x', '/', '>'};
  metadata->Resolution.Present = true;
  metadata->Resolution.X = 300;
  metadata->Resolution.Y = 300;
  metadata->Resolution.Unit = ResolutionUnit::Inch;
  test::ScriptedUi ui;
  OutputTarget target;
  target.BaseName = dir.File("m");
  target.Image.Width = kW;
  target.Image.Height = kH;
  target.Image.Format = kRgb8;
  target.Image.Metadata = metadata;
  target.Settings = SettingsFor(OutputChoice::Ptif);
  target.Settings.TileSize = kTile;
  ImageOutput out;
  ASSERT_FALSE(out.Create(target, ui));
  const std::vector<std::uint8_t> pixels = test::PhotoPixels(kW, kH, 3);
  for (std::uint32_t y = 0; y < kH; ++y)
    ASSERT_TRUE(out.WriteRow(y, pixels.data() + y * out.RowBytes()));
  ASSERT_TRUE(out.Finish(true));
  const Pyramid p = ReadPyramid(out.FileName(), 3);
  ASSERT_EQ(p.Levels.size(), 4u);
  for (const Level& lv : p.Levels) EXPECT_TRUE(lv.HasProfile);
  TIFF* t = TIFFOpen(out.FileName().c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::uint32_t count = 0;
  void* xmp = nullptr;
  float x = 0;
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_XMLPACKET, &count, &xmp), 1);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &x), 1);
  EXPECT_EQ(x, 300);
  ASSERT_TRUE(TIFFReadDirectory(t));
  EXPECT_NE(TIFFGetField(t, TIFFTAG_XMLPACKET, &count, &xmp), 1);
  TIFFClose(t);
}

TEST(PtifWriter, RefusalsComeBeforeAnythingIsWritten) {
  const struct {
    PixelFormat Format;
    std::optional<Compression> Codec;
    std::uint32_t Tile;
    const char* Says;
  } cases[] = {
      {kGrey16, Compression::Jpeg, 0, "JPEG tiles hold 8-bit grey or RGB"},
      {kCmyk8, Compression::Jpeg, 0, "JPEG tiles hold 8-bit grey or RGB"},
      {kRgbF32, Compression::Jpeg, 0, "JPEG tiles hold 8-bit grey or RGB"},
      {kRgb8, std::nullopt, 100, "Tile size out of range"},
      {kRgb8, std::nullopt, 8192, "Tile size out of range"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    PyramidSpec spec;
    spec.Width = 100;
    spec.Height = 100;
    spec.Format = c.Format;
    spec.TileCodec = c.Codec;
    spec.TileSize = c.Tile;
    Error why;
    EXPECT_TRUE(test::WritePyramidTiff(dir.File("p"), spec, &why).empty());
    EXPECT_EQ(why.Kind, ErrorKind::Refused);
    EXPECT_NE(why.Message.find(c.Says), std::string::npos) << why.Message;
    EXPECT_TRUE(fs::is_empty(dir.Path()));
  }
}

// Stopped halfway (Abort) the output and its temporary file are gone; on
// a full disk, early or late, the run fails and leaves nothing either.
TEST(PtifWriter, AbortAndAFullDiskLeaveNothing) {
  {
    TempDir dir;
    test::ScriptedUi ui;
    OutputTarget target;
    target.BaseName = dir.File("a");
    target.Image.Width = 600;
    target.Image.Height = 600;
    target.Image.Format = kRgb8;
    target.Settings = SettingsFor(OutputChoice::Ptif);
    target.Settings.TileSize = kTile;
    ImageOutput out;
    ASSERT_FALSE(out.Create(target, ui));
    const std::vector<std::uint8_t> pixels = test::PhotoPixels(600, 600, 3);
    for (std::uint32_t y = 0; y < 300; ++y)
      ASSERT_TRUE(out.WriteRow(y, pixels.data() + y * out.RowBytes()));
    EXPECT_FALSE(fs::is_empty(dir.Path()));
    EXPECT_FALSE(out.Finish(false) && out.Committed());
    EXPECT_TRUE(fs::is_empty(dir.Path()));
  }
  // The disk fills among level 0's tiles or the reduced levels'; JPEG
  // tiles, and tiles made in pieces, fail as their rows reach the file:
  // uncompressed level-0 pieces written into their places, or LZW's.
  const struct {
    rlim_t Limit;
    Compression Codec;
    bool Pieces;
  } disks[] = {
      {20000, Compression::None, false}, {600000, Compression::None, false},
      {20000, Compression::Jpeg, false}, {20000, Compression::None, true},
      {600000, Compression::None, true}, {20000, Compression::Lzw, true},
      {300000, Compression::Lzw, true}};
  for (const auto& disk : disks) {
    const rlim_t limit = disk.Limit;
    SCOPED_TRACE(std::to_string(limit) +
                 (disk.Codec == Compression::Jpeg  ? " JPEG"
                  : disk.Codec == Compression::Lzw ? " LZW"
                                                   : " none") +
                 (disk.Pieces ? ", in pieces" : ""));
    const DeflateWays way(disk.Pieces);
    TempDir dir;
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      // The shared compression threads were not forked along.
      SetCompressionThreads(1);
      rlimit l{limit, limit};
      setrlimit(RLIMIT_FSIZE, &l);
      PyramidSpec spec;
      spec.Width = 900;
      spec.Height = 700;
      spec.TileSize = kTile;
      spec.TileCodec = disk.Codec;
      _exit(test::WritePyramidTiff(dir.File("f"), spec).empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the output was taken as written";
    EXPECT_TRUE(fs::is_empty(dir.Path()));
  }
}

}  // namespace
}  // namespace trelvi

namespace trelvi {
namespace {

// What the readers of the people who use such files make of them: libvips
// and tifffile (pages, sizes, tiles, pixels of level 0), OpenSlide's generic
// TIFF (levels, their sizes, a region of level 0) and GDAL (overviews).
// Each prints "OK" or what it found instead.
const char* const kReadersScript = R"PY(
import sys, subprocess
import numpy as np
path, raw, w, h, layout = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
sizes = [tuple(int(v) for v in s.split('x')) for s in sys.argv[6].split(',')]
image = np.fromfile(raw, dtype=np.uint8).reshape(h, w, 3)
out = []

import tifffile
with tifffile.TiffFile(path) as t:
    pages = list(t.pages) if layout == 'chain' else [t.pages[0]] + list(t.pages[0].pages)
    got = [(p.imagewidth, p.imagelength) for p in pages]
    out.append('tifffile sizes ' + ('OK' if got == sizes else str(got)))
    out.append('tifffile tiles ' + ('OK' if all(p.tilewidth == 64 for p in pages) else 'no'))
    same = np.array_equal(pages[0].asarray(), image)
    out.append('tifffile pixels ' + ('OK' if same else 'differ'))

n = subprocess.run(['vipsheader', '-f', 'n-pages', path], capture_output=True, text=True).stdout.strip()
if layout == 'chain':
    out.append('vips pages ' + ('OK' if n == str(len(sizes)) else n))
v = subprocess.run(['vips', 'copy', path + '[page=0]', raw + '.v.png'], capture_output=True)
from PIL import Image
same = v.returncode == 0 and np.array_equal(np.asarray(Image.open(raw + '.v.png')), image)
out.append('vips pixels ' + ('OK' if same else 'differ'))

if layout == 'chain':
    try:
        import openslide
        s = openslide.OpenSlide(path)
        dims = [tuple(d) for d in s.level_dimensions]
        out.append('openslide levels ' + ('OK' if dims == sizes else str(dims)))
        region = np.asarray(s.read_region((70, 30), 0, (90, 50)).convert('RGB'))
        same = np.array_equal(region, image[30:80, 70:160])
        out.append('openslide region ' + ('OK' if same else 'differs'))
    except ImportError:
        out.append('openslide missing')

from osgeo import gdal
ds = gdal.Open(path)
band = ds.GetRasterBand(1)
ov = [(band.GetOverview(i).XSize, band.GetOverview(i).YSize) for i in range(band.GetOverviewCount())]
out.append('gdal overviews ' + ('OK' if ov == sizes[1:] else str(ov)))
print('\n'.join(out))
)PY";

TEST(PtifReaders, LibvipsTifffileOpenSlideAndGdalReadTheLevels) {
  if (test::PillowPython().empty() || !test::HaveCommand("vips"))
    GTEST_SKIP() << "python3 with Pillow and numpy, or libvips, is missing";
  if (test::RunPython("import tifffile\nfrom osgeo import gdal", {}) != "")
    GTEST_SKIP() << "tifffile or GDAL (python3-gdal) is missing";
  for (const bool subIfd : {false, true}) {
    SCOPED_TRACE(subIfd ? "SubIFDs" : "main chain");
    TempDir dir;
    PyramidSpec spec;
    spec.Width = kW;
    spec.Height = kH;
    spec.TileSize = kTile;
    spec.TileCodec = Compression::Deflate;
    spec.SubIfd = subIfd;
    const std::string file = test::WritePyramidTiff(dir.File("p"), spec);
    ASSERT_FALSE(file.empty());
    test::WriteBytes(dir.File("p.rgb"), test::PyramidPixels(spec));
    std::string sizes;
    for (const auto& s : kSizes)
      sizes += (sizes.empty() ? "" : ",") + std::to_string(s[0]) + "x" +
               std::to_string(s[1]);
    const std::string said =
        test::RunPython(kReadersScript, {file, dir.File("p.rgb"),
                                         std::to_string(kW), std::to_string(kH),
                                         subIfd ? "subifd" : "chain", sizes});
    std::istringstream lines(said);
    int checks = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line == "openslide missing") {
        ADD_FAILURE() << "python3-openslide is not installed";
        continue;
      }
      ++checks;
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), "OK") << line;
    }
    EXPECT_GE(checks, subIfd ? 5 : 8) << said;
  }
}

}  // namespace
}  // namespace trelvi
