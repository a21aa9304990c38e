// The preview: one pass over an image's rows through the pyramid, the level
// at least the size asked, reduced to that size with each pixel the mean of
// the image pixels it covers.
#include "engine/preview/preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/format_table.h"
#include "engine/image_input.h"
#include "engine/preview/preview_bands.h"
#include "engine/row_converter.h"
#include "support/fixtures.h"

namespace trelvi {
namespace {

// Rows from memory, counted.
class MemoryReader : public ImageReader {
 public:
  MemoryReader(const std::vector<std::uint8_t>& pixels, std::size_t rowBytes)
      : pixels_(pixels), rowBytes_(rowBytes) {}
  std::uint32_t ReadRow(std::uint32_t row, std::uint8_t* buffer,
                        std::uint32_t bytes) override {
    ++reads;
    if ((row + 1) * rowBytes_ > pixels_.size() || bytes != rowBytes_) return 0;
    std::memcpy(buffer, pixels_.data() + row * rowBytes_, rowBytes_);
    return bytes;
  }
  int reads = 0;

 private:
  const std::vector<std::uint8_t>& pixels_;
  std::size_t rowBytes_;
};

ImageDescription Image(std::uint32_t w, std::uint32_t h, PixelFormat f) {
  ImageDescription d;
  d.Width = w;
  d.Height = h;
  d.Format = f;
  return d;
}

// The oracle: each output pixel the mean of the image pixels under its
// area, weighted by how much of each it covers.
double AreaMean(const std::vector<std::uint8_t>& px, std::uint32_t w,
                std::uint32_t h, unsigned ch, std::uint32_t ow,
                std::uint32_t oh, std::uint32_t ox, std::uint32_t oy,
                unsigned c) {
  const double x0 = double(ox) * w / ow, x1 = double(ox + 1) * w / ow;
  const double y0 = double(oy) * h / oh, y1 = double(oy + 1) * h / oh;
  double sum = 0, area = 0;
  for (auto y = std::uint32_t(y0); y < h && y < y1; ++y)
    for (auto x = std::uint32_t(x0); x < w && x < x1; ++x) {
      const double a = (std::min<double>(x + 1, x1) - std::max<double>(x, x0)) *
                       (std::min<double>(y + 1, y1) - std::max<double>(y, y0));
      sum += a * px[(std::size_t(y) * w + x) * ch + c];
      area += a;
    }
  return sum / area;
}

TEST(Preview, SizeAndLevel) {
  const struct {
    std::uint64_t w, h;
    std::uint32_t side;
    std::uint64_t ow, oh;
    int level;
  } cases[] = {
      {30000, 20000, 512, 512, 341, 5},  // 938 x 625 is the last >= 512
      {20000, 30000, 512, 341, 512, 5},
      {1024, 512, 512, 512, 256, 1},  // exactly the size at level 1
      {400, 300, 512, 400, 300, 0},   // smaller: keeps its size
      {100000, 1, 256, 256, 1, 8},    // a thin line stays a pixel high
      {513, 513, 512, 512, 512, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreviewSize(c.w, c.h, c.side), (PyramidLevelSize{c.ow, c.oh}))
        << c.w << "x" << c.h;
    const int level = PreviewLevel(c.w, c.h, c.side);
    EXPECT_EQ(level, c.level) << c.w << "x" << c.h;
    EXPECT_GE(std::max(HalvedLength(c.w, level), HalvedLength(c.h, level)),
              std::min<std::uint64_t>(c.side, std::max(c.w, c.h)));
  }
}

// A picture whose neighbours differ by little. Where an output pixel's edge
// cuts a pixel of the level it is reduced from, that pixel counts with the
// mean of its whole block; and a block cut by the image's edge counts as
// much as a whole one in the next halving. Either moves a mean by about
// as much as neighbours differ, so those cases are checked on this.
std::vector<std::uint8_t> Smooth(std::uint32_t w, std::uint32_t h,
                                 unsigned ch) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * ch);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < ch; ++c)
        px[(std::size_t{y} * w + x) * ch + c] =
            static_cast<std::uint8_t>(x * 150 / w + y * 60 / h + c * 10);
  return px;
}

TEST(Preview, EachPixelIsTheMeanOfThoseItCovers) {
  enum Kind { Exact, Blocks, Cut };
  const struct {
    std::uint32_t w, h, side;
    bool alpha;
    Kind kind;
  } cases[] = {
      {5, 5, 16, false, Exact},     // smaller than asked: the image
      {50, 30, 40, true, Exact},    // level 0 reduced, alpha alike
      {64, 64, 16, false, Blocks},  // the level is the preview
      {128, 64, 16, true, Blocks},  // the same, 16 x 8
      {1000, 8, 50, false, Cut},    // deep halvings of one side
      {128, 64, 20, false, Cut},    // level 2, 32 x 16, to 20 x 10
      {37, 23, 10, false, Cut},     // odd sides, cut blocks
      {100, 7, 16, true, Cut},     {300, 200, 17, true, Cut},
  };
  for (const auto& c : cases) {
    const PixelFormat f = c.alpha ? kRgba8 : kRgb8;
    const unsigned ch = f.Channels();
    const std::vector<std::uint8_t> px =
        c.kind == Cut ? Smooth(c.w, c.h, ch)
                      : test::MakePixels(c.w, c.h, ch, 8);
    MemoryReader reader(px, std::size_t{c.w} * ch);
    PreviewPixels out;
    ASSERT_FALSE(PreviewFromReader(reader, Image(c.w, c.h, f), c.side, {}, out))
        << c.w << "x" << c.h;
    EXPECT_EQ(reader.reads, static_cast<int>(c.h)) << "every row once";
    const PyramidLevelSize size = PreviewSize(c.w, c.h, c.side);
    ASSERT_EQ(out.Width, size.Width);
    ASSERT_EQ(out.Height, size.Height);
    EXPECT_EQ(out.Format, f);
    // Each halving rounds to a whole step.
    const double tolerance = c.kind == Exact    ? 0.51
                             : c.kind == Blocks ? 1.01
                                                : 3.0;
    double worst = 0;
    for (std::uint32_t y = 0; y < out.Height; ++y)
      for (std::uint32_t x = 0; x < out.Width; ++x)
        for (unsigned k = 0; k < ch; ++k) {
          const double want =
              AreaMean(px, c.w, c.h, ch, out.Width, out.Height, x, y, k);
          const double got =
              out.Pixels[(std::size_t(y) * out.Width + x) * ch + k];
          worst = std::max(worst, std::abs(got - want));
        }
    EXPECT_LE(worst, tolerance) << c.w << "x" << c.h << " to " << c.side;
  }
}

TEST(Preview, SixteenBitsShownAsEightAndStopsWhenAsked) {
  // 16-bit samples go through the converter as every output's do.
  const std::uint32_t w = 40, h = 30;
  const std::vector<std::uint8_t> px = test::MakePixels(w, h, 3, 16);
  std::vector<std::uint8_t> native(px.size());
  const auto toNative =
      RowConverter::Between(kRgb16, kRgb16, LittleEndianOrder());
  ASSERT_TRUE(toNative);
  toNative->Convert(px.data(), native.data(), std::size_t{w} * h);
  const auto to8 = RowConverter::Between(kRgb16, kRgb8);
  ASSERT_TRUE(to8);
  std::vector<std::uint8_t> eight(std::size_t{w} * h * 3);
  to8->Convert(native.data(), eight.data(), std::size_t{w} * h);

  MemoryReader reader(native, std::size_t{w} * 6);
  PreviewPixels out;
  ASSERT_FALSE(PreviewFromReader(reader, Image(w, h, kRgb16), 64, {}, out));
  EXPECT_EQ(out.Pixels, eight);

  // A stop asked for ends the pass early, with no picture.
  std::atomic<bool> stop{true};
  PreviewControl control;
  control.Stop = &stop;
  const std::vector<std::uint8_t> tall = test::MakePixels(w, 500, 3, 8);
  MemoryReader again(tall, std::size_t{w} * 3);
  const Error e =
      PreviewFromReader(again, Image(w, 500, kRgb8), 8, control, out);
  EXPECT_EQ(e.Kind, ErrorKind::Declined);
  EXPECT_LT(again.reads, 100);
  EXPECT_TRUE(out.Pixels.empty());
}

TEST(Preview, SaysWhyWhenItCannot) {
  PreviewPixels out;
  const std::vector<std::uint8_t> none;
  MemoryReader cut(none, 30);  // every row fails
  const Error e = PreviewFromReader(cut, Image(10, 10, kRgb8), 8, {}, out);
  EXPECT_EQ(e.Message, "Input file read error");
  // A pixel format the converter has no way to RGB yet is named.
  for (const PixelFormat f :
       {PixelFormat{SampleType::U8, ColorModel::Cmyk, false},
        PixelFormat{SampleType::F32, ColorModel::Rgb, false}}) {
    const std::vector<std::uint8_t> px(std::size_t{4} * 4 * f.PixelBytes(), 0);
    MemoryReader reader(px, std::size_t{4} * f.PixelBytes());
    const Error why = PreviewFromReader(reader, Image(4, 4, f), 8, {}, out);
    if (RowConverter::Between(f, kRgb8)) {
      EXPECT_FALSE(why) << FormatName(f);
    } else {
      EXPECT_EQ(why.Message,
                "No preview: " + FormatName(f) + " pixels cannot be shown yet");
    }
  }
}

TEST(Preview, OfATiffFileAndReducedAgain) {
  test::TempDir dir;
  const std::string file = dir.File("p.tif");
  test::TiffSpec spec;
  spec.Width = 90;
  spec.Height = 60;
  test::WriteTiff(file, spec);
  TFileInfo info;
  info.FileName = file;
  ASSERT_FALSE(DescribeFile(info));
  PreviewPixels out;
  ASSERT_FALSE(MakePreview(info, 30, {}, out));
  EXPECT_EQ(out.Width, 30u);
  EXPECT_EQ(out.Height, 20u);
  const PreviewPixels smaller = ReducePreview(out, 15);
  EXPECT_EQ(smaller.Width, 15u);
  EXPECT_EQ(smaller.Height, 10u);
  EXPECT_EQ(ReducePreview(out, 100).Pixels, out.Pixels);
}

// Bands of rows read and halved on several threads give the very pixels of
// the one-reader pass, whatever blocks the file decodes at once (strips of
// one row or of several, compressed, tiles, planes, RAW rows) and however
// the bands end against the image's odd edges.
TEST(Preview, BandsOnSeveralThreadsEqualOneReader) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::uint32_t w, h, side;
    test::TiffSpec spec;
  } cases[] = {
      {"one-row strips", 301, 517, 40, {.Bits = 8, .Channels = 3}},
      {"strips of 7, LZW",
       257,
       611,
       60,
       {.Bits = 8, .Channels = 3, .Compression = 5, .RowsPerStrip = 7}},
      {"strips of 48, Deflate, grey 16",
       199,
       700,
       25,
       {.Bits = 16, .Channels = 1, .Compression = 8, .RowsPerStrip = 48}},
      {"tiles of 32, RGBA",
       333,
       450,
       30,
       {.Bits = 8, .Channels = 4, .TileWidth = 32, .TileHeight = 32}},
      {"separate planes, 16-bit",
       150,
       389,
       70,
       {.Bits = 16, .Channels = 3, .Planar = 2, .RowsPerStrip = 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TiffSpec spec = c.spec;
    spec.Width = c.w;
    spec.Height = c.h;
    const std::string file = dir.File(std::string(c.name) + ".tif");
    test::WriteTiff(file, spec);
    TFileInfo info;
    info.FileName = file;
    ASSERT_FALSE(DescribeFile(info));
    const FormatUnit* unit = FindFormat(info.ImageType);
    ASSERT_TRUE(unit);

    std::unique_ptr<ImageReader> alone = unit->OpenReader(info);
    ASSERT_TRUE(alone);
    PreviewPixels expected;
    ASSERT_FALSE(PreviewFromReader(*alone, info, c.side, {}, expected));
    for (unsigned threads : {2u, 3u}) {
      std::unique_ptr<ImageReader> first = unit->OpenReader(info);
      PreviewPixels banded;
      std::atomic<int> calls{0};
      std::uint64_t last = 0;
      PreviewControl control;
      control.Progress = [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_GT(done, last);
        EXPECT_EQ(total, c.h);
        last = done;
        ++calls;
      };
      const std::optional<Error> e =
          PreviewInBands(*unit, info, first, c.side, control, banded, threads);
      ASSERT_TRUE(e) << "not cut into bands";
      ASSERT_FALSE(*e) << e->Message;
      EXPECT_EQ(banded.Width, expected.Width);
      EXPECT_EQ(banded.Height, expected.Height);
      EXPECT_TRUE(banded.Pixels == expected.Pixels) << threads << " threads";
      EXPECT_EQ(last, c.h);
    }
  }

  // A RAW file's rows lie where their numbers say.
  const std::uint32_t w = 123, h = 400;
  const std::string raw = dir.File("r_123X400.raw");
  test::WriteBytes(raw, test::MakePixels(w, h, 3, 8));
  TFileInfo info;
  info.FileName = raw;
  ASSERT_FALSE(DescribeFile(info));
  const FormatUnit* unit = FindFormat(info.ImageType);
  std::unique_ptr<ImageReader> alone = unit->OpenReader(info);
  PreviewPixels expected, banded;
  ASSERT_FALSE(PreviewFromReader(*alone, info, 20, {}, expected));
  std::unique_ptr<ImageReader> first = unit->OpenReader(info);
  const std::optional<Error> e =
      PreviewInBands(*unit, info, first, 20, {}, banded, 2);
  ASSERT_TRUE(e);
  EXPECT_FALSE(*e);
  EXPECT_TRUE(banded.Pixels == expected.Pixels);
}

// What cannot be shared is read by one reader; a file cut short and a stop
// end the pass with their reason, and no thread outlives it.
TEST(Preview, BandsDeclineFailAndStop) {
  test::TempDir dir;
  test::TiffSpec spec;
  spec.Width = 200;
  spec.Height = 900;
  const std::string file = dir.File("p.tif");
  test::WriteTiff(file, spec);
  TFileInfo info;
  info.FileName = file;
  ASSERT_FALSE(DescribeFile(info));
  const FormatUnit* unit = FindFormat(info.ImageType);
  PreviewPixels out;

  // No reduction, or the image one band: the caller keeps its reader.
  for (std::uint32_t side : {900u, 2000u}) {
    std::unique_ptr<ImageReader> first = unit->OpenReader(info);
    EXPECT_FALSE(PreviewInBands(*unit, info, first, side, {}, out, 2));
    EXPECT_TRUE(first);
  }
  // A reader of one sequential decoder is not shared.
  {
    const std::vector<std::uint8_t> px = test::MakePixels(200, 900, 3, 8);
    std::unique_ptr<ImageReader> memory =
        std::make_unique<MemoryReader>(px, 600);
    EXPECT_FALSE(PreviewInBands(*unit, info, memory, 50, {}, out, 2));
  }

  std::atomic<bool> stop{true};
  PreviewControl control;
  control.Stop = &stop;
  std::unique_ptr<ImageReader> first = unit->OpenReader(info);
  std::optional<Error> e =
      PreviewInBands(*unit, info, first, 50, control, out, 2);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Kind, ErrorKind::Declined);
  EXPECT_TRUE(out.Pixels.empty());

  // Cut short after it was described: the rows past the end are missing.
  const std::string raw = dir.File("cut_200X900.raw");
  test::WriteBytes(raw, test::MakePixels(200, 900, 3, 8));
  TFileInfo cut;
  cut.FileName = raw;
  ASSERT_FALSE(DescribeFile(cut));
  std::filesystem::resize_file(raw, 200 * 3 * 500);
  const FormatUnit* rawUnit = FindFormat(cut.ImageType);
  first = rawUnit->OpenReader(cut);
  ASSERT_TRUE(first);
  e = PreviewInBands(*rawUnit, cut, first, 50, {}, out, 2);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message, "Input file read error");
  EXPECT_TRUE(out.Pixels.empty());
}

}  // namespace
}  // namespace trelvi
