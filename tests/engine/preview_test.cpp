// The preview: one pass over an image's rows through the pyramid, the level
// at least the size asked, reduced to that size with each pixel the mean of
// the image pixels it covers.
#include "engine/preview/preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file_info.h"
#include "engine/image_input.h"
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

}  // namespace
}  // namespace trelvi
