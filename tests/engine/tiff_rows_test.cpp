#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/formats/tiff/tiff_access.h"
#include "operations/trelvi.h"
#include "support/fixtures.h"
#include "support/row_check.h"
#include "support/scripted_ui.h"

// Rows of TIFF inputs in every layout the header check lets through arrive
// in the engine's interleaved layout, or not at all.
namespace trelvi {
namespace {

using test::ExpectRows;
using test::OpenInput;
using test::ScriptedUi;
using test::TempDir;
using test::TiffSpec;

TiffSpec Spec(std::uint32_t w, std::uint32_t h, int bits, int channels) {
  TiffSpec s;
  s.Width = w;
  s.Height = h;
  s.Bits = bits;
  s.Channels = channels;
  return s;
}

TEST(TiffRows, InterleavedFilesReadAsWritten) {
  TempDir dir;
  for (int bits : {8, 16})
    for (int channels : {3, 4}) {
      TiffSpec s = Spec(13, 6, bits, channels);
      const std::string path = dir.File("c.tif");
      test::WriteTiff(path, s);
      ExpectRows(path, test::MakePixels(13, 6, channels, bits));
    }
}

TEST(TiffRows, PlanarFilesAreInterleaved) {
  TempDir dir;
  for (int bits : {8, 16})
    for (int channels : {3, 4}) {
      TiffSpec s = Spec(13, 6, bits, channels);
      s.Planar = PLANARCONFIG_SEPARATE;
      const std::string path = dir.File("p.tif");
      test::WriteTiff(path, s);
      ExpectRows(path, test::MakePixels(13, 6, channels, bits));
    }
}

TEST(TiffRows, PlanarFilesAreDescribedLikeInterleavedOnes) {
  TempDir dir;
  TiffSpec s = Spec(13, 6, 16, 4);
  s.Planar = PLANARCONFIG_SEPARATE;
  test::WriteTiff(dir.File("p.tif"), s);
  ScriptedUi ui;
  TTrelvi engine(ui);
  engine.InInfo.FileName = dir.File("p.tif");
  engine.ReadInputInfo(false);
  EXPECT_TRUE(engine.InInfo.ImageIsOk);
  EXPECT_EQ(engine.InInfo.Channels, 4);
  EXPECT_EQ(engine.InInfo.BytesPerPixel, 8);
}

TEST(TiffRows, CompressedStripsFromAnyFirstRow) {
  // Several rows per LZW strip, which libtiff cannot seek into: reading
  // starts inside a strip, as a crop does, and the planes of a planar file
  // take turns row after row.
  TempDir dir;
  for (int planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE})
    for (int bits : {8, 16}) {
      TiffSpec s = Spec(21, 20, bits, 3);
      s.Planar = planar;
      s.Compression = COMPRESSION_LZW;
      s.RowsPerStrip = 7;
      const std::string path = dir.File("lzw.tif");
      test::WriteTiff(path, s);
      const auto pixels = test::MakePixels(21, 20, 3, bits);
      ExpectRows(path, pixels, 0);
      ExpectRows(path, pixels, 9);
      ExpectRows(path, pixels, 14);  // a strip's first row
    }
}

TEST(TiffRows, SkippedRowsAndRereadRows) {
  TempDir dir;
  TiffSpec s = Spec(10, 30, 8, 4);
  s.Planar = PLANARCONFIG_SEPARATE;
  s.Compression = COMPRESSION_LZW;
  s.RowsPerStrip = 8;
  const std::string path = dir.File("lzw.tif");
  test::WriteTiff(path, s);
  const auto pixels = test::MakePixels(10, 30, 4, 8);
  TTrelvi engine;
  ASSERT_TRUE(OpenInput(engine, path));
  const std::uint32_t rowBytes = engine.InInfo.ScanLineSize;
  for (std::uint32_t y : {3u, 5u, 6u, 17u, 2u, 29u, 29u}) {
    ASSERT_EQ(engine.ReadLine(y), static_cast<std::int32_t>(rowBytes)) << y;
    EXPECT_EQ(std::memcmp(engine.InInfo.ScanLine, pixels.data() + y * rowBytes,
                          rowBytes),
              0)
        << y;
  }
}

TEST(TiffRows, BigEndianPlanarSamplesArriveInMachineOrder) {
  TempDir dir;
  const std::string path = dir.File("be.tif");
  const std::uint32_t w = 11, h = 5;
  const auto pixels = test::MakePixels(w, h, 3, 16);
  {
    InstallTiffHandlers();
    TIFF* t = TIFFOpen(path.c_str(), "wb");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    ASSERT_TRUE(TIFFIsByteSwapped(t));
    std::vector<std::uint16_t> plane(w);
    for (std::uint16_t c = 0; c < 3; ++c)
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
          plane[x] = test::SampleAt(x, y, c, 16);
        ASSERT_EQ(TIFFWriteScanline(t, plane.data(), y, c), 1);
      }
    TIFFClose(t);
  }
  ExpectRows(path, pixels);
}

// A JPEG-compressed YCbCr TIFF of a smooth picture; libtiff turns the RGB
// rows into YCbCr when writing.
std::vector<std::uint8_t> WriteJpegYcbcr(const std::string& path,
                                         std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p =
          pixels.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      p[0] = static_cast<std::uint8_t>(40 + x * 4);
      p[1] = static_cast<std::uint8_t>(200 - y * 3);
      p[2] = 90;
    }
  InstallTiffHandlers();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  if (!t) return pixels;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
  TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  for (std::uint32_t y = 0; y < h; ++y)
    EXPECT_EQ(TIFFWriteScanline(
                  t, pixels.data() + static_cast<std::size_t>(y) * w * 3, y, 0),
              1);
  TIFFClose(t);
  return pixels;
}

TEST(TiffRows, JpegYcbcrIsDeliveredAsRgb) {
  TempDir dir;
  const std::string path = dir.File("jpeg.tif");
  const std::uint32_t w = 48, h = 40;
  const auto pixels = WriteJpegYcbcr(path, w, h);

  ScriptedUi ui;
  TTrelvi engine(ui);
  ASSERT_TRUE(OpenInput(engine, path));
  EXPECT_TRUE(ui.Messages.empty());
  EXPECT_EQ(engine.InInfo.Channels, 3);
  EXPECT_EQ(engine.InInfo.BytesPerPixel, 3);
  int worst = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    ASSERT_EQ(engine.ReadLine(y), static_cast<std::int32_t>(w * 3)) << y;
    for (std::uint32_t i = 0; i < w * 3; ++i)
      worst = std::max(worst, std::abs(int(engine.InInfo.ScanLine[i]) -
                                       int(pixels[y * w * 3 + i])));
  }
  // Lossy, but RGB: YCbCr samples or subsampled rows would be far off.
  EXPECT_LE(worst, 8);
}

// Inputs described by hand, past the header check: the row reader refuses
// them itself instead of delivering another layout.
struct HandDescribed {
  std::uint32_t Width;
  std::uint8_t Bits, Channels;
};

std::int32_t ReadFirstRow(const std::string& path, HandDescribed d) {
  TTrelvi engine;
  engine.InInfo.FileName = path;
  engine.InInfo.ImageType = FileType::TIF;
  engine.InInfo.Width = d.Width;
  engine.InInfo.Height = 4;
  // Any layout, described by hand as no reader would.
  engine.InInfo.SetFormat(
      PixelFormat{d.Bits == 16 ? SampleType::U16 : SampleType::U8,
                  ColorModel::Rgb, d.Channels == 4});
  engine.InInfo.IsLsb = true;
  engine.InInfo.ImageIsOk = true;
  if (!engine.OpenInFile(path)) return -1;
  return engine.ReadLine(0);
}

TEST(TiffRows, TheReaderRefusesOtherLayoutsByItself) {
  TempDir dir;
  TiffSpec lab = Spec(8, 4, 8, 3);
  lab.Photometric = PHOTOMETRIC_CIELAB;
  test::WriteTiff(dir.File("lab.tif"), lab);
  EXPECT_EQ(ReadFirstRow(dir.File("lab.tif"), {8, 8, 3}), 0);

  TiffSpec signedSamples = Spec(8, 4, 16, 3);
  signedSamples.SampleFormat = SAMPLEFORMAT_INT;
  test::WriteTiff(dir.File("signed.tif"), signedSamples);
  EXPECT_EQ(ReadFirstRow(dir.File("signed.tif"), {8, 16, 3}), 0);

  TiffSpec cmyk = Spec(8, 4, 8, 4);
  cmyk.Photometric = PHOTOMETRIC_SEPARATED;
  test::WriteTiff(dir.File("cmyk.tif"), cmyk);
  // Its rows have the size of RGBA rows, but are ink.
  EXPECT_EQ(ReadFirstRow(dir.File("cmyk.tif"), {8, 8, 4}), 0);
}

TEST(TiffRows, RowsOfAnotherSizeAreRefused) {
  // A row of the file that would fill only part of the buffer, or more than
  // all of it, is not delivered.
  TempDir dir;
  for (int planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
    TiffSpec s = Spec(8, 4, 8, 3);
    s.Planar = planar;
    test::WriteTiff(dir.File("rgb.tif"), s);
    EXPECT_EQ(ReadFirstRow(dir.File("rgb.tif"), {8, 8, 3}), 24) << planar;
    EXPECT_EQ(ReadFirstRow(dir.File("rgb.tif"), {9, 8, 3}), 0) << planar;
    EXPECT_EQ(ReadFirstRow(dir.File("rgb.tif"), {7, 8, 3}), 0) << planar;
  }
}

TEST(TiffRows, ARowPastTheEndIsAFailure) {
  TempDir dir;
  TiffSpec s = Spec(8, 4, 8, 3);
  s.Planar = PLANARCONFIG_SEPARATE;
  test::WriteTiff(dir.File("p.tif"), s);
  TTrelvi engine;
  ASSERT_TRUE(OpenInput(engine, dir.File("p.tif")));
  EXPECT_EQ(engine.ReadLine(4), 0);
}

// A 17 × 9 TIFF written by libtiff in the given open mode ("w", "wb" for
// big-endian), row by row; "wL" stores each byte's bits least significant
// first (FillOrder 2), which libtiff undoes as it reads.
struct PlainCase {
  const char* name;
  const char* mode;
  int bits, channels;
  std::uint32_t rowsPerStrip;
  int photometric, compression, planar;
  int sampleFormat;    // 0: not written
  int extra;           // 0: no extra sample, else its kind
  std::uint32_t tile;  // non-zero: tiled
  bool plain;          // rows lie in the file as they are delivered
};

void WritePlainCase(const std::string& path, const PlainCase& c) {
  const std::uint32_t w = 17, h = 9;
  InstallTiffHandlers();
  const bool lsbFirst = std::string(c.mode) == "wL";
  TIFF* t = TIFFOpen(path.c_str(), lsbFirst ? "w" : c.mode);
  ASSERT_NE(t, nullptr);
  if (lsbFirst) TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
  if (c.sampleFormat) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.sampleFormat);
  if (c.extra) {
    const std::uint16_t extra = static_cast<std::uint16_t>(c.extra);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // Samples that make sense whatever they are read as (floats included).
  const std::uint32_t bytes = c.bits / 8;
  std::vector<std::uint8_t> row(std::size_t{w} * c.channels * bytes);
  auto fill = [&](std::uint32_t y) {
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<std::uint8_t>(
          c.sampleFormat == SAMPLEFORMAT_IEEEFP && i % 4 == 3 ? 0x3E
                                                              : i * 7 + y * 31);
  };
  if (c.tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, c.tile);
    std::vector<std::uint8_t> tile(std::size_t{c.tile} * c.tile * c.channels *
                                   bytes);
    for (std::uint32_t ty = 0; ty < h; ty += c.tile)
      for (std::uint32_t tx = 0; tx < w; tx += c.tile) {
        for (std::size_t i = 0; i < tile.size(); ++i)
          tile[i] = static_cast<std::uint8_t>(i + tx + ty);
        ASSERT_GT(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
      }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
    const std::uint16_t planes =
        c.planar == PLANARCONFIG_SEPARATE ? c.channels : 1;
    for (std::uint16_t p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < h; ++y) {
        fill(y);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, p), 1);
      }
  }
  TIFFClose(t);
}

TEST(TiffRows, RowsStoredAsTheyAreAreFoundInTheFile) {
  // Where a row lies in the file is given only when the file's bytes are
  // the row ReadRow delivers; they are then those bytes exactly.
  const int rgb = PHOTOMETRIC_RGB, black = PHOTOMETRIC_MINISBLACK;
  const int none = COMPRESSION_NONE, contig = PLANARCONFIG_CONTIG;
  const PlainCase cases[] = {
      {"8-bit, a row a strip", "w", 8, 3, 1, rgb, none, contig, 0, 0, 0, true},
      {"16-bit, 4 rows a strip", "w", 16, 3, 4, rgb, none, contig, 0, 0, 0,
       true},
      {"float grey", "w", 32, 1, 2, black, none, contig, SAMPLEFORMAT_IEEEFP, 0,
       0, true},
      {"8-bit big-endian", "wb", 8, 3, 3, rgb, none, contig, 0, 0, 0, true},
      {"16-bit big-endian", "wb", 16, 3, 1, rgb, none, contig, 0, 0, 0, false},
      {"least significant bit first", "wL", 8, 3, 1, rgb, none, contig, 0, 0, 0,
       false},
      {"min-is-white", "w", 8, 1, 1, PHOTOMETRIC_MINISWHITE, none, contig, 0, 0,
       0, false},
      {"LZW", "w", 8, 3, 1, rgb, COMPRESSION_LZW, contig, 0, 0, 0, false},
      {"planar", "w", 8, 3, 1, rgb, none, PLANARCONFIG_SEPARATE, 0, 0, 0,
       false},
      {"associated alpha", "w", 8, 4, 1, rgb, none, contig, 0,
       EXTRASAMPLE_ASSOCALPHA, 0, false},
      {"unassociated alpha", "w", 8, 4, 1, rgb, none, contig, 0,
       EXTRASAMPLE_UNASSALPHA, 0, true},
      {"tiled", "w", 8, 3, 1, rgb, none, contig, 0, 0, 16, false},
  };
  TempDir dir;
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("p.tif");
    WritePlainCase(path, c);
    TIFF* tiff = OpenTiff(path, "rm");
    ASSERT_NE(tiff, nullptr);
    {
      TiffRowReader rows(tiff);
      ASSERT_TRUE(rows.Usable());
      const std::uint32_t bytes =
          17 * static_cast<std::uint32_t>(rows.Pixels().Format.PixelBytes());
      std::vector<std::uint8_t> row(bytes), stored(bytes);
      for (std::uint32_t y = 0; y < 9; ++y) {
        ASSERT_TRUE(rows.ReadRow(y, row.data(), bytes)) << y;
        FileBytes where;
        ASSERT_EQ(rows.RowInFile(y, where), c.plain) << y;
        if (!c.plain) continue;
        ASSERT_EQ(where.Bytes, bytes);
        ASSERT_EQ(pread(where.Fd, stored.data(), bytes,
                        static_cast<off_t>(where.Offset)),
                  static_cast<ssize_t>(bytes));
        EXPECT_EQ(stored, row) << y;
      }
      FileBytes where;
      EXPECT_FALSE(rows.RowInFile(9, where));  // past the last row
    }
    TIFFClose(tiff);
  }
}

TEST(TiffRows, UncompressedStripsOfManyRowsAreReadARowAtATime) {
  // Rows of uncompressed strips of several rows are read from the file one
  // by one rather than through libtiff's buffer of the whole strip. They
  // must be the rows libtiff delivers of the same pixels stored a row a
  // strip, in any order, whatever is still done to them (inverted,
  // un-premultiplied, swapped by libtiff for big-endian files).
  const int rgb = PHOTOMETRIC_RGB, black = PHOTOMETRIC_MINISBLACK;
  const int none = COMPRESSION_NONE, contig = PLANARCONFIG_CONTIG;
  const PlainCase cases[] = {
      {"8-bit", "w", 8, 3, 4, rgb, none, contig, 0, 0, 0, true},
      {"16-bit", "w", 16, 3, 4, rgb, none, contig, 0, 0, 0, true},
      {"float grey", "w", 32, 1, 4, black, none, contig, SAMPLEFORMAT_IEEEFP, 0,
       0, true},
      {"16-bit big-endian", "wb", 16, 3, 4, rgb, none, contig, 0, 0, 0, false},
      {"min-is-white", "w", 8, 1, 4, PHOTOMETRIC_MINISWHITE, none, contig, 0, 0,
       0, false},
      {"associated alpha", "w", 16, 4, 4, rgb, none, contig, 0,
       EXTRASAMPLE_ASSOCALPHA, 0, false},
  };
  const std::uint32_t order[] = {0, 1, 8, 5, 2, 3, 7, 4, 6, 0};
  TempDir dir;
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlainCase single = c;
    single.rowsPerStrip = 1;
    WritePlainCase(dir.File("strips.tif"), c);
    WritePlainCase(dir.File("rows.tif"), single);
    TIFF* strips = OpenTiff(dir.File("strips.tif"), "rm");
    TIFF* rows = OpenTiff(dir.File("rows.tif"), "rm");
    ASSERT_NE(strips, nullptr);
    ASSERT_NE(rows, nullptr);
    {
      TiffRowReader fromStrips(strips), fromRows(rows);
      ASSERT_TRUE(fromStrips.Usable());
      ASSERT_TRUE(fromRows.Usable());
      const std::uint32_t bytes =
          17 *
          static_cast<std::uint32_t>(fromRows.Pixels().Format.PixelBytes());
      std::vector<std::uint8_t> a(bytes), b(bytes);
      for (std::uint32_t y : order) {
        ASSERT_TRUE(fromStrips.ReadRow(y, a.data(), bytes)) << y;
        ASSERT_TRUE(fromRows.ReadRow(y, b.data(), bytes)) << y;
        EXPECT_EQ(a, b) << y;
      }
      FileBytes where;
      EXPECT_EQ(fromStrips.RowInFile(3, where), c.plain);
    }
    TIFFClose(strips);
    TIFFClose(rows);
  }
}

TEST(TiffRows, ARowCutOffByAnotherProgramIsAFailure) {
  // The input shortened while it is read: the rows still there read, the
  // ones cut off fail instead of arriving short or stale.
  const PlainCase c = {"8-bit",
                       "w",
                       8,
                       3,
                       4,
                       PHOTOMETRIC_RGB,
                       COMPRESSION_NONE,
                       PLANARCONFIG_CONTIG,
                       0,
                       0,
                       0,
                       true};
  TempDir dir;
  const std::string path = dir.File("p.tif");
  WritePlainCase(path, c);
  TIFF* tiff = OpenTiff(path, "rm");
  ASSERT_NE(tiff, nullptr);
  {
    TiffRowReader rows(tiff);
    ASSERT_TRUE(rows.Usable());
    const std::uint32_t bytes = 17 * 3;
    std::vector<std::uint8_t> row(bytes);
    ASSERT_TRUE(rows.ReadRow(0, row.data(), bytes));
    FileBytes where;
    ASSERT_TRUE(rows.RowInFile(6, where));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(where.Offset + 10)), 0);
    EXPECT_TRUE(rows.ReadRow(5, row.data(), bytes));
    EXPECT_FALSE(rows.ReadRow(6, row.data(), bytes));
    EXPECT_FALSE(rows.ReadRow(8, row.data(), bytes));
  }
  TIFFClose(tiff);
}

}  // namespace
}  // namespace trelvi
