/*
 * Tests resampling: which source pixel nearest-neighbour scaling takes, kernel values, and the
 * contribution tables that map each output position onto weighted source positions. It also tests
 * filtered scaling across all pixel formats, loop choices, thread counts and source bands. Most
 * filtered checks compare two paths rather than fixed numbers: the single-threaded reference run
 * of ScaleFiltered against the faster loops, and a multi-channel image against each of its
 * channels scaled alone. The banded ScaleFilteredRows is compared with a whole-image scale, and
 * 8-bit output with the float result. Image owns a record for one scope, and FillRandom and
 * FillSamples give repeatable contents from a seed.
 */
#include "resize/imaging/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/sample_convert.h"

namespace trelvi {
namespace {

// An image that frees itself.
struct Image {
  TImageData data;
  // Allocates a zero-filled record and releases it in the destructor. Copying is deleted, so two
  // wrappers never release the same block.
  Image(int w, int h, PixelFormat f = kRgb8) { AllocateImage(w, h, f, data); }
  Image(const Image&) = delete;
  ~Image() { ReleaseImage(data); }
  // Copies the whole block so results compare as vectors.
  std::vector<std::uint8_t> Bytes() const {
    return {data.Bits, data.Bits + data.Size};
  }
};

// Fills every byte from a seeded linear congruential sequence, taking bits 17 to 24 of the state,
// so a seed gives the same image on every run.
void FillRandom(TImageData& image, unsigned seed) {
  std::uint32_t x = seed * 2654435761u + 1u;
  for (std::int64_t i = 0; i < image.Size; ++i) {
    x = x * 1103515245u + 12345u;
    image.Bits[i] = static_cast<std::uint8_t>(x >> 17);
  }
}

// ---------------------------------------------------------------------------
// Nearest neighbour

// Each pixel holds its own column in B and G (low, high byte) and its row
// in R, so the output tells which source pixel was taken.
std::vector<int> NearestColumns(int srcW, int dstW) {
  // Both images are one row high. Byte 0 of each source pixel holds the column's low byte and byte
  // 1 its high byte, so columns past 255 stay distinct. Reading the same two bytes from each
  // destination pixel names the source column it was taken from.
  Image src(srcW, 1), dst(dstW, 1);
  for (int x = 0; x < srcW; ++x) {
    src.data.Bits[3 * x] = static_cast<std::uint8_t>(x & 0xFF);
    src.data.Bits[3 * x + 1] = static_cast<std::uint8_t>(x >> 8);
  }
  ScaleNearest(src.data, dst.data);
  std::vector<int> taken;
  for (int x = 0; x < dstW; ++x)
    taken.push_back(dst.data.Bits[3 * x] | (dst.data.Bits[3 * x + 1] << 8));
  return taken;
}

// The index is (i × step) >> 16 with step = (srcW << 16) / dstW, as the wide case below computes
// it. 10 → 3 gives step 218453 and indices 0, 3, 6; 5 → 10 gives step 32768, so each column
// appears twice. 3 → 8 gives step 24576, and the last index is 7 × 24576 >> 16 = 2.
TEST(ScaleNearest, TakesTheIndexOfTheTruncatedStep) {
  EXPECT_EQ(NearestColumns(10, 3), (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(NearestColumns(5, 10),
            (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4}));
  EXPECT_EQ(NearestColumns(7, 7), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(NearestColumns(3, 1), (std::vector<int>{0}));
  // Never past the last source pixel.
  EXPECT_EQ(NearestColumns(3, 8).back(), 2);
}

TEST(ScaleNearest, WideSourcesDoNotOverflow) {
  // 40000 × 65536 leaves 32 bits; the indices must still be right.
  const auto taken = NearestColumns(40000, 3);
  // 40000 << 16 is 2,621,440,000, past the largest signed 32-bit value, so the step is taken in 64
  // bits. It comes to 873,813,333, and 873,813,333 >> 16 = 13333 for index 1.
  const std::int64_t step = (40000LL << 16) / 3;
  ASSERT_EQ(taken.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(taken[static_cast<std::size_t>(i)], (i * step) >> 16);
  EXPECT_EQ(taken[1], 13333);
}

TEST(ScaleNearest, RowsFollowTheSameRuleAndPixelsStayWhole) {
  // Scales 4 × 10 kRgb16 to 2 × 3 with three threads. Rows take step (10 << 16) / 3 and land on 0,
  // 3, 6; columns land on 0, 2. Each 6-byte pixel must be copied whole.
  Image src(4, 10, kRgb16), dst(2, 3, kRgb16);
  FillRandom(src.data, 5);
  ScaleNearest(src.data, dst.data, TScaleOptions{3, false});
  const int srcRows[] = {0, 3, 6};
  const int srcCols[] = {0, 2};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_EQ(
          std::memcmp(dst.data.Bits + (r * 2 + c) * 6,
                      src.data.Bits + (srcRows[r] * 4 + srcCols[c]) * 6, 6),
          0)
          << r << "," << c;
}

// ---------------------------------------------------------------------------
// Kernels and contributions

TEST(Kernels, ValuesAtKnownPoints) {
  // Lanczos is 1 at the centre, 0 at and beyond ±3, symmetric and near zero at whole numbers. The
  // tent is 1 - |x| inside ±1.
  EXPECT_EQ(LanczosKernel(0.0f), 1.0f);
  EXPECT_EQ(LanczosKernel(3.0f), 0.0f);
  EXPECT_EQ(LanczosKernel(-3.5f), 0.0f);
  EXPECT_EQ(LanczosKernel(-1.3f), LanczosKernel(1.3f));
  EXPECT_NEAR(LanczosKernel(0.5f), 0.6079271, 1e-6);
  EXPECT_NEAR(LanczosKernel(1.0f), 0.0f, 1e-6);
  EXPECT_EQ(TentKernel(0.25f), 0.75f);
  EXPECT_EQ(TentKernel(-1.0f), 0.0f);
  EXPECT_EQ(CatmullRomKernel(0.0f), 1.0f);
  // These are the Catmull-Rom cubic's values: 1.5 × 0.125 - 2.5 × 0.25 + 1 = 0.5625 at 0.5, and
  // -0.5 × 3.375 + 2.5 × 2.25 - 4 × 1.5 + 2 = -0.0625 at 1.5.
  EXPECT_EQ(CatmullRomKernel(0.5f), 0.5625f);
  EXPECT_EQ(CatmullRomKernel(1.5f), -0.0625f);
  EXPECT_EQ(CatmullRomKernel(2.0f), 0.0f);
  EXPECT_EQ(GetFilterKernel(rfLanczos).Radius, 3.0f);
  EXPECT_EQ(GetFilterKernel(rfBicubic).Radius, 2.0f);
  EXPECT_EQ(GetFilterKernel(rfBilinear).Radius, 1.0f);
  // Nearest-neighbour has no kernel, so asking for one throws.
  EXPECT_THROW(GetFilterKernel(rfNearest), TImagingError);
}

// A cluster holds 2 × radius × (src / dst) taps when shrinking and 2 × radius when enlarging. So
// 20 → 10 gives 2 × 3 × 2 = 12, 100 → 10 gives 60 and 10 → 20 gives 6. Every position must lie
// inside the source, and every cluster's weights must sum to 1 within 2e-6.
TEST(Contributions, ClusterSizesFollowTheReduction) {
  const struct {
    int src, dst;
    std::size_t entries;
  } cases[] = {{20, 10, 12}, {40, 10, 24}, {100, 10, 60}, {10, 20, 6}};
  for (const auto& c : cases) {
    const TMappingTable table =
        BuildContributions(c.src, c.dst, LanczosKernel, 3.0f);
    ASSERT_EQ(table.size(), static_cast<std::size_t>(c.dst));
    for (const TCluster& cluster : table) {
      EXPECT_EQ(cluster.size(), c.entries) << c.src << "->" << c.dst;
      float sum = 0.0f;
      for (const TPointRec& e : cluster) {
        EXPECT_GE(e.Pos, 0);
        EXPECT_LT(e.Pos, c.src);
        sum += e.Weight;
      }
      EXPECT_NEAR(sum, 1.0f, 2e-6f);
    }
  }
}

TEST(Contributions, EdgesAreClampedOntoTheBorderPixels) {
  // The first output's 12 taps reach from source -5 to 6 and the last's from 13 to 24. Positions
  // outside 0..19 are clamped, giving six 0s at the start and six 19s at the end.
  const TMappingTable table = BuildContributions(20, 10, LanczosKernel, 3.0f);
  std::vector<int> first, last;
  for (const TPointRec& e : table.front()) first.push_back(e.Pos);
  for (const TPointRec& e : table.back()) last.push_back(e.Pos);
  EXPECT_EQ(first, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(last,
            (std::vector<int>{13, 14, 15, 16, 17, 18, 19, 19, 19, 19, 19, 19}));
  // Clamped entries keep their own weights; they stay separate entries.
  EXPECT_NE(table.front()[0].Weight, table.front()[1].Weight);
}

TEST(Contributions, DegenerateLengths) {
  EXPECT_TRUE(BuildContributions(0, 5, LanczosKernel, 3.0f).empty());
  EXPECT_TRUE(BuildContributions(5, 0, LanczosKernel, 3.0f).empty());
  // A one-pixel source gives each of the four outputs one tap at 0 with weight exactly 1. This
  // differs from the run of separate clamped taps at the edges above.
  const TMappingTable one = BuildContributions(1, 4, LanczosKernel, 3.0f);
  ASSERT_EQ(one.size(), 4u);
  for (const TCluster& cluster : one) {
    ASSERT_EQ(cluster.size(), 1u);
    EXPECT_EQ(cluster[0].Pos, 0);
    EXPECT_EQ(cluster[0].Weight, 1.0f);
  }
}

// ---------------------------------------------------------------------------
// Filtered scaling

struct SizeCase {
  int srcW, srcH, dstW, dstH;
};
// Each case lists the source width and height, then the destination width and height.
const SizeCase kSizes[] = {
    {97, 61, 40, 23},  // shrink
    {30, 20, 71, 45},  // enlarge
    {90, 9, 17, 40},   // shrink one axis, enlarge the other
    {64, 64, 64, 16},  // one axis kept
    {1, 7, 5, 3},      // a source one pixel wide
    {300, 40, 30, 4},  // a tenth
};

// Weights that sum to 1 must map a constant image back to the same constant, even at 0 and at the
// top of the range, where rounding or clamping could move it by one. rfNearest goes through
// ScaleImage's path without a kernel. The three distinct 8-bit values per pixel also catch a
// channel read from the wrong offset.
TEST(ScaleFiltered, UniformImagesStayUniform) {
  const int values8[] = {0, 1, 127, 128, 254, 255};
  for (const SizeCase& s : kSizes) {
    for (TResizeFilter filter : {rfLanczos, rfNearest, rfBicubic}) {
      for (int v : values8) {
        Image img(s.srcW, s.srcH);
        for (std::int64_t i = 0; i < img.data.Size; i += 3) {
          img.data.Bits[i] = static_cast<std::uint8_t>(v);
          img.data.Bits[i + 1] = static_cast<std::uint8_t>(255 - v);
          img.data.Bits[i + 2] = static_cast<std::uint8_t>(v / 2);
        }
        ASSERT_TRUE(ScaleImage(img.data, s.dstW, s.dstH, filter));
        for (std::int64_t i = 0; i < img.data.Size; i += 3) {
          ASSERT_EQ(img.data.Bits[i], v) << s.srcW << "->" << s.dstW;
          ASSERT_EQ(img.data.Bits[i + 1], 255 - v);
          ASSERT_EQ(img.data.Bits[i + 2], v / 2);
        }
      }
      // Every 16-bit sample gets the same value, stored low byte first.
      for (int v : {0, 1, 257, 32768, 65534, 65535}) {
        Image img(s.srcW, s.srcH, kRgb16);
        for (std::int64_t i = 0; i < img.data.Size; i += 2) {
          img.data.Bits[i] = static_cast<std::uint8_t>(v & 0xFF);
          img.data.Bits[i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        ASSERT_TRUE(ScaleImage(img.data, s.dstW, s.dstH, filter));
        for (std::int64_t i = 0; i < img.data.Size; i += 2)
          ASSERT_EQ(img.data.Bits[i] | (img.data.Bits[i + 1] << 8), v)
              << s.srcW << "->" << s.dstW << " filter " << filter;
      }
    }
  }
}

// The run with TScaleOptions{1, true} is the reference. Every mix of 1, 2 or 5 threads with each
// loop choice must give the same bytes, so any change of summing order that alters a rounding
// fails here.
TEST(ScaleFiltered, FastLoopsMatchTheReferenceBitForBit) {
  for (PixelFormat format : {kRgb8, kRgb16}) {
    for (const SizeCase& s : kSizes) {
      Image src(s.srcW, s.srcH, format);
      FillRandom(src.data, static_cast<unsigned>(s.srcW * 31 + s.dstH));
      Image ref(s.dstW, s.dstH, format);
      ScaleFiltered(src.data, ref.data, LanczosKernel, 3.0f,
                    TScaleOptions{1, true});
      for (int threads : {1, 2, 5}) {
        for (auto vector :
             {TScaleOptions::Loops::Widest, TScaleOptions::Loops::Avx2,
              TScaleOptions::Loops::Plain}) {
          Image fast(s.dstW, s.dstH, format);
          ScaleFiltered(src.data, fast.data, LanczosKernel, 3.0f,
                        TScaleOptions{threads, false, vector});
          ASSERT_EQ(fast.Bytes(), ref.Bytes())
              << s.srcW << "x" << s.srcH << "->" << s.dstW << "x" << s.dstH
              << " threads " << threads << " loops "
              << static_cast<int>(vector);
        }
      }
    }
  }
}

TEST(ScaleFiltered, ChannelsNeverMix) {
  // Only the middle byte of each pixel is set: the others stay 0.
  Image img(40, 30);
  // Byte i of each middle sample gets i × 7 truncated to 8 bits. The first and third samples must
  // stay 0, so no weight may reach into a neighbouring sample.
  for (std::int64_t i = 1; i < img.data.Size; i += 3)
    img.data.Bits[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(ScaleImage(img.data, 13, 11, rfLanczos));
  for (std::int64_t i = 0; i < img.data.Size; i += 3) {
    EXPECT_EQ(img.data.Bits[i], 0);
    EXPECT_EQ(img.data.Bits[i + 2], 0);
  }
}

TEST(ScaleFiltered, OvershootIsClampedNotWrapped) {
  // A hard black-to-white step: the Lanczos lobes dip below black and rise
  // above white next to it. Clamped, the dark side stays dark and the
  // bright side bright; wrapped, a dip would turn nearly white.
  for (PixelFormat format : {kRgb8, kRgb16}) {
    // Each pixel is 3 × bytesPerSample bytes. Setting those bytes to 0xFF puts each sample of the
    // right half at its maximum, 255 or 65535.
    const int bytesPerSample = format == kRgb8 ? 1 : 2;
    const int white = bytesPerSample == 1 ? 255 : 65535;
    Image img(60, 4, format);
    for (int y = 0; y < 4; ++y)
      for (int x = 30; x < 60; ++x)
        std::memset(img.data.Bits + (y * 60 + x) * 3 * bytesPerSample, 0xFF,
                    static_cast<std::size_t>(3 * bytesPerSample));
    // 60 → 25 is a factor of 2.4, so destination 11 centres at source 27.1 and destination 13 at
    // 31.9, on either side of the edge.
    ASSERT_TRUE(ScaleImage(img.data, 25, 3, rfLanczos));
    for (int y = 0; y < 3; ++y) {
      bool blackNearEdge = false, whiteNearEdge = false;
      for (int x = 0; x < 25; ++x) {
        const std::uint8_t* p =
            img.data.Bits + (y * 25 + x) * 3 * bytesPerSample;
        const int v = bytesPerSample == 1 ? p[0] : (p[0] | (p[1] << 8));
        // Destination x sits at source 2.4 x + 0.7; the step is at 29.5,
        // right under x = 12.
        if (x == 12) continue;
        if (x <= 11) {
          EXPECT_LT(v, white / 2) << x;
          // A sample of exactly 0 beside the edge shows a negative lobe was clamped. A wrapped
          // value would sit above white / 2 and fail the check above.
          if (x >= 9 && v == 0) blackNearEdge = true;
        } else {
          EXPECT_GT(v, white / 2) << x;
          if (x <= 14 && v == white) whiteNearEdge = true;
        }
      }
      EXPECT_TRUE(blackNearEdge);
      EXPECT_TRUE(whiteNearEdge);
    }
  }
}

// ---------------------------------------------------------------------------
// Every pixel type

constexpr SampleType kSampleTypes[] = {SampleType::U8, SampleType::U16,
                                       SampleType::F32};

// Every colour model with and without alpha: 1 to 5 channels.
std::vector<PixelFormat> EveryFormat() {
  // 3 sample types × 3 models × 2 alpha choices make 18 formats.
  std::vector<PixelFormat> formats;
  for (SampleType sample : kSampleTypes)
    for (ColorModel model :
         {ColorModel::Grey, ColorModel::Rgb, ColorModel::Cmyk})
      for (bool alpha : {false, true})
        formats.push_back(PixelFormat{sample, model, alpha});
  return formats;
}

// Random samples of any type; floats are multiples of 2^-12 between -0.5
// and 1.5, beyond the range integers hold, with few enough bits that every
// sum of the reference loop is exact before its one rounding.
void FillSamples(TImageData& image, unsigned seed) {
  const std::int64_t bps = GetFormatInfo(image.Format)->BytesPerSample;
  std::uint32_t x = seed * 2654435761u + 7u;
  for (std::int64_t i = 0; i < image.Size; i += bps) {
    x = x * 1103515245u + 12345u;
    // Integer samples take bits 8 to 15 of the state, and 16-bit samples take bits 16 to 23 as
    // their high byte.
    const std::uint32_t r = x >> 8;
    if (bps == 4) {
      // r mod 8192 minus 2048 spans -2048..6143; divided by 4096 that gives -0.5 up to just under
      // 1.5.
      const float v =
          static_cast<float>(static_cast<int>(r % 8192) - 2048) / 4096.0f;
      std::memcpy(image.Bits + i, &v, 4);
    } else {
      image.Bits[i] = static_cast<std::uint8_t>(r);
      if (bps == 2) image.Bits[i + 1] = static_cast<std::uint8_t>(r >> 8);
    }
  }
}

// Channel c of every pixel, as an image of one channel of the same type.
struct ChannelImage : Image {
  ChannelImage(const TImageData& image, int c)
      : Image(image.Width, image.Height,
              PixelFormat{image.Format.Sample, ColorModel::Grey, false}) {
    // data.Size / bps is the pixel count. Sample c of pixel p sits at p × BytesPerPixel + c × bps
    // in the source.
    const TImageFormatInfo& info = *GetFormatInfo(image.Format);
    const std::int64_t bps = info.BytesPerSample;
    for (std::int64_t p = 0; p < data.Size / bps; ++p)
      std::memcpy(data.Bits + p * bps,
                  image.Bits + p * info.BytesPerPixel + c * bps,
                  static_cast<std::size_t>(bps));
  }
};

TEST(ScaleFiltered, EveryChannelResizesAsAGreyImageOfItsOwn) {
  // So a grey picture resizes exactly as the R channel of the same picture
  // in RGB, and CMYK's and alpha's channels as such channels, at every
  // sample type, in every loop.
  const SizeCase s{97, 61, 40, 23};
  for (const PixelFormat& format : EveryFormat()) {
    Image src(s.srcW, s.srcH, format);
    // The seed depends on the channel count and sample size, so the formats get different
    // contents.
    FillSamples(src.data, format.Channels() * 7 + format.SampleBytes());
    for (auto vector :
         {TScaleOptions::Loops::Widest, TScaleOptions::Loops::Plain}) {
      const TScaleOptions options{2, false, vector};
      Image dst(s.dstW, s.dstH, format);
      ScaleFiltered(src.data, dst.data, LanczosKernel, 3.0f, options);
      for (int c = 0; c < static_cast<int>(format.Channels()); ++c) {
        ChannelImage grey(src.data, c);
        // Each lone channel is scaled by ScaleImage with rfLanczos and the same two-thread
        // options. The full image was scaled by a direct ScaleFiltered call with LanczosKernel at
        // radius 3, and the two results must match byte for byte.
        ASSERT_TRUE(ScaleImage(grey.data, s.dstW, s.dstH, rfLanczos, options));
        ASSERT_EQ(ChannelImage(dst.data, c).Bytes(), grey.Bytes())
            << FormatName(format) << " channel " << c << " loops "
            << static_cast<int>(vector);
      }
    }
  }
}

// The same comparison as the 8/16-bit case, over all 18 formats with two threads, float samples
// included.
TEST(ScaleFiltered, FastLoopsMatchTheReferenceForEveryPixelType) {
  for (const PixelFormat& format : EveryFormat()) {
    for (const SizeCase& s : kSizes) {
      Image src(s.srcW, s.srcH, format);
      FillSamples(src.data, static_cast<unsigned>(s.srcW * 31 + s.dstH));
      Image ref(s.dstW, s.dstH, format);
      ScaleFiltered(src.data, ref.data, LanczosKernel, 3.0f,
                    TScaleOptions{1, true});
      for (auto vector :
           {TScaleOptions::Loops::Widest, TScaleOptions::Loops::Avx2,
            TScaleOptions::Loops::Plain}) {
        Image fast(s.dstW, s.dstH, format);
        ScaleFiltered(src.data, fast.data, LanczosKernel, 3.0f,
                      TScaleOptions{2, false, vector});
        ASSERT_EQ(fast.Bytes(), ref.Bytes())
            << FormatName(format) << " " << s.srcW << "x" << s.srcH << "->"
            << s.dstW << "x" << s.dstH << " loops " << static_cast<int>(vector);
      }
    }
  }
}

// ScaleFilteredRows pulls source rows through read and hands finished destination rows to write,
// holding no more than the band allows. Read must stay inside the source, and the rows written,
// joined in order, must equal the whole-image result.
TEST(ScaleFilteredRows, BandsOfAnySizeGiveTheWholeImageResult) {
  // From bands as small as one destination row's reach to the whole image,
  // the source read only inside itself and the rows written in order.
  for (const PixelFormat& format : EveryFormat()) {
    for (const SizeCase& s : kSizes) {
      Image src(s.srcW, s.srcH, format);
      FillSamples(src.data, static_cast<unsigned>(s.srcH * 17 + s.dstW));
      const std::int64_t srcRow = GetPixelsSize(format, s.srcW, 1);
      const std::int64_t dstRow = GetPixelsSize(format, s.dstW, 1);
      for (auto vector :
           {TScaleOptions::Loops::Widest, TScaleOptions::Loops::Plain}) {
        const TScaleOptions options{2, false, vector};
        Image whole(s.dstW, s.dstH, format);
        ScaleFiltered(src.data, whole.data, LanczosKernel, 3.0f, options);
        // Band sizes in bytes: 1, smaller than any row; three source rows plus one byte; seven
        // destination rows; and the default kFilterBandBytes.
        for (std::int64_t band :
             {std::int64_t{1}, 3 * srcRow + 1, 7 * dstRow, kFilterBandBytes}) {
          std::vector<std::uint8_t> out;
          std::int64_t rowsRead = 0;
          auto read = [&](std::int32_t first, std::int32_t count,
                          std::uint8_t* into) {
            // A failing ASSERT here returns only from the lambda, but the failure is still
            // recorded against the test.
            ASSERT_GE(first, 0);
            ASSERT_GT(count, 0);
            ASSERT_LE(first + count, s.srcH);
            rowsRead += count;
            std::memcpy(into, src.data.Bits + first * srcRow,
                        static_cast<std::size_t>(count * srcRow));
          };
          auto write = [&](const std::uint8_t* rows, std::int32_t count) {
            out.insert(out.end(), rows, rows + count * dstRow);
          };
          ScaleFilteredRows(s.srcW, s.srcH, format, s.dstW, s.dstH,
                            LanczosKernel, 3.0f, read, write, options, band);
          ASSERT_EQ(out, whole.Bytes())
              << FormatName(format) << " " << s.srcW << "x" << s.srcH << "->"
              << s.dstW << "x" << s.dstH << " band " << band;
          // Rows shared by neighbouring bands are kept, not read again,
          // once the bands are larger than their overlap.
          if (band == kFilterBandBytes) {
            // Each source row is read at most once, so the total cannot exceed the source height.
            EXPECT_LE(rowsRead, s.srcH);
          }
        }
      }
    }
  }
}

TEST(ScaleFiltered, EightBitsAreTheFloatResultTimes255Rounded) {
  // The same picture in 8 bits and as floats (v / 255, as the row
  // converter makes them): the floats are filtered with the same
  // contributions and kept as they come, overshoot and fractions
  // included; the 8-bit result is each float × 255 rounded, and clamped
  // where that falls outside 0..255.
  for (ColorModel model : {ColorModel::Grey, ColorModel::Rgb}) {
    const PixelFormat f8{SampleType::U8, model, false};
    const PixelFormat f32{SampleType::F32, model, false};
    for (const SizeCase& s : kSizes) {
      for (TResizeFilter filter : {rfLanczos, rfBicubic, rfNearest}) {
        Image px8(s.srcW, s.srcH, f8);
        // After FillRandom, the first half of the bytes becomes runs of five zero bytes
        // alternating with five random ones, giving hard edges inside rows.
        FillRandom(px8.data, static_cast<unsigned>(s.srcH * 17 + s.dstW));
        // Hard edges: half of the rows black, so the lobes overshoot.
        for (std::int64_t i = 0; i < px8.data.Size / 2; ++i)
          if ((i / 5) % 2 == 0) px8.data.Bits[i] = 0;
        // Each float is ByteToFloat of the matching byte.
        Image pxf(s.srcW, s.srcH, f32);
        for (std::int64_t i = 0; i < px8.data.Size; ++i) {
          const float v = ByteToFloat(px8.data.Bits[i]);
          std::memcpy(pxf.data.Bits + 4 * i, &v, 4);
        }
        ASSERT_TRUE(ScaleImage(px8.data, s.dstW, s.dstH, filter));
        ASSERT_TRUE(ScaleImage(pxf.data, s.dstW, s.dstH, filter));
        for (std::int64_t i = 0; i < px8.data.Size; ++i) {
          float v = 0;
          std::memcpy(&v, pxf.data.Bits + 4 * i, 4);
          // nearbyint rounds in the current rounding mode, ties to even by default, and the result
          // is clamped to 0..255 before comparing.
          const double scaled = std::nearbyint(static_cast<double>(v) * 255.0);
          const double expected = std::clamp(scaled, 0.0, 255.0);
          ASSERT_EQ(px8.data.Bits[i], expected)
              << FormatName(f8) << " " << s.srcW << "->" << s.dstW << " filter "
              << filter << " sample " << i << " float " << v;
        }
      }
    }
  }
}

TEST(ScaleFiltered, FloatsKeepOvershootAndFractions) {
  // A black-to-white step at 1.0: Lanczos dips below 0 and rises above 1
  // next to it, and the floats keep both, and fractions no 8-bit value has.
  Image img(60, 4, kGreyF32);
  for (int y = 0; y < 4; ++y)
    for (int x = 30; x < 60; ++x) {
      const float one = 1.0f;
      std::memcpy(img.data.Bits + (y * 60 + x) * 4, &one, 4);
    }
  ASSERT_TRUE(ScaleImage(img.data, 25, 3, rfLanczos));
  // Both start at 0, so the checks below need one sample strictly below 0 and one strictly above
  // 1. fraction records any sample whose value × 255 is not whole.
  float lowest = 0, highest = 0;
  bool fraction = false;
  for (std::int64_t i = 0; i < img.data.Size; i += 4) {
    float v = 0;
    std::memcpy(&v, img.data.Bits + i, 4);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
    const double scaled = static_cast<double>(v) * 255.0;
    if (scaled != std::nearbyint(scaled)) fraction = true;
  }
  EXPECT_LT(lowest, 0.0f);
  EXPECT_GT(highest, 1.0f);
  EXPECT_TRUE(fraction);
}

TEST(ScaleNearest, EveryPixelTypeTakesWholePixels) {
  for (const PixelFormat& format : EveryFormat()) {
    Image src(9, 7, format), dst(4, 3, format);
    FillSamples(src.data, 3);
    ScaleNearest(src.data, dst.data);
    const std::int64_t bpp = format.PixelBytes();
    // The expected rows (7 → 3) and columns (9 → 4) come from NearestIndices. Each destination
    // pixel must equal its source pixel byte for byte at every pixel size.
    const std::vector<std::int32_t> rows = NearestIndices(7, 3);
    const std::vector<std::int32_t> cols = NearestIndices(9, 4);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(std::memcmp(dst.data.Bits + (r * 4 + c) * bpp,
                              src.data.Bits + (rows[r] * 9 + cols[c]) * bpp,
                              static_cast<std::size_t>(bpp)),
                  0)
            << FormatName(format);
  }
}

TEST(ScaleImage, RefusalsLeaveTheImage) {
  Image img(8, 6);
  FillRandom(img.data, 9);
  const auto before = img.Bytes();
  std::uint8_t* const bits = img.data.Bits;
  // Zero or negative width or height throws this message. Scaling to the current 8 × 6 returns
  // false. In both cases the block and its bytes stay unchanged.
  for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-1, 5}}) {
    try {
      ScaleImage(img.data, w, h, rfLanczos);
      ADD_FAILURE() << "no error";
    } catch (const TImagingError& e) {
      EXPECT_STREQ(e.what(), "New width or height is zero.");
    }
  }
  EXPECT_FALSE(ScaleImage(img.data, 8, 6, rfLanczos));
  EXPECT_EQ(img.data.Bits, bits);
  EXPECT_EQ(img.Bytes(), before);

  TImageData empty;
  // An empty record returns false and stays empty.
  EXPECT_FALSE(ScaleImage(empty, 4, 4, rfNearest));
  EXPECT_EQ(empty.Bits, nullptr);

  // A real resize replaces the record with one of 4 × 3 × 3 = 36 bytes.
  ASSERT_TRUE(ScaleImage(img.data, 4, 3, rfNearest));
  EXPECT_EQ(img.data.Width, 4);
  EXPECT_EQ(img.data.Height, 3);
  EXPECT_EQ(img.data.Size, 36);
  EXPECT_TRUE(IsImageValid(img.data));
}

}  // namespace
}  // namespace trelvi
