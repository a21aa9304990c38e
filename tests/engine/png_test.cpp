// The PNG unit against independent programs: every colour type and depth
// written by Pillow, ImageMagick and libvips read as they hold it, our
// files decoded to exactly their pixels by Pillow, ImageMagick (libpng)
// and libvips whatever the number of threads, the metadata through
// exiftool, the interlaced bound and damaged files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "engine/formats/png/png_unit.h"
#include "engine/formats/png/png_writer.h"
#include "engine/image_input.h"
#include "operations/operations.h"
#include "support/fixtures.h"
#include "support/metadata_fixture.h"
#include "support/oracles.h"
#include "support/scripted_ui.h"

namespace trelvi {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::Quote;
using test::TempDir;

TFileInfo Described(const std::string& file, Error* error = nullptr) {
  TFileInfo info;
  info.FileName = file;
  Error e = DescribeFile(info);
  if (error) *error = e;
  return info;
}

Bytes ReadAll(const TFileInfo& info) {
  ImageInput in;
  EXPECT_FALSE(in.Open(info)) << info.FileName;
  Bytes out;
  for (std::uint32_t y = 0; y < info.Height; ++y) {
    EXPECT_EQ(in.ReadRow(y), in.RowBytes()) << info.FileName << " row " << y;
    out.insert(out.end(), in.Row(), in.Row() + in.RowBytes());
  }
  return out;
}

// 16-bit samples spread over the whole range, in the machine's order.
Bytes Pixels16(std::uint32_t w, std::uint32_t h, int channels) {
  Bytes out(std::size_t{w} * h * channels * 2);
  for (std::size_t i = 0; i < out.size() / 2; ++i) {
    const auto v = static_cast<std::uint16_t>(i * 2654435761u >> 13);
    std::memcpy(out.data() + 2 * i, &v, 2);
  }
  return out;
}

bool HaveOracles() {
  return !test::PillowPython().empty() && test::HaveCommand("vips") &&
         test::HaveCommand("convert");
}

// ImageMagick's name of the raw samples of a pixel format.
std::string RawName(const PixelFormat& f) {
  if (f.Model == ColorModel::Grey) return f.Alpha ? "graya" : "gray";
  return f.Alpha ? "rgba" : "rgb";
}

// Samples as ImageMagick (through libpng) decodes a file: 16-bit in the
// machine's order (least significant byte first here).
Bytes MagickPixels(const std::string& file, const PixelFormat& f) {
  TempDir dir;
  const std::string raw = dir.File("out.raw");
  EXPECT_EQ(test::Shell("convert " + Quote(file) + " -depth " +
                        std::to_string(f.Bits()) + " -endian LSB " +
                        RawName(f) + ":" + Quote(raw)),
            0);
  return test::ReadBytes(raw);
}

struct Maker {
  const char* What;
  std::string Command;  // {raw} {ppm} {out} {w} {h} replaced
  PixelFormat Format;
  // The pixels expected: those given to the writer (16-bit, or samples
  // that stay as they are), or Pillow's decoding in this mode.
  const char* PillowMode;
};

TEST(PngReading, EveryColourTypeAndDepthReadsAsWritten) {
  if (!HaveOracles()) GTEST_SKIP() << "Pillow, vips or convert missing";
  TempDir dir;
  const std::uint32_t w = 67, h = 45;
  const std::string py = test::PillowPython();
  const std::string pil = py +
                          " -c 'import sys; from PIL import Image; im = "
                          "Image.open(sys.argv[1]); ";
  const Maker makers[] = {
      {"Pillow grey", pil + "im.convert(\"L\").save(sys.argv[2])' {ppm} {out}",
       kGrey8, "L"},
      {"Pillow grey + alpha",
       pil + "im.convert(\"LA\").save(sys.argv[2])' {ppm} {out}", kGreyAlpha8,
       "LA"},
      {"Pillow RGB", pil + "im.save(sys.argv[2])' {ppm} {out}", kRgb8, "RGB"},
      {"Pillow RGBA",
       pil + "a = im.convert(\"L\"); im.putalpha(a); im.save(sys.argv[2])' "
             "{ppm} {out}",
       kRgba8, "RGBA"},
      {"Pillow 1-bit", pil + "im.convert(\"1\").save(sys.argv[2])' {ppm} {out}",
       kGrey8, "L"},
      {"Pillow palette",
       pil + "im.convert(\"P\", palette=Image.ADAPTIVE).save(sys.argv[2])' "
             "{ppm} {out}",
       kRgb8, "RGB"},
      {"Pillow palette with transparency",
       pil + "im.convert(\"P\", palette=Image.ADAPTIVE, colors=16)"
             ".save(sys.argv[2], transparency=3)' {ppm} {out}",
       kRgba8, "RGBA"},
      {"Pillow grey with a transparent value",
       pil + "im.convert(\"L\").save(sys.argv[2], transparency=128)' {ppm} "
             "{out}",
       kGreyAlpha8, "LA"},
      {"Pillow RGB with a transparent colour",
       pil + "im.save(sys.argv[2], transparency=(0, 0, 0))' {ppm} {out}",
       kRgba8, "RGBA"},
      {"ImageMagick 2-bit grey",
       "convert {ppm} -colorspace Gray -depth 2 -define png:bit-depth=2 "
       "-define png:color-type=0 {out}",
       kGrey8, "L"},
      {"ImageMagick 4-bit grey",
       "convert {ppm} -colorspace Gray -depth 4 -define png:bit-depth=4 "
       "-define png:color-type=0 {out}",
       kGrey8, "L"},
      {"ImageMagick 4-bit palette",
       "convert {ppm} -colors 12 -define png:bit-depth=4 "
       "-define png:color-type=3 {out}",
       kRgb8, "RGB"},
      {"ImageMagick 16-bit grey",
       "convert -size {w}x{h} -depth 16 -endian LSB gray:{raw} "
       "-define png:color-type=0 {out}",
       kGrey16, nullptr},
      {"ImageMagick 16-bit grey + alpha",
       "convert -size {w}x{h} -depth 16 -endian LSB graya:{raw} "
       "-define png:color-type=4 {out}",
       kGreyAlpha16, nullptr},
      {"ImageMagick 16-bit RGB",
       "convert -size {w}x{h} -depth 16 -endian LSB rgb:{raw} PNG48:{out}",
       kRgb16, nullptr},
      {"ImageMagick 16-bit RGBA, interlaced",
       "convert -size {w}x{h} -depth 16 -endian LSB rgba:{raw} -interlace "
       "PNG PNG64:{out}",
       kRgba16, nullptr},
      {"libvips, interlaced", "vips pngsave {ppm} {out} --interlace", kRgb8,
       "RGB"},
      {"libvips, compression 9, all filters",
       "vips pngsave {ppm} {out} --compression 9 --filter all", kRgb8, "RGB"},
  };
  const std::string ppm = dir.File("in.ppm");
  test::WritePnm(ppm, w, h, 3, test::PhotoPixels(w, h, 3));
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.What);
    const std::string out = dir.File("made.png"), raw = dir.File("in.raw");
    const Bytes given = Pixels16(w, h, static_cast<int>(m.Format.Channels()));
    test::WriteBytes(raw, given);
    std::string command = m.Command;
    const auto put = [&](const std::string& key, const std::string& value) {
      for (std::size_t at; (at = command.find(key)) != std::string::npos;)
        command.replace(at, key.size(), value);
    };
    put("{ppm}", Quote(ppm));
    put("{raw}", Quote(raw));
    put("{out}", Quote(out));
    put("{w}", std::to_string(w));
    put("{h}", std::to_string(h));
    fs::remove(out);
    ASSERT_EQ(test::Shell(command + " 2>/dev/null"), 0) << command;
    Error error;
    const TFileInfo info = Described(out, &error);
    ASSERT_FALSE(error) << error.Message;
    EXPECT_EQ(info.ImageType, FileType::PNG);
    EXPECT_EQ(info.Format, m.Format);
    const Bytes expected =
        m.PillowMode ? test::PillowPixels(out, m.PillowMode) : given;
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(ReadAll(info) == expected);
  }
}

void WritePng(const std::string& file, std::uint32_t w, std::uint32_t h,
              const PixelFormat& format, const Bytes& pixels, int level,
              int threads, std::shared_ptr<const ImageMetadata> m = {}) {
  WriterOptions options;
  options.FileName = file;
  options.Image.Width = w;
  options.Image.Height = h;
  options.Image.Format = format;
  options.Image.Metadata = std::move(m);
  options.Level = level;
  auto writer = png::CreatePngWriter(options, threads);
  ASSERT_TRUE(writer);
  const std::size_t rowBytes = std::size_t{w} * format.PixelBytes();
  for (std::uint32_t y = 0; y < h; ++y)
    ASSERT_TRUE(writer->WriteRow(y, pixels.data() + y * rowBytes)) << y;
  ASSERT_TRUE(writer->Finish().Complete);
}

// Every pixel format the writer takes, at the fastest and the smallest
// level: ImageMagick through libpng, libvips and Pillow (8 bits; its
// 16-bit colour modes are 8 bits) decode exactly the pixels given.
TEST(PngWriting, OurFilesDecodeToTheirPixelsEverywhere) {
  if (!HaveOracles()) GTEST_SKIP() << "Pillow, vips or convert missing";
  TempDir dir;
  const std::uint32_t w = 53, h = 29;
  const PixelFormat formats[] = {kGrey8,  kGreyAlpha8,  kRgb8,  kRgba8,
                                 kGrey16, kGreyAlpha16, kRgb16, kRgba16};
  const char* pillowModes[] = {"L", "LA", "RGB", "RGBA"};
  for (int i = 0; i < 8; ++i) {
    const PixelFormat& f = formats[i];
    for (const int level : {1, 9}) {
      SCOPED_TRACE(testing::Message() << FormatName(f) << ", level " << level);
      const Bytes pixels =
          f.Sample == SampleType::U8
              ? test::PhotoPixels(w, h, static_cast<int>(f.Channels()))
              : Pixels16(w, h, static_cast<int>(f.Channels()));
      const std::string file = dir.File("ours.png");
      WritePng(file, w, h, f, pixels, level, 2);
      EXPECT_TRUE(MagickPixels(file, f) == pixels);
      const std::string raw = dir.File("vips.raw");
      ASSERT_EQ(test::Shell("vips rawsave " + Quote(file) + " " + Quote(raw)),
                0);
      // libvips keeps 16-bit samples in the machine's order.
      EXPECT_TRUE(test::ReadBytes(raw) == pixels);
      if (f.Sample == SampleType::U8) {
        EXPECT_TRUE(test::PillowPixels(file, pillowModes[i]) == pixels);
      }
      const TFileInfo info = Described(file);
      EXPECT_EQ(info.Format, f);
      EXPECT_TRUE(ReadAll(info) == pixels);
    }
  }
}

// Blocks deflated on any number of threads join into the same bytes: the
// boundaries follow the image, each block primed with the one before.
TEST(PngWriting, TheBytesDoNotDependOnTheThreads) {
  TempDir dir;
  const std::uint32_t w = 4001, h = 500;
  ASSERT_LT(png::PngBlockRows(w * 3), h / 2) << "several blocks";
  const Bytes pixels = test::PhotoPixels(w, h, 3);
  Bytes first;
  for (const int threads : {1, 2, 3, 7}) {
    const std::string file = dir.File("t.png");
    WritePng(file, w, h, kRgb8, pixels, 6, threads);
    const Bytes bytes = test::ReadBytes(file);
    if (first.empty())
      first = bytes;
    else
      EXPECT_TRUE(bytes == first) << threads << " threads";
  }
  const TFileInfo info = Described(dir.File("t.png"));
  EXPECT_TRUE(ReadAll(info) == pixels);
  if (!test::PillowPython().empty()) {
    EXPECT_TRUE(test::PillowPixels(dir.File("t.png"), "RGB") == pixels);
  }
  // As small as libvips' one stream of the same rows (no filter, level
  // 6): the priming finds the matches across the blocks.
  if (test::HaveCommand("vips")) {
    const std::string ppm = dir.File("in.ppm"), vips = dir.File("v.png");
    test::WritePnm(ppm, w, h, 3, pixels);
    ASSERT_EQ(test::Shell("vips pngsave " + Quote(ppm) + " " + Quote(vips) +
                          " --compression 6 --strip"),
              0);
    EXPECT_LT(first.size(), fs::file_size(vips) * 1.002);
  }
}

// A TIFF's metadata into a PNG: exiftool reads the profile, EXIF (pixel
// dimensions those of the output), XMP and the resolution, and our reader
// gets them back.
TEST(PngMetadata, OurFilesCarryTheInputsMetadata) {
  if (!test::HaveExiftool()) GTEST_SKIP() << "exiftool missing";
  TempDir dir;
  test::MetadataSpec spec;
  const std::string tif = dir.File("meta.tif");
  test::WriteMetadataTiff(tif, spec);
  const TFileInfo input = Described(tif);
  ASSERT_TRUE(input.ImageIsOk);
  test::ScriptedUi ui;
  bool stop = false;
  RunHooks hooks;
  RunContext context(ui, stop, hooks);
  fs::create_directory(dir.File("out"));
  const RunResult result =
      CropImage(input, CropRect{3, 2, 30, 20}, dir.Dir() + "out/",
                SettingsFor(OutputChoice::Png), context, "");
  ASSERT_FALSE(result.Failure) << result.Failure.Message;
  ASSERT_EQ(result.Files.size(), 1u);
  const std::string file = result.Files[0];
  EXPECT_EQ(fs::path(file).extension(), ".png");
  const auto tags = test::ExiftoolTags(
      file,
      {"ExposureTime", "LensModel", "ExifImageWidth", "ExifImageHeight",
       "GPSLatitude", "Orientation", "ProfileDescription", "Rating",
       "PixelsPerUnitX", "PixelsPerUnitY", "PixelUnits", "Warning", "Error"});
  EXPECT_EQ(tags.count("Warning"), 0u) << tags.at("Warning");
  EXPECT_EQ(tags.count("Error"), 0u) << tags.at("Error");
  EXPECT_EQ(tags.count("ExposureTime"), 1u);
  EXPECT_EQ(tags.count("GPSLatitude"), 1u);
  EXPECT_EQ(tags.count("LensModel") ? tags.at("LensModel") : "", "Test 35mm");
  EXPECT_EQ(tags.count("ExifImageWidth") ? tags.at("ExifImageWidth") : "",
            "30");
  EXPECT_EQ(tags.count("ExifImageHeight") ? tags.at("ExifImageHeight") : "",
            "20");
  EXPECT_EQ(tags.count("Orientation") ? tags.at("Orientation") : "", "6");
  EXPECT_EQ(tags.count("Rating") ? tags.at("Rating") : "", "4");
  EXPECT_EQ(tags.count("ProfileDescription"), 1u);
  // 118.11 and 59.055 pixels per centimetre, per metre.
  EXPECT_EQ(tags.count("PixelsPerUnitX") ? tags.at("PixelsPerUnitX") : "",
            "11811");
  EXPECT_EQ(tags.count("PixelsPerUnitY") ? tags.at("PixelsPerUnitY") : "",
            "5906");
  EXPECT_EQ(tags.count("PixelUnits") ? tags.at("PixelUnits") : "", "1");

  const TFileInfo back = Described(file);
  ASSERT_TRUE(back.Metadata);
  EXPECT_TRUE(back.Metadata->IccProfile == input.Metadata->IccProfile);
  EXPECT_TRUE(back.Metadata->Xmp == input.Metadata->Xmp);
  EXPECT_EQ(back.Metadata->Orientation, 6);
  EXPECT_EQ(back.Metadata->Exif.size(), input.Metadata->Exif.size());
  EXPECT_NEAR(back.Metadata->Resolution.X, 118.11, 0.001);
  EXPECT_EQ(back.Metadata->Resolution.Unit, ResolutionUnit::Centimetre);
}

TEST(PngMetadata, WhatPillowWritesIsRead) {
  if (test::PillowPython().empty()) GTEST_SKIP() << "Pillow missing";
  TempDir dir;
  const std::string file = dir.File("meta.png"), icc = dir.File("p.icc");
  Bytes profile(70000);
  for (std::size_t i = 0; i < profile.size(); ++i)
    profile[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
  test::WriteBytes(icc, profile);
  ASSERT_EQ(test::RunPython(R"(
import sys
from PIL import Image, PngImagePlugin
im = Image.new('RGB', (32, 24), (200, 100, 50))
info = PngImagePlugin.PngInfo()
info.add_itxt('XML:com.adobe.xmp', '<x:xmpmeta>Dunes</x:xmpmeta>',
              zip=True)
exif = Image.Exif()
exif[0x0112] = 3
exif[0x010F] = 'Trelvi test'
im.save(sys.argv[1], icc_profile=open(sys.argv[2], 'rb').read(),
        exif=exif, pnginfo=info, dpi=(254, 127))
)",
                            {file, icc}),
            "");
  const TFileInfo info = Described(file);
  ASSERT_TRUE(info.Metadata);
  const ImageMetadata& m = *info.Metadata;
  EXPECT_TRUE(m.IccProfile == profile);
  EXPECT_EQ(m.Orientation, 3);
  EXPECT_EQ(m.Make, "Trelvi test");
  EXPECT_EQ(std::string(m.Xmp.begin(), m.Xmp.end()),
            "<x:xmpmeta>Dunes</x:xmpmeta>");
  // 254 and 127 per inch are 10000 and 5000 per metre.
  EXPECT_EQ(m.Resolution.Unit, ResolutionUnit::Centimetre);
  EXPECT_DOUBLE_EQ(m.Resolution.X, 100);
  EXPECT_DOUBLE_EQ(m.Resolution.Y, 50);
  EXPECT_TRUE(m.Dropped.empty());
}

// A PNG of our own making, chunk by chunk, with their CRCs.
void PutBe32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<std::uint8_t>(v >> s));
}
void Chunk(Bytes& b, const char* type, const Bytes& data) {
  PutBe32(b, static_cast<std::uint32_t>(data.size()));
  const std::size_t at = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  PutBe32(b, static_cast<std::uint32_t>(
                 crc32(0, b.data() + at, static_cast<uInt>(data.size() + 4))));
}
Bytes HandPng(std::uint32_t w, std::uint32_t h, int interlace,
              const Bytes& idat) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  PutBe32(ihdr, w);
  PutBe32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, static_cast<std::uint8_t>(interlace)});
  Chunk(b, "IHDR", ihdr);
  Chunk(b, "IDAT", idat);
  Chunk(b, "IEND", {});
  return b;
}

// The filter of PNG's type 0 to 4 applied to a row, as an encoder does:
// row and prev (the row above, zeros for the first) hold n bytes.
Bytes Filtered(int type, const std::uint8_t* row, const std::uint8_t* prev,
               std::size_t n, std::size_t bpp) {
  Bytes out = {static_cast<std::uint8_t>(type)};
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i],
              c = i >= bpp ? prev[i - bpp] : 0;
    int predicted = 0;
    if (type == 1) predicted = a;
    if (type == 2) predicted = b;
    if (type == 3) predicted = (a + b) / 2;
    if (type == 4) {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                pc = std::abs(p - c);
      predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    out.push_back(static_cast<std::uint8_t>(row[i] - predicted));
  }
  return out;
}

// A PNG of the given layout whose rows take the filters in turn, its zlib
// stream cut into IDAT chunks of `piece` bytes (an empty one among them).
Bytes FilteredPng(std::uint32_t w, std::uint32_t h, int bits, int colorType,
                  int channels, const Bytes& fileSamples, std::size_t piece,
                  int level) {
  const std::size_t bpp = static_cast<std::size_t>(channels) * (bits / 8);
  const std::size_t n = w * bpp;
  Bytes raw;
  const Bytes zeros(n, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = fileSamples.data() + y * n;
    const std::uint8_t* prev = y ? row - n : zeros.data();
    const Bytes f = Filtered(static_cast<int>(y % 5), row, prev, n, bpp);
    raw.insert(raw.end(), f.begin(), f.end());
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes z(size);
  EXPECT_EQ(compress2(z.data(), &size, raw.data(),
                      static_cast<uLong>(raw.size()), level),
            Z_OK);
  z.resize(size);
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  PutBe32(ihdr, w);
  PutBe32(ihdr, h);
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(bits),
                           static_cast<std::uint8_t>(colorType), 0, 0, 0});
  Chunk(b, "IHDR", ihdr);
  for (std::size_t at = 0; at < z.size(); at += piece) {
    Chunk(b, "IDAT",
          Bytes(z.begin() + static_cast<std::ptrdiff_t>(at),
                z.begin() + static_cast<std::ptrdiff_t>(
                                std::min(z.size(), at + piece))));
    if (at == 0) Chunk(b, "IDAT", {});
  }
  Chunk(b, "IEND", {});
  return b;
}

TEST(PngReading, EveryFilterOfEveryPlainLayoutIsUndone) {
  // Rows filtered by each of the five filters in turn, at every pixel size
  // of the plain layouts (1 to 8 bytes), the stream spread over many IDAT
  // chunks: read as the samples they hold, and as libpng (ImageMagick)
  // decodes them.
  const struct {
    int colorType, channels;
    PixelFormat format;
  } layouts[] = {{0, 1, kGrey8}, {4, 2, kGreyAlpha8}, {2, 3, kRgb8},
                 {6, 4, kRgba8}, {0, 1, kGrey16},     {4, 2, kGreyAlpha16},
                 {2, 3, kRgb16}, {6, 4, kRgba16}};
  TempDir dir;
  const std::uint32_t w = 37, h = 23;
  for (const auto& l : layouts) {
    const int bits = l.format.Bits();
    SCOPED_TRACE(RawName(l.format) + std::to_string(bits));
    // The samples as the file stores them (16-bit most significant byte
    // first), and as the machine holds them.
    const Bytes mine = bits == 8 ? test::PhotoPixels(w, h, l.channels)
                                 : Pixels16(w, h, l.channels);
    Bytes stored = mine;
    if (bits == 16)
      for (std::size_t i = 0; i + 1 < stored.size(); i += 2)
        std::swap(stored[i], stored[i + 1]);
    const std::string file = dir.File("f.png");
    test::WriteBytes(
        file, FilteredPng(w, h, bits, l.colorType, l.channels, stored, 97, 6));
    const TFileInfo info = Described(file);
    ASSERT_TRUE(info.ImageIsOk);
    ASSERT_EQ(info.Format, l.format);
    EXPECT_TRUE(ReadAll(info) == mine) << "rows differ from the samples";
    if (HaveOracles()) {
      EXPECT_TRUE(MagickPixels(file, l.format) == mine)
          << "libpng decodes the file otherwise";
    }
  }
}

// An interlaced image is read whole, up to 1 GiB; a larger one is refused
// with the way out, before anything is allocated for it.
TEST(PngRefusals, ALargeInterlacedImageIsRefused) {
  TempDir dir;
  const std::string file = dir.File("interlaced.png");
  Bytes idat(64, 0);
  test::WriteBytes(file, HandPng(40000, 40000, 1, idat));
  Error error;
  const TFileInfo info = Described(file, &error);
  EXPECT_EQ(error.Kind, ErrorKind::Refused);
  EXPECT_EQ(error.Message,
            "This interlaced PNG needs more than 1 GiB of memory to be read; "
            "save it without interlacing");
  EXPECT_FALSE(info.ImageIsOk);
}

// Truncated files, a damaged IDAT, headers claiming more than the file
// holds, a width no row buffer can hold: each is refused or fails its crop
// with "Read file error", and no output is left.
TEST(PngRefusals, DamagedFilesFailWithoutOutput) {
  TempDir dir;
  const std::uint32_t w = 301, h = 211;
  const std::string good = dir.File("good.png");
  WritePng(good, w, h, kRgb8, test::PhotoPixels(w, h, 3), 6, 2);
  const Bytes bytes = test::ReadBytes(good);
  std::vector<std::pair<std::string, Bytes>> damaged;
  for (const std::size_t keep :
       {std::size_t{8}, std::size_t{30}, bytes.size() / 2, bytes.size() - 13})
    damaged.emplace_back("cut at " + std::to_string(keep),
                         Bytes(bytes.begin(), bytes.begin() + keep));
  Bytes crc = bytes;
  crc[crc.size() / 2] ^= 0x55;  // inside the IDAT: its CRC fails
  damaged.emplace_back("a damaged IDAT", crc);
  damaged.emplace_back("100000 x 100000 claimed",
                       HandPng(100000, 100000, 0, Bytes(100, 0)));
  damaged.emplace_back("a width of 2^31 - 1",
                       HandPng(0x7FFFFFFF, 2, 0, Bytes(100, 0)));
  // Streams whose rows cannot be undone: a filter type PNG does not
  // define, a zlib header asking for a preset dictionary, a stream that
  // ends a row early.
  {
    const std::uint32_t n = 20 * 3 + 1;
    auto deflated = [](const Bytes& raw) {
      uLongf size = compressBound(static_cast<uLong>(raw.size()));
      Bytes z(size);
      compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6);
      z.resize(size);
      return z;
    };
    Bytes raw(n * 20, 0);
    raw[15 * n] = 5;  // row 15, inside the rectangle cropped below
    damaged.emplace_back("filter type 5", HandPng(20, 20, 0, deflated(raw)));
    Bytes dictionary = deflated(Bytes(n * 20, 0));
    dictionary[1] = static_cast<std::uint8_t>(dictionary[1] | 0x20);
    dictionary[1] = static_cast<std::uint8_t>(
        dictionary[1] - ((dictionary[0] << 8 | dictionary[1]) % 31));
    damaged.emplace_back("a preset dictionary", HandPng(20, 20, 0, dictionary));
    damaged.emplace_back("a stream a row short",
                         HandPng(20, 20, 0, deflated(Bytes(n * 19, 0))));
  }
  test::ScriptedUi ui;
  bool stop = false;
  RunHooks hooks;
  RunContext context(ui, stop, hooks);
  for (const auto& [what, content] : damaged) {
    SCOPED_TRACE(what);
    const std::string file = dir.File("damaged.png");
    test::WriteBytes(file, content);
    Error error;
    const TFileInfo info = Described(file, &error);
    if (!info.ImageIsOk) {
      EXPECT_EQ(error.Message, "Read file error");
      continue;
    }
    const std::string out = dir.File("out");
    fs::create_directory(out);
    const RunResult result =
        CropImage(info, CropRect{info.Width - 10, info.Height - 10, 10, 10},
                  out + "/", SettingsFor(OutputChoice::Tif), context, "");
    EXPECT_EQ(result.Failure.Message, "Read file error");
    EXPECT_TRUE(fs::is_empty(out));
    fs::remove_all(out);
  }
}

}  // namespace
}  // namespace trelvi
