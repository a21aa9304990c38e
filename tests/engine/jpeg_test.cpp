// The JPEG unit against independent programs: files written by Pillow,
// libjpeg-turbo's cjpeg, ImageMagick and libvips read as Pillow decodes
// them, a crop read as the whole image has those pixels while decoding
// little more, our files equal to cjpeg's with the same settings on any
// number of threads and as good as libvips', the metadata through
// exiftool, the refusals and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "engine/formats/jpeg/jpeg_reader.h"
#include "engine/formats/jpeg/jpeg_unit.h"
#include "engine/formats/jpeg/jpeg_writer.h"
#include "engine/image_input.h"
#include "engine/image_output.h"
#include "operations/operations.h"
#include "support/fixtures.h"
#include "support/metadata_fixture.h"
#include "support/oracles.h"
#include "support/scripted_ui.h"

// jpeglib.h needs stdio's FILE declared before it.
#include <jpeglib.h>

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

// Every row through ImageInput, as the operations read them.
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

Bytes Rect(const Bytes& pixels, std::uint32_t width, unsigned bpp,
           std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  Bytes out;
  for (std::uint32_t r = y; r < y + h; ++r) {
    const auto from = pixels.begin() + (std::uint64_t{r} * width + x) * bpp;
    out.insert(out.end(), from, from + std::uint64_t{w} * bpp);
  }
  return out;
}

// A rectangle as a crop reads it: the reader told its columns, the rows
// asked for from the rectangle's top. With counts, from the decoder alone
// (no rows read ahead), and what it decoded.
Bytes ReadRect(const TFileInfo& info, std::uint32_t x, std::uint32_t y,
               std::uint32_t w, std::uint32_t h,
               jpeg::JpegDecodeCounts* counts = nullptr) {
  auto reader = counts ? jpeg::OpenJpegReader(info) : jpeg::OpenReader(info);
  EXPECT_TRUE(reader) << info.FileName;
  if (!reader) return {};
  reader->SetColumns(x, w);
  const unsigned bpp = info.Format.PixelBytes();
  Bytes row(std::size_t{info.Width} * bpp), out;
  for (std::uint32_t r = y; r < y + h; ++r) {
    EXPECT_EQ(
        reader->ReadRow(r, row.data(), static_cast<std::uint32_t>(row.size())),
        row.size())
        << r;
    out.insert(out.end(), row.begin() + std::size_t{x} * bpp,
               row.begin() + std::size_t{x + w} * bpp);
  }
  if (counts) *counts = jpeg::DecodeCounts(*reader);
  return out;
}

// Writes rows through the unit's writer on `threads` threads.
void WriteJpeg(const std::string& file, std::uint32_t w, std::uint32_t h,
               const PixelFormat& format, const Bytes& pixels, int quality,
               int threads, std::shared_ptr<const ImageMetadata> m = {}) {
  WriterOptions options;
  options.FileName = file;
  options.Image.Width = w;
  options.Image.Height = h;
  options.Image.Format = format;
  options.Image.Metadata = std::move(m);
  options.Quality = quality;
  auto writer = jpeg::CreateJpegWriter(options, threads);
  ASSERT_TRUE(writer);
  const std::size_t rowBytes = std::size_t{w} * format.PixelBytes();
  for (std::uint32_t y = 0; y < h; ++y)
    ASSERT_TRUE(writer->WriteRow(y, pixels.data() + y * rowBytes)) << y;
  ASSERT_TRUE(writer->Finish().Complete);
}

// libjpeg itself writing YCCK (CMYK transformed, Adobe's segment saying
// so), which none of the programs above writes.
void WriteYcck(const std::string& file, std::uint32_t w, std::uint32_t h,
               const Bytes& cmyk) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCCK);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  // Stored inverted, as Adobe's files are.
  Bytes row(std::size_t{w} * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<std::uint8_t>(255 - cmyk[y * row.size() + i]);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

bool HaveOracles() {
  return !test::PillowPython().empty() && test::HaveCommand("cjpeg") &&
         test::HaveCommand("vips") && test::HaveCommand("convert");
}

// The offset of the first marker `code` in a JPEG's bytes; 0 when none.
std::size_t FindMarker(const Bytes& b, std::uint8_t code) {
  for (std::size_t i = 2; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == code) return i;
  return 0;
}

struct Source {
  TempDir dir;
  std::uint32_t w = 203, h = 141;  // no side a multiple of any MCU
  std::string ppm = dir.File("in.ppm"), pgm = dir.File("in.pgm");
  Bytes rgb = test::PhotoPixels(w, h, 3), grey = test::PhotoPixels(w, h, 1);
  Source() {
    test::WritePnm(ppm, w, h, 3, rgb);
    test::WritePnm(pgm, w, h, 1, grey);
  }
};

// How each file is made, and how Pillow is asked to decode it.
struct Maker {
  const char* What;
  std::string Command;  // {in} {pgm} {out} replaced; empty: YCCK by libjpeg
  PixelFormat Format;
};

std::vector<Maker> Makers(const std::string& py) {
  const std::string pil = py + " -c 'import sys; from PIL import Image; ";
  return {
      {"Pillow, baseline 4:2:0",
       pil +
           "Image.open(sys.argv[1]).save(sys.argv[2], quality=85)' {in} {out}",
       kRgb8},
      {"Pillow, progressive",
       pil + "Image.open(sys.argv[1]).save(sys.argv[2], quality=80, "
             "progressive=True)' {in} {out}",
       kRgb8},
      {"Pillow, 4:2:2",
       pil + "Image.open(sys.argv[1]).save(sys.argv[2], subsampling=1)' "
             "{in} {out}",
       kRgb8},
      {"Pillow, grey",
       pil + "Image.open(sys.argv[1]).save(sys.argv[2])' {pgm} {out}", kGrey8},
      {"Pillow, CMYK",
       pil + "Image.open(sys.argv[1]).convert(\"CMYK\").save(sys.argv[2])' "
             "{in} {out}",
       kCmyk8},
      {"cjpeg, restart every 3 MCUs",
       "cjpeg -quality 80 -restart 3B {in} > {out}", kRgb8},
      {"cjpeg, progressive 4:4:4",
       "cjpeg -progressive -sample 1x1 {in} > {out}", kRgb8},
      {"cjpeg, 4:1:1", "cjpeg -sample 4x1 {in} > {out}", kRgb8},
      {"cjpeg, RGB without YCbCr", "cjpeg -rgb {in} > {out}", kRgb8},
      {"cjpeg, arithmetic coding", "cjpeg -arithmetic {in} > {out}", kRgb8},
      {"cjpeg, grey progressive", "cjpeg -progressive {pgm} > {out}", kGrey8},
      {"ImageMagick, CMYK", "convert {in} -colorspace CMYK -quality 85 {out}",
       kCmyk8},
      {"libvips, Q 70", "vips jpegsave {in} {out} --Q 70", kRgb8},
      {"libjpeg, YCCK", "", kCmyk8},
  };
}

std::string Fill(std::string command, const Source& s, const std::string& out) {
  const auto put = [&](const std::string& key, const std::string& value) {
    for (std::size_t at; (at = command.find(key)) != std::string::npos;)
      command.replace(at, key.size(), Quote(value));
  };
  put("{in}", s.ppm);
  put("{pgm}", s.pgm);
  put("{out}", out);
  return command;
}

// Makes every kind of file; false (the test failing) when one cannot be.
std::vector<std::pair<std::string, const Maker*>> MakeFiles(
    const Source& s, const std::vector<Maker>& makers) {
  std::vector<std::pair<std::string, const Maker*>> files;
  int n = 0;
  for (const Maker& m : makers) {
    const std::string out = s.dir.File("made" + std::to_string(n++) + ".jpg");
    if (m.Command.empty()) {
      WriteYcck(out, s.w, s.h, test::PhotoPixels(s.w, s.h, 4));
    } else {
      EXPECT_EQ(test::Shell(Fill(m.Command, s, out) + " 2>/dev/null"), 0)
          << m.What;
    }
    files.emplace_back(out, &m);
  }
  return files;
}

TEST(JpegReading, EveryKindOfFileReadsAsPillowDecodesIt) {
  if (!HaveOracles()) GTEST_SKIP() << "Pillow, cjpeg, vips or convert missing";
  Source s;
  const std::vector<Maker> makers = Makers(test::PillowPython());
  for (const auto& [file, maker] : MakeFiles(s, makers)) {
    SCOPED_TRACE(maker->What);
    Error error;
    const TFileInfo info = Described(file, &error);
    ASSERT_FALSE(error) << error.Message;
    ASSERT_TRUE(info.ImageIsOk);
    EXPECT_EQ(info.ImageType, FileType::JPEG);
    EXPECT_EQ(info.Width, s.w);
    EXPECT_EQ(info.Height, s.h);
    EXPECT_EQ(info.Format, maker->Format);
    const Bytes pillow = test::PillowPixels(file);
    ASSERT_FALSE(pillow.empty());
    EXPECT_TRUE(ReadAll(info) == pillow);
  }
}

// Rectangles at MCU edges, one pixel wide, at every side of the image:
// each reads as the whole image has it, from files of every chroma
// layout.
TEST(JpegReading, ACropReadsAsTheWholeImageHasIt) {
  if (!HaveOracles()) GTEST_SKIP() << "Pillow, cjpeg, vips or convert missing";
  Source s;
  const std::vector<Maker> makers = Makers(test::PillowPython());
  const CropRect rects[] = {{0, 0, 1, 1},       {202, 140, 1, 1},
                            {15, 17, 2, 3},     {16, 16, 17, 17},
                            {31, 0, 40, 141},   {100, 50, 103, 91},
                            {1, 1, 201, 139},   {47, 99, 9, 1},
                            {184, 120, 19, 21}, {63, 64, 33, 2}};
  for (const auto& [file, maker] : MakeFiles(s, makers)) {
    SCOPED_TRACE(maker->What);
    const TFileInfo info = Described(file);
    ASSERT_TRUE(info.ImageIsOk);
    const Bytes whole = ReadAll(info);
    const unsigned bpp = info.Format.PixelBytes();
    for (const CropRect& r : rects) {
      SCOPED_TRACE(testing::Message()
                   << r.X << "," << r.Y << " " << r.Width << "x" << r.Height);
      EXPECT_TRUE(ReadRect(info, r.X, r.Y, r.Width, r.Height) ==
                  Rect(whole, s.w, bpp, r.X, r.Y, r.Width, r.Height));
    }
  }
}

// A corner of a large image: the rows above it are skipped and the
// columns beside it never decoded, and it still holds the whole image's
// pixels (Pillow's decoding of all of it). Rows asked for again, from
// the top, start the decoding over.
TEST(JpegReading, ACornerCropDecodesLittleMoreThanTheCorner) {
  if (!HaveOracles()) GTEST_SKIP() << "Pillow, cjpeg, vips or convert missing";
  TempDir dir;
  const std::uint32_t w = 2400, h = 1600;
  const std::string ppm = dir.File("big.ppm"), jpg = dir.File("big.jpg");
  test::WritePnm(ppm, w, h, 3, test::PhotoPixels(w, h, 3));
  ASSERT_EQ(test::Shell("cjpeg -quality 85 " + Quote(ppm) + " > " + Quote(jpg)),
            0);
  const TFileInfo info = Described(jpg);
  ASSERT_TRUE(info.ImageIsOk);
  const Bytes pillow = test::PillowPixels(jpg);
  jpeg::JpegDecodeCounts counts;
  const std::uint32_t x = 2301, y = 1500, cw = 99, ch = 100;
  EXPECT_TRUE(ReadRect(info, x, y, cw, ch, &counts) ==
              Rect(pillow, w, 3, x, y, cw, ch));
  EXPECT_EQ(counts.RowsDecoded, ch);
  // The corner, a margin of one MCU (16) each side, widened to whole MCUs.
  EXPECT_LE(counts.WidestRow, cw + 2 * 16 + 16);

  auto reader = jpeg::OpenReader(info);
  ASSERT_TRUE(reader);
  Bytes row(std::size_t{w} * 3);
  for (const std::uint32_t r : {1000u, 1001u, 3u, 1599u, 0u}) {
    ASSERT_EQ(
        reader->ReadRow(r, row.data(), static_cast<std::uint32_t>(row.size())),
        row.size());
    EXPECT_TRUE(std::equal(row.begin(), row.end(),
                           pillow.begin() + std::size_t{r} * row.size()))
        << r;
  }
}

// Our files are those cjpeg writes with the same quality, subsampling,
// baseline tables and a restart marker every row of MCUs, on one thread
// or on several: grey and colour, 4:2:0 below quality 90 and 4:4:4 from
// it, heights of several bands and a last band cut short.
TEST(JpegWriting, TheBytesAreCjpegsOnAnyNumberOfThreads) {
  if (!test::HaveCommand("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  TempDir dir;
  const struct {
    int Channels, Quality;
    std::uint32_t W, H;
  } cases[] = {{3, 90, 1001, 2500}, {3, 75, 1001, 2500}, {3, 100, 130, 77},
               {3, 12, 64, 64},     {1, 90, 1001, 1200}, {1, 50, 9, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Channels << " channels, Q "
                                    << c.Quality << ", " << c.W << "x" << c.H);
    const Bytes pixels = test::PhotoPixels(c.W, c.H, c.Channels);
    const std::string pnm = dir.File("in.pnm"), ref = dir.File("ref.jpg");
    test::WritePnm(pnm, c.W, c.H, c.Channels, pixels);
    // Grey has one component, never subsampled.
    const std::string sampling = c.Channels == 1   ? ""
                                 : c.Quality >= 90 ? " -sample 1x1"
                                                   : " -sample 2x2";
    ASSERT_EQ(test::Shell("cjpeg -quality " + std::to_string(c.Quality) +
                          " -baseline -dct int -restart 1" + sampling + " " +
                          Quote(pnm) + " > " + Quote(ref)),
              0);
    const Bytes expected = test::ReadBytes(ref);
    const PixelFormat format = c.Channels == 1 ? kGrey8 : kRgb8;
    for (const int threads : {1, 2, 3, 8}) {
      const std::string ours = dir.File("ours.jpg");
      WriteJpeg(ours, c.W, c.H, format, pixels, c.Quality, threads);
      EXPECT_TRUE(test::ReadBytes(ours) == expected) << threads << " threads";
    }
  }
  // The test is worth its name only when bands were joined.
  EXPECT_LT(jpeg::JpegBandRows(1001, kRgb8, 75), 2500u / 2);
}

// Decoded by Pillow and libvips, and as close to the picture as libvips'
// own files at the same quality and subsampling.
TEST(JpegWriting, OurFilesAreAsGoodAsLibvipsOwn) {
  if (!HaveOracles()) GTEST_SKIP() << "Pillow, cjpeg, vips or convert missing";
  TempDir dir;
  const std::uint32_t w = 640, h = 480;
  const Bytes pixels = test::PhotoPixels(w, h, 3);
  const std::string ppm = dir.File("in.ppm");
  test::WritePnm(ppm, w, h, 3, pixels);
  for (const int q : {40, 75, 89, 90, 97}) {
    SCOPED_TRACE(q);
    const std::string ours = dir.File("ours.jpg"), vips = dir.File("vips.jpg");
    WriteJpeg(ours, w, h, kRgb8, pixels, q, 2);
    ASSERT_EQ(test::Shell("vips jpegsave " + Quote(ppm) + " " + Quote(vips) +
                          " --Q " + std::to_string(q)),
              0);
    const double psnrOurs = test::Psnr(test::PillowPixels(ours), pixels);
    const double psnrVips = test::Psnr(test::PillowPixels(vips), pixels);
    EXPECT_GE(psnrOurs, psnrVips - 0.2) << psnrOurs << " against " << psnrVips;
    EXPECT_EQ(test::Shell("vips copy " + Quote(ours) + " " +
                          Quote(dir.File("back.v"))),
              0);
  }
}

// CMYK stays CMYK, stored inverted behind Adobe's segment as Photoshop
// writes it, so that Pillow and our own reader give the inks back.
TEST(JpegWriting, CmykIsStoredAsAdobeDoes) {
  if (test::PillowPython().empty()) GTEST_SKIP() << "Pillow missing";
  TempDir dir;
  const std::uint32_t w = 120, h = 90;
  const Bytes cmyk = test::PhotoPixels(w, h, 4);
  const std::string file = dir.File("cmyk.jpg");
  WriteJpeg(file, w, h, kCmyk8, cmyk, 95, 2);
  const Bytes bytes = test::ReadBytes(file);
  const std::size_t adobe = FindMarker(bytes, 0xEE);
  ASSERT_GT(adobe, 0u);
  EXPECT_EQ(std::memcmp(bytes.data() + adobe + 4, "Adobe", 5), 0);
  EXPECT_EQ(bytes[adobe + 15], 0) << "no colour transform";
  EXPECT_GT(test::Psnr(test::PillowPixels(file, "CMYK"), cmyk), 35);
  const TFileInfo info = Described(file);
  EXPECT_EQ(info.Format, kCmyk8);
  EXPECT_GT(test::Psnr(ReadAll(info), cmyk), 35);
}

// A photograph's metadata, written by Pillow and exiftool: a profile of
// three APP2 chunks, EXIF with its orientation, XMP, IPTC and the JFIF
// density.
TEST(JpegMetadata, WhatOtherProgramsWriteIsRead) {
  if (test::PillowPython().empty() || !test::HaveExiftool())
    GTEST_SKIP() << "Pillow or exiftool missing";
  TempDir dir;
  Bytes profile(150000);
  for (std::size_t i = 0; i < profile.size(); ++i)
    profile[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const std::string icc = dir.File("p.icc"), file = dir.File("meta.jpg");
  test::WriteBytes(icc, profile);
  const char* script = R"(
import sys
from PIL import Image
im = Image.new('RGB', (64, 48), (90, 140, 200))
exif = Image.Exif()
exif[0x0112] = 6
exif[0x010F] = 'Trelvi test'
im.save(sys.argv[1], icc_profile=open(sys.argv[2], 'rb').read(), exif=exif,
        dpi=(300, 300))
)";
  ASSERT_EQ(test::RunPython(script, {file, icc}), "");
  ASSERT_EQ(test::Shell("exiftool -q -overwrite_original -XMP-dc:Title=Dunes "
                        "-IPTC:Keywords=Sand " +
                        Quote(file)),
            0);
  const TFileInfo info = Described(file);
  ASSERT_TRUE(info.ImageIsOk);
  ASSERT_TRUE(info.Metadata);
  const ImageMetadata& m = *info.Metadata;
  EXPECT_TRUE(m.IccProfile == profile);
  EXPECT_EQ(m.Orientation, 6);
  EXPECT_EQ(m.Make, "Trelvi test");
  EXPECT_TRUE(m.Resolution.Present);
  EXPECT_EQ(m.Resolution.Unit, ResolutionUnit::Inch);
  EXPECT_EQ(m.Resolution.X, 300);
  EXPECT_EQ(m.Resolution.Y, 300);
  const std::string xmp(m.Xmp.begin(), m.Xmp.end());
  EXPECT_NE(xmp.find("Dunes"), std::string::npos);
  const std::string iptc(m.Iptc.begin(), m.Iptc.end());
  EXPECT_NE(iptc.find("Sand"), std::string::npos);
  EXPECT_TRUE(m.Dropped.empty());
}

// A TIFF's metadata into a JPEG: exiftool finds every block, with EXIF's
// pixel dimensions those of the output, and our reader gets the blocks
// back as they were.
TEST(JpegMetadata, OurFilesCarryTheInputsMetadata) {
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
                SettingsFor(OutputChoice::Jpeg), context, "");
  ASSERT_FALSE(result.Failure) << result.Failure.Message;
  ASSERT_EQ(result.Files.size(), 1u);
  const std::string jpg = result.Files[0];
  EXPECT_EQ(fs::path(jpg).extension(), ".jpg");

  const auto tags = test::ExiftoolTags(
      jpg, {"ExposureTime", "ISO", "LensModel", "ExifImageWidth",
            "ExifImageHeight", "GPSLatitude", "Orientation", "Make",
            "ProfileDescription", "Rating", "ObjectName", "XResolution",
            "YResolution", "ResolutionUnit", "Warning", "Error"});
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
  EXPECT_EQ(tags.count("ObjectName") ? tags.at("ObjectName") : "", "Dunes");
  EXPECT_EQ(tags.count("ProfileDescription"), 1u);
  // JFIF's densities are whole numbers: 118.11 and 59.055 per cm.
  EXPECT_EQ(tags.count("XResolution") ? tags.at("XResolution") : "", "118");
  EXPECT_EQ(tags.count("YResolution") ? tags.at("YResolution") : "", "59");
  EXPECT_EQ(tags.count("ResolutionUnit") ? tags.at("ResolutionUnit") : "",
            "2");  // JFIF's unit 2: per centimetre

  const TFileInfo back = Described(jpg);
  ASSERT_TRUE(back.Metadata);
  EXPECT_TRUE(back.Metadata->IccProfile == input.Metadata->IccProfile);
  EXPECT_TRUE(back.Metadata->Xmp == input.Metadata->Xmp);
  EXPECT_TRUE(back.Metadata->Iptc == input.Metadata->Iptc);
  EXPECT_EQ(back.Metadata->Orientation, 6);
  EXPECT_EQ(back.Metadata->Exif.size(), input.Metadata->Exif.size());
}

// A Pillow file with one header byte changed: what the decoder cannot
// read is refused with the reason, before anything is allocated for it.
TEST(JpegRefusals, TheFormatsLimitsAreRefusedWithTheirReasons) {
  if (test::PillowPython().empty()) GTEST_SKIP() << "Pillow missing";
  TempDir dir;
  const std::string base = dir.File("base.jpg"), prog = dir.File("prog.jpg");
  ASSERT_EQ(test::RunPython(R"(
import sys
from PIL import Image
im = Image.new('RGB', (40, 30), (10, 200, 30))
im.save(sys.argv[1])
im.save(sys.argv[2], progressive=True)
)",
                            {base, prog}),
            "");
  const auto patched =
      [&](const std::string& from, std::uint8_t sof,
          const std::function<void(Bytes&, std::size_t)>& change) {
        Bytes b = test::ReadBytes(from);
        const std::size_t at = FindMarker(b, sof);
        EXPECT_GT(at, 0u);
        change(b, at);
        static int made = 0;
        const std::string file =
            dir.File("patched" + std::to_string(made++) + ".jpg");
        test::WriteBytes(file, b);
        return file;
      };
  const auto setSize = [](Bytes& b, std::size_t at) {
    b[at + 5] = 0xEA;  // 60000 × 60000
    b[at + 6] = 0x60;
    b[at + 7] = 0xEA;
    b[at + 8] = 0x60;
  };
  const struct {
    const char* What;
    std::string File;
    const char* Message;
  } cases[] = {
      {"12-bit samples",
       patched(base, 0xC0, [](Bytes& b, std::size_t at) { b[at + 4] = 12; }),
       "12-bit JPEG images cannot be read; only 8-bit samples are"},
      {"lossless",
       patched(base, 0xC0, [](Bytes& b, std::size_t at) { b[at + 1] = 0xC3; }),
       "Lossless JPEG images cannot be read; save the image as a baseline "
       "JPEG"},
      {"progressive, 10 GB of coefficients", patched(prog, 0xC2, setSize),
       "This progressive JPEG needs more than 1 GiB of memory to be read; "
       "save it as a baseline JPEG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Error error;
    const TFileInfo info = Described(c.File, &error);
    EXPECT_EQ(error.Kind, ErrorKind::Refused);
    EXPECT_EQ(error.Message, c.Message);
    EXPECT_FALSE(info.ImageIsOk);
  }
}

// Truncated files, a header claiming a huge image over a few bytes of
// data, a segment longer than the file, bytes that are no JPEG after its
// start: each is refused or fails its crop with "Read file error", and no
// output is left.
TEST(JpegRefusals, DamagedFilesFailWithoutOutput) {
  if (test::PillowPython().empty()) GTEST_SKIP() << "Pillow missing";
  TempDir dir;
  const std::string base = dir.File("base.jpg");
  const std::uint32_t w = 203, h = 141;
  test::WritePnm(dir.File("in.ppm"), w, h, 3, test::PhotoPixels(w, h, 3));
  ASSERT_EQ(test::RunPython(R"(
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], quality=90)
)",
                            {dir.File("in.ppm"), base}),
            "");
  const Bytes good = test::ReadBytes(base);
  std::vector<std::pair<std::string, Bytes>> damaged;
  for (const std::size_t keep :
       {std::size_t{4}, std::size_t{300}, good.size() / 2, good.size() - 40})
    damaged.emplace_back("cut at " + std::to_string(keep),
                         Bytes(good.begin(), good.begin() + keep));
  Bytes huge = good;
  const std::size_t sof = FindMarker(huge, 0xC0);
  huge[sof + 5] = 0xEA, huge[sof + 6] = 0x60, huge[sof + 7] = 0xEA,
             huge[sof + 8] = 0x60;
  damaged.emplace_back("60000 x 60000 claimed", huge);
  Bytes longSegment = good;
  const std::size_t dqt = FindMarker(longSegment, 0xDB);
  longSegment[dqt + 2] = 0xFF, longSegment[dqt + 3] = 0xF0;
  damaged.emplace_back("a segment past the end", longSegment);
  Bytes noise = {0xFF, 0xD8, 0xFF};
  for (int i = 0; i < 500; ++i)
    noise.push_back(static_cast<std::uint8_t>(i * 37));
  damaged.emplace_back("noise after the start", noise);

  test::ScriptedUi ui;
  bool stop = false;
  RunHooks hooks;
  RunContext context(ui, stop, hooks);
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    const std::string file = dir.File("damaged.jpg");
    test::WriteBytes(file, bytes);
    Error error;
    const TFileInfo info = Described(file, &error);
    if (!info.ImageIsOk) {
      EXPECT_EQ(error.Message, "Read file error");
      continue;
    }
    const std::string out = dir.File("out");
    fs::create_directory(out);
    const CropRect corner{info.Width - 10, info.Height - 10, 10, 10};
    for (const CropRect& r :
         {CropRect{0, 0, info.Width, info.Height}, corner}) {
      const RunResult result = CropImage(
          info, r, out + "/", SettingsFor(OutputChoice::Tif), context, "");
      EXPECT_EQ(result.Failure.Message, "Read file error");
      EXPECT_TRUE(fs::is_empty(out));
    }
    fs::remove_all(out);
  }
}

// Before anything is written: a side above libjpeg-turbo's largest, and
// floating-point samples, which only TIFF stores.
TEST(JpegRefusals, AnImageTheFormatCannotHoldIsRefusedBeforeWriting) {
  TempDir dir;
  test::ScriptedUi ui;
  const struct {
    OutputChoice Choice;
    std::uint32_t W, H;
    PixelFormat Format;
    const char* Message;
  } cases[] = {
      {OutputChoice::Jpeg, 65501, 2, kRgb8,
       "JPEG images are limited to 65500 pixels a side"},
      {OutputChoice::Jpeg, 3, 65501, kGrey8,
       "JPEG images are limited to 65500 pixels a side"},
      {OutputChoice::Jpeg,
       30,
       20,
       {SampleType::F32, ColorModel::Rgb, false},
       "Floating-point images can only be written as TIFF"},
      {OutputChoice::Png,
       30,
       20,
       {SampleType::F32, ColorModel::Grey, true},
       "Floating-point images can only be written as TIFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    OutputTarget target;
    target.BaseName = dir.File("out");
    target.Image.Width = c.W;
    target.Image.Height = c.H;
    target.Image.Format = c.Format;
    target.Settings = SettingsFor(c.Choice);
    ImageOutput out;
    const Error e = out.Create(target, ui);
    EXPECT_EQ(e.Kind, ErrorKind::Refused);
    EXPECT_EQ(e.Message, c.Message);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
  }
  const OutputTarget fits = [&] {
    OutputTarget t;
    t.BaseName = dir.File("fits");
    t.Image.Width = 65500;
    t.Image.Height = 1;
    t.Image.Format = kGrey8;
    t.Settings = SettingsFor(OutputChoice::Jpeg);
    return t;
  }();
  ImageOutput out;
  EXPECT_FALSE(out.Create(fits, ui));
}

// A file whose extension names another format than its first bytes is
// refused with what it holds; one whose extension fits is read whatever
// the case of its extension.
TEST(ContentDetection, AFileUnderAnotherFormatsNameSaysWhatItHolds) {
  TempDir dir;
  const std::string tif = dir.File("t.tif");
  test::WriteTiff(tif, {.Width = 8, .Height = 8});
  const Bytes tiff = test::ReadBytes(tif);
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                     0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  const Bytes jpg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
  const struct {
    const char* Name;
    const Bytes& Content;
    const char* Message;
  } cases[] = {
      {"png.tif", png,
       "The file holds a PNG image, not the TIF its extension says"},
      {"jpg.TIFF", jpg,
       "The file holds a JPEG image, not the TIF its extension says"},
      {"jpg.png", jpg,
       "The file holds a JPEG image, not the PNG its extension says"},
      {"tif.png", tiff,
       "The file holds a TIF image, not the PNG its extension says"},
      {"tif.jpeg", tiff,
       "The file holds a TIF image, not the JPEG its extension says"},
      {"png.psd", png,
       "The file holds a PNG image, not the PSD its extension says"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = dir.File(c.Name);
    test::WriteBytes(file, c.Content);
    Error error;
    const TFileInfo info = Described(file, &error);
    EXPECT_EQ(error.Kind, ErrorKind::Refused);
    EXPECT_EQ(error.Message, c.Message);
    EXPECT_FALSE(info.ImageIsOk);
    EXPECT_EQ(info.FileSize, static_cast<std::int64_t>(c.Content.size()));
  }
  // The extension of the content, in any case: the unit reads it.
  for (const char* name : {"a.JPG", "b.jpeg", "c.Jpe"}) {
    const std::string file = dir.File(name);
    test::WriteBytes(file, jpg);
    const FormatUnit* unit = DetectFormat(file);
    ASSERT_NE(unit, nullptr) << name;
    EXPECT_EQ(unit->Type, FileType::JPEG) << name;
  }
}

}  // namespace
}  // namespace trelvi
