/*
 * Tests the row converter. Every pair of the listed formats is converted over a long patterned
 * row, and each sample is checked against a double-precision reference that SampleAt and Expected
 * work out without the converter. Further tests cover refused model pairs, exhaustive 16-to-8
 * rounding, clamping of out-of-range and NaN floats, byte-order turning on either side and in
 * place, and ChooseOutputFormat's choice among a writer's accepted formats. The helpers read bytes
 * with memcpy, so samples are in host order unless swapped.
 */
#include "engine/row_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/pixel_format.h"

namespace trelvi {
namespace {

// Each format is its sample type, its color model, then whether an alpha channel follows the color
// channels.
constexpr PixelFormat kGreyAlpha16{SampleType::U16, ColorModel::Grey, true};
constexpr PixelFormat kGrey16{SampleType::U16, ColorModel::Grey, false};
constexpr PixelFormat kRgbF{SampleType::F32, ColorModel::Rgb, false};
constexpr PixelFormat kRgbaF{SampleType::F32, ColorModel::Rgb, true};
constexpr PixelFormat kCmyk8{SampleType::U8, ColorModel::Cmyk, false};

// One sample of a row as a double in its own scale (0..255, 0..65535, or
// the float), read independently of the converter.
double SampleAt(const std::vector<std::uint8_t>& row, const PixelFormat& f,
                std::size_t index, bool swapped = false) {
  // index counts samples, not pixels, so a pixel's channel c is at pixel times Channels plus c; b
  // holds up to four bytes because F32 is the widest sample.
  const std::uint8_t* p = row.data() + index * f.SampleBytes();
  std::uint8_t b[4];
  for (unsigned i = 0; i < f.SampleBytes(); ++i)
    b[i] = swapped ? p[f.SampleBytes() - 1 - i] : p[i];
  // U8 and U16 return inside the switch; F32 breaks out to the float read below.
  switch (f.Sample) {
    case SampleType::U8:
      return b[0];
    case SampleType::U16: {
      std::uint16_t v;
      std::memcpy(&v, b, 2);
      return v;
    }
    case SampleType::F32:
      break;
  }
  float v;
  std::memcpy(&v, b, 4);
  return v;
}

// The value a sample of `from` becomes in `to`, worked out in doubles.
double Expected(double v, SampleType from, SampleType to) {
  if (from == to) return v;
  // full is the scale's top value; floats already run 0 to 1, so their full is 1.0.
  const double full = from == SampleType::U8    ? 255.0
                      : from == SampleType::U16 ? 65535.0
                                                : 1.0;
  // To float: v times the float nearest 1/full, rounded once to a float.
  if (to == SampleType::F32)
    return static_cast<float>(
        v * static_cast<double>(static_cast<float>(1.0 / full)));
  // Integer targets go through a unit value. For example, float 0.5 to U8 gives 127.5, which
  // nearbyint makes 128 under the default rounding.
  const double unit = v / full;
  const double max = to == SampleType::U8 ? 255.0 : 65535.0;
  // The negated test sends both negatives and NaN to 0; min then clamps values above 1, so float
  // 1.25 gives 255 or 65535.
  if (!(unit > 0)) return 0;
  return std::nearbyint(std::min(unit, 1.0) * max);
}

std::vector<std::uint8_t> Pattern(std::size_t bytes, unsigned seed) {
  std::vector<std::uint8_t> row(bytes);
  for (std::size_t i = 0; i < bytes; ++i)
    row[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
  return row;
}

// Float rows get values a float can hold without NaNs: -0.25 .. 1.25.
std::vector<std::uint8_t> FloatPattern(std::size_t samples) {
  std::vector<std::uint8_t> row(samples * 4);
  for (std::size_t i = 0; i < samples; ++i) {
    // i % 151 gives 151 steps of 0.01, from -0.25 up to 1.25.
    const float v = -0.25f + static_cast<float>(i % 151) / 100.0f;
    std::memcpy(row.data() + 4 * i, &v, 4);
  }
  return row;
}

TEST(RowConverter, EveryDefinedConversionMovesEachSampleToItsPlace) {
  const PixelFormat formats[] = {kRgb8,  kRgba8,      kRgb16,  kRgba16,
                                 kGrey8, kGreyAlpha8, kGrey16, kGreyAlpha16,
                                 kRgbF,  kRgbaF};
  // 3000 pixels: more than one of the converter's chunks, and an odd end.
  constexpr std::size_t kPixels = 3000;
  for (const PixelFormat& from : formats)
    for (const PixelFormat& to : formats) {
      SCOPED_TRACE(FormatName(from) + " -> " + FormatName(to));
      const auto converter = RowConverter::Between(from, to);
      // Among these formats, only RGB to grey is expected to be refused.
      const bool defined =
          !(from.Model == ColorModel::Rgb && to.Model == ColorModel::Grey);
      ASSERT_EQ(converter.has_value(), defined);
      if (!converter) continue;
      const std::vector<std::uint8_t> src =
          from.Sample == SampleType::F32
              ? FloatPattern(kPixels * from.Channels())
              : Pattern(kPixels * from.PixelBytes(), 3);
      // Eight guard bytes of 0xEE past the row reveal any write beyond the last pixel.
      std::vector<std::uint8_t> dst(kPixels * to.PixelBytes() + 8, 0xEE);
      converter->Convert(src.data(), dst.data(), kPixels);
      EXPECT_EQ(converter->IsCopy(), from == to);
      // Every seventh pixel is checked, which keeps the loop short while still reaching both chunk
      // edges and the odd end.
      for (std::size_t x = 0; x < kPixels; x += 7) {
        for (unsigned c = 0; c < to.Channels(); ++c) {
          const bool alpha = to.Alpha && c == to.ColorChannels();
          double want;
          // An alpha channel the source lacks must be filled with the target's top value, meaning
          // fully opaque.
          if (alpha && !from.Alpha) {
            want = to.Sample == SampleType::U8    ? 255
                   : to.Sample == SampleType::U16 ? 65535
                                                  : 1.0;
          } else {
            // The target's alpha comes from the source's alpha, which is last; a grey source feeds
            // every color channel from its sample 0.
            const unsigned s = alpha ? from.ColorChannels()
                               : from.Model == ColorModel::Grey ? 0
                                                                : c;
            want = Expected(SampleAt(src, from, x * from.Channels() + s),
                            from.Sample, to.Sample);
          }
          ASSERT_DOUBLE_EQ(SampleAt(dst, to, x * to.Channels() + c), want)
              << "pixel " << x << " channel " << c;
        }
      }
      // Nothing past the row is touched.
      for (std::size_t i = kPixels * to.PixelBytes(); i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE);
    }
}

TEST(RowConverter, ModelsWithoutAConversionAreRefused) {
  EXPECT_FALSE(RowConverter::Between(kRgb8, kGrey8));
  EXPECT_FALSE(RowConverter::Between(kRgb8, kCmyk8));
  EXPECT_FALSE(RowConverter::Between(kGrey8, kCmyk8));
  EXPECT_TRUE(RowConverter::Between(kCmyk8, kCmyk8));
}

TEST(RowConverter, SixteenToEightBitsRoundsEveryValueToNearest) {
  std::vector<std::uint8_t> src(65536 * 2), dst(65536);
  for (std::uint32_t v = 0; v < 65536; ++v) {
    const auto w = static_cast<std::uint16_t>(v);
    std::memcpy(src.data() + 2 * v, &w, 2);
  }
  const auto c = RowConverter::Between(kGrey16, kGrey8);
  ASSERT_TRUE(c);
  c->Convert(src.data(), dst.data(), 65536);
  for (std::uint32_t v = 0; v < 65536; ++v)
    ASSERT_EQ(dst[v], static_cast<std::uint8_t>(std::lround(v / 257.0))) << v;
}

TEST(RowConverter, FloatsOutsideTheScaleAreClampedAndNaNIsBlack) {
  const float values[] = {-1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(),
                          0.5f};
  const PixelFormat grey{SampleType::F32, ColorModel::Grey, false};
  std::vector<std::uint8_t> src(sizeof values), dst8(4), dst16(8);
  std::memcpy(src.data(), values, sizeof values);
  RowConverter::Between(grey, kGrey8)->Convert(src.data(), dst8.data(), 4);
  RowConverter::Between(grey, kGrey16)->Convert(src.data(), dst16.data(), 4);
  // 0.5 gives 127.5, which becomes 128, and 32767.5, which becomes 32768; -1 and NaN give 0, and 2
  // clamps to the top.
  EXPECT_EQ(dst8, (std::vector<std::uint8_t>{0, 255, 0, 128}));
  std::uint16_t w[4];
  std::memcpy(w, dst16.data(), 8);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], 65535);
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(w[3], 32768);
}

TEST(RowConverter, ByteOrderIsTurnedOnEitherSideAndInPlace) {
  // A big-endian file's RGB 16-bit pixel: 0x1234, 0x5678, 0x9ABC.
  const std::vector<std::uint8_t> file = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  std::uint16_t native[3];
  // Here the third argument is the source's byte order, and the target stays native.
  const auto read = RowConverter::Between(kRgb16, kRgba16, BigEndianOrder());
  std::vector<std::uint8_t> rgba(8);
  read->Convert(file.data(), rgba.data(), 1);
  std::uint16_t got[4];
  std::memcpy(got, rgba.data(), 8);
  EXPECT_EQ(got[0], 0x1234);
  EXPECT_EQ(got[1], 0x5678);
  EXPECT_EQ(got[2], 0x9ABC);
  EXPECT_EQ(got[3], 0xFFFF);  // added in the order of the output

  // Written back big-endian, alpha dropped.
  const auto write = RowConverter::Between(kRgba16, kRgb16, ByteOrder::Native,
                                           BigEndianOrder());
  std::vector<std::uint8_t> back(6);
  write->Convert(rgba.data(), back.data(), 1);
  EXPECT_EQ(back, file);

  // The same format in another order, in place.
  std::vector<std::uint8_t> row = file;
  // Source and destination are the same buffer, so the swap must work in place.
  RowConverter::Between(kRgb16, kRgb16, BigEndianOrder())
      ->Convert(row.data(), row.data(), 1);
  std::memcpy(native, row.data(), 6);
  EXPECT_EQ(native[0], 0x1234);
  EXPECT_EQ(native[2], 0x9ABC);
  // Eight-bit samples have no order: a copy.
  EXPECT_TRUE(RowConverter::Between(kRgb8, kRgb8, BigEndianOrder())->IsCopy());
}

TEST(ChooseOutputFormat, TheInputsOwnOrTheNearestTheWriterTakes) {
  const PixelFormat rgb[] = {kRgb8, kRgb16};
  const PixelFormat rgba[] = {kRgba8, kRgba16};
  const PixelFormat jpeg[] = {kGrey8, kRgb8};
  const PixelFormat png[] = {kGrey8, kGreyAlpha8, kRgb8, kRgba8};
  // For example, a float input with only RGB8 and RGB16 accepted should get RGB16, and grey into
  // an RGB-only writer becomes RGB8.
  const struct {
    PixelFormat Input;
    std::span<const PixelFormat> Accepted;
    PixelFormat Want;
  } cases[] = {
      {kRgb8, rgb, kRgb8},     {kRgba16, rgb, kRgb16},
      {kRgb16, rgba, kRgba16}, {kRgba8, rgba, kRgba8},
      {kRgba16, jpeg, kRgb8},  {kGrey16, jpeg, kGrey8},
      {kRgba16, png, kRgba8},  {kGreyAlpha16, png, kGreyAlpha8},
      {kGrey8, rgb, kRgb8},    {kRgbF, rgb, kRgb16},
      {kCmyk8, rgb, kRgb8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.Input));
    EXPECT_EQ(ChooseOutputFormat(c.Input, c.Accepted), c.Want);
  }
  // An empty accepted list yields no format.
  EXPECT_FALSE(ChooseOutputFormat(kRgb8, {}));
}

}  // namespace
}  // namespace trelvi
