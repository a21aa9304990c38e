/*
 * Scales images in two passes. First, a contribution table is built for each axis: for every
 * destination index, a cluster of source indices and weights taken from a filter kernel and
 * balanced to total 1. ScaleFiltered then runs these tables either through a pixel-by-pixel
 * reference loop or through fast per-row loops. The fast loops do a vertical pass into a float
 * line, then a horizontal pass into the destination row, using portable code or x86 vector code.
 * Rows are shared among threads by ForEachRowRun, with one scratch area per worker.
 * ScaleFilteredRows applies the same jobs to bounded bands read and written through callbacks.
 * ScaleNearest copies pixels by index tables, and ScaleImage picks between the two and replaces
 * the image.
 */
#include "resize/imaging/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "engine/sample_convert.h"
#include "resize/imaging/resample_loops.h"

namespace trelvi {

// Weights are worked out in extended precision (long double is the 80-bit
// format on x86-64) and every value is rounded to single precision where
// it is stored, so the tables do not depend on how the compiler keeps
// intermediate values.
using Ext = long double;

namespace {

// Pi in extended precision, so the product in Sinc is formed before it is rounded.
constexpr Ext kPi = 3.141592653589793238462643383279502884L;

// Computes sin(πx)/(πx), defined as 1 at 0. πx is rounded to float once, and that same float is
// used in both the sine and the divisor.
float Sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float t = static_cast<float>(kPi * x);
  return static_cast<float>(std::sin(static_cast<Ext>(t)) / t);
}

// Floor and ceiling are taken in 64 bits, so window edges far outside the image do not wrap before
// Clamp.
std::int64_t FloorOf(float v) {
  return static_cast<std::int64_t>(std::floor(v));
}
std::int64_t CeilOf(float v) { return static_cast<std::int64_t>(std::ceil(v)); }

// Taps outside the image repeat the edge pixel; with length 100, j = -2 gives 0 and j = 101 gives
// 99.
std::int32_t Clamp(std::int64_t j, std::int32_t length) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(j, 0, static_cast<std::int64_t>(length) - 1));
}

}  // namespace

// The three-lobe Lanczos kernel, sinc(x)·sinc(x/3), is zero from |x| = 3 outward; at x = 0 it
// gives 1.
float LanczosKernel(float x) {
  x = std::fabs(x);
  if (x >= 3.0f) return 0.0f;
  const float third = static_cast<float>(static_cast<Ext>(x) / 3.0L);
  return static_cast<float>(static_cast<Ext>(Sinc(x)) * Sinc(third));
}

// The tent kernel is 1 − |x| inside ±1; for example, x = 0.25 gives 0.75.
float TentKernel(float x) {
  x = std::fabs(x);
  if (x < 1.0f) return static_cast<float>(1.0L - x);
  return 0.0f;
}

// Computes (3|x|³ − 5x² + 2)/2 inside 1 and (−|x|³ + 5x² − 8|x| + 4)/2 from 1 to 2. It gives 1 at
// 0 and 0 at ±1 and ±2.
float CatmullRomKernel(float x) {
  const Ext a = std::fabs(static_cast<Ext>(x));
  const Ext x2 = static_cast<Ext>(x) * x;
  if (a < 1.0L) return static_cast<float>(((3.0L * a - 5.0L) * x2 + 2.0L) / 2);
  if (a < 2.0L)
    return static_cast<float>(((a * (5.0L - a) - 8.0L) * a + 4.0L) / 2);
  return 0.0f;
}

// Each filter's kernel comes with the radius beyond which it is zero: 1, 2 and 3. rfNearest has no
// kernel and throws here like any other unknown value.
const TFilterKernel& GetFilterKernel(TResizeFilter filter) {
  static constexpr TFilterKernel kBilinear{TentKernel, 1.0f};
  static constexpr TFilterKernel kBicubic{CatmullRomKernel, 2.0f};
  static constexpr TFilterKernel kLanczos{LanczosKernel, 3.0f};
  switch (filter) {
    case rfBilinear:
      return kBilinear;
    case rfBicubic:
      return kBicubic;
    case rfLanczos:
      return kLanczos;
    default:
      throw TImagingError("Unknown resampling filter.");
  }
}

TMappingTable BuildContributions(std::int32_t sourceLength,
                                 std::int32_t destLength,
                                 TFilterFunction kernel, float radius) {
  TMappingTable table;
  // A non-positive length gives an empty table, which makes ScaleFiltered return without writing.
  if (sourceLength <= 0 || destLength <= 0) return table;
  table.resize(static_cast<std::size_t>(destLength));
  // A single source pixel feeds every destination pixel with weight 1, whatever the kernel.
  if (sourceLength == 1) {
    for (auto& cluster : table) cluster.push_back({0, 1.0f});
    return table;
  }

  // Destination over source; for example, 1000 → 250 gives 0.25, and any enlargement gives 1 or
  // more.
  const float scale =
      static_cast<float>(static_cast<Ext>(destLength) / sourceLength);
  // Widens one cluster's total back to exactly 1 through its middle entry.
  auto balance = [](TCluster& cluster, float sum) {
    // Sum starts at −1, so after the additions it holds the total minus 1, and subtracting it from
    // the middle entry brings the total to 1. For example, a total of 1.002 takes 0.002 off the
    // middle weight. With four entries the middle is index 1.
    if (sum == 0.0f) return;
    TPointRec& middle = cluster[(cluster.size() - 1) / 2];
    middle.Weight = static_cast<float>(static_cast<Ext>(middle.Weight) - sum);
  };

  // When shrinking, the kernel is stretched by 1/scale so each destination pixel averages a wider
  // source span. Lanczos at 0.25 reaches 12 source pixels on each side. Weights are multiplied by
  // scale so the stretched kernel still totals about 1.
  if (scale < 1.0f) {
    const float support = static_cast<float>(static_cast<Ext>(radius) / scale);
    for (std::int32_t i = 0; i < destLength; ++i) {
      TCluster& cluster = table[static_cast<std::size_t>(i)];
      // Maps the destination pixel's centre into source coordinates; at scale 0.25, i = 0 gives
      // 1.5, the middle of source pixels 0..3.
      const float center =
          static_cast<float>(-0.5L + (static_cast<Ext>(i) + 0.5L) / scale);
      const std::int64_t left =
          FloorOf(static_cast<float>(static_cast<Ext>(center) - support));
      const std::int64_t right =
          CeilOf(static_cast<float>(static_cast<Ext>(center) + support));
      cluster.reserve(static_cast<std::size_t>(right - left + 1));
      float sum = -1.0f;
      for (std::int64_t j = left; j <= right; ++j) {
        const float arg = static_cast<float>(
            (static_cast<Ext>(center) - static_cast<Ext>(j)) * scale);
        const float weight =
            static_cast<float>(static_cast<Ext>(kernel(arg)) * scale);
        // Zero weights are skipped, so a cluster holds only taps that contribute. After clamping,
        // an edge pixel can appear in several entries.
        if (weight != 0.0f) {
          sum = static_cast<float>(static_cast<Ext>(sum) + weight);
          cluster.push_back({Clamp(j, sourceLength), weight});
        }
      }
      // When every tap weighs zero, the source pixel under the centre takes the whole weight, so
      // no destination pixel in this branch goes without a source.
      if (cluster.empty())
        cluster.push_back({Clamp(FloorOf(center), sourceLength), 1.0f});
      else
        balance(cluster, sum);
    }
  } else {
    // When enlarging, the kernel keeps its natural width in source pixels, and step is source over
    // destination. For example, 100 → 400 gives step 0.25 and a centre of −0.375 for i = 0.
    const float step = static_cast<float>(1.0L / scale);
    for (std::int32_t i = 0; i < destLength; ++i) {
      TCluster& cluster = table[static_cast<std::size_t>(i)];
      const float center =
          static_cast<float>(-0.5L + (static_cast<Ext>(i) + 0.5L) * step);
      const std::int64_t left =
          FloorOf(static_cast<float>(static_cast<Ext>(center) - radius));
      const std::int64_t right =
          CeilOf(static_cast<float>(static_cast<Ext>(center) + radius));
      cluster.reserve(static_cast<std::size_t>(right - left + 1));
      float sum = -1.0f;
      for (std::int64_t j = left; j <= right; ++j) {
        const float weight = kernel(
            static_cast<float>(static_cast<Ext>(center) - static_cast<Ext>(j)));
        if (weight != 0.0f) {
          sum = static_cast<float>(static_cast<Ext>(sum) + weight);
          cluster.push_back({Clamp(j, sourceLength), weight});
        }
      }
      if (!cluster.empty()) balance(cluster, sum);
    }
  }
  return table;
}

// ---------------------------------------------------------------------------
// Running rows on several threads

namespace {

// Uses options.Threads, otherwise the hardware count, with at least 1 when that count is 0. It
// never exceeds the rows; for example, 16 cores and 5 rows give 5.
int ThreadCount(const TScaleOptions& options, std::int32_t rows) {
  int n = options.Threads;
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  n = std::max(n, 1);
  return static_cast<int>(std::min<std::int64_t>(n, std::max(rows, 1)));
}

// Calls body(first, last, worker) over [0, rows) in small runs handed out
// in turn. Each destination row depends only on the source, so the split
// never changes a result. The caller's thread is worker 0; a thread that
// cannot be started leaves its share to the others.
template <typename Body>
void ForEachRowRun(std::int32_t rows, int threads, Body&& body) {
  // Rows are handed out four at a time through the atomic counter. Fetching past the end is
  // harmless, because each worker stops at the first run that starts at or beyond rows.
  constexpr std::int32_t kRun = 4;
  std::atomic<std::int32_t> next{0};
  auto work = [&](int worker) {
    for (;;) {
      const std::int32_t first = next.fetch_add(kRun);
      if (first >= rows) return;
      body(first, std::min(rows, first + kRun), worker);
    }
  };
  // The pool holds threads − 1 threads, because the caller's own thread joins in as worker 0. All
  // threads are joined before return, so the references the lambda captured outlive every worker.
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads > 1 ? threads - 1 : 0));
  for (int t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work, t);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (auto& thread : pool) thread.join();
}

const TImageFormatInfo& CheckedFormat(const TImageData& source,
                                      const TImageData& dest) {
  // Both images must be valid, so the format lookup below cannot return null.
  if (!IsImageValid(source) || !IsImageValid(dest) ||
      source.Format != dest.Format)
    throw TImagingError("Invalid source or destination image.");
  return *GetFormatInfo(source.Format);
}

}  // namespace

// ---------------------------------------------------------------------------
// Nearest neighbour

std::vector<std::int32_t> NearestIndices(std::int32_t sourceLength,
                                         std::int32_t destLength) {
  // 16.16 fixed point, in 64 bits so that sources of 32768 pixels and more
  // do not overflow.
  const std::int64_t step =
      (static_cast<std::int64_t>(sourceLength) << 16) / destLength;
  // Index i takes source index floor(i·step / 65536). For source 10 and destination 4, step is
  // 163840 (2.5), giving indices 0, 2, 5 and 7.
  std::vector<std::int32_t> index(static_cast<std::size_t>(destLength));
  for (std::size_t i = 0; i < index.size(); ++i)
    index[i] =
        static_cast<std::int32_t>((static_cast<std::int64_t>(i) * step) >> 16);
  return index;
}

void ScaleNearest(const TImageData& source, TImageData& dest,
                  const TScaleOptions& options) {
  const TImageFormatInfo& format = CheckedFormat(source, dest);
  const std::int64_t bpp = format.BytesPerPixel;
  const std::vector<std::int32_t> sourceRow =
      NearestIndices(source.Height, dest.Height);
  // Column positions are turned into byte offsets once, so the row loop only copies.
  std::vector<std::int64_t> columnOffset(static_cast<std::size_t>(dest.Width));
  {
    const std::vector<std::int32_t> column =
        NearestIndices(source.Width, dest.Width);
    for (std::size_t i = 0; i < column.size(); ++i)
      columnOffset[i] = column[i] * bpp;
  }
  const std::int64_t srcRowBytes = source.Width * bpp;
  const std::int64_t dstRowBytes = dest.Width * bpp;
  // Copying is cheap: unless told otherwise, a thread is only added for
  // every few million pixels.
  const std::int64_t pixels =
      static_cast<std::int64_t>(dest.Width) * dest.Height;
  // Reference runs use one thread. When Threads is unset, the count is also capped at 1 + pixels /
  // 4Mi, with at most 64. For example, 2000 × 2000 gives 1 thread and 8000 × 8000 gives 16.
  int threads = options.Reference ? 1 : ThreadCount(options, dest.Height);
  if (options.Threads <= 0)
    threads = std::min<int>(threads, static_cast<int>(std::min<std::int64_t>(
                                         64, 1 + pixels / (4 << 20))));
  ForEachRowRun(
      dest.Height, threads, [&](std::int32_t first, std::int32_t last, int) {
        for (std::int32_t r = first; r < last; ++r) {
          const std::uint8_t* src =
              source.Bits +
              sourceRow[static_cast<std::size_t>(r)] * srcRowBytes;
          std::uint8_t* dst = dest.Bits + r * dstRowBytes;
          // Three-byte pixels get their own loop so memcpy sees a constant size.
          if (bpp == 3) {
            for (const std::int64_t offset : columnOffset) {
              std::memcpy(dst, src + offset, 3);
              dst += 3;
            }
          } else {
            for (const std::int64_t offset : columnOffset) {
              std::memcpy(dst, src + offset, static_cast<std::size_t>(bpp));
              dst += bpp;
            }
          }
        }
      });
}

// ---------------------------------------------------------------------------
// Filtered scaling

namespace {

// The reference loop: pixel by pixel through the format's conversions, one
// accumulator a channel, each rounded to single precision after every
// addition of a product formed in extended precision.
void ScaleFilteredReference(const TImageData& source, TImageData& dest,
                            const TImageFormatInfo& format,
                            const TMappingTable& columns,
                            const TMappingTable& rows, std::int32_t cmin,
                            std::int32_t cmax) {
  // The vertical pass writes float samples for columns cmin..cmax only into line. The horizontal
  // pass then reads line, so each source column is filtered vertically once per destination row.
  const std::int64_t bpp = format.BytesPerPixel;
  const std::int64_t bps = format.BytesPerSample;
  const std::int32_t channels = format.ChannelCount;
  std::vector<float> line(static_cast<std::size_t>(cmax - cmin + 1) *
                          static_cast<std::size_t>(channels));
  std::vector<float> acc(static_cast<std::size_t>(channels));
  // The product is formed in extended precision, and the sum is rounded back to float after every
  // addition.
  auto add = [](float& sum, float sample, float weight) {
    sum = static_cast<float>(static_cast<Ext>(sum) +
                             static_cast<Ext>(sample) * weight);
  };
  for (std::int32_t y = 0; y < dest.Height; ++y) {
    const TCluster& rowCluster = rows[static_cast<std::size_t>(y)];
    for (std::int32_t x = cmin; x <= cmax; ++x) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (const TPointRec& e : rowCluster) {
        const std::uint8_t* pixel =
            source.Bits +
            (static_cast<std::int64_t>(e.Pos) * source.Width + x) * bpp;
        for (std::int32_t c = 0; c < channels; ++c)
          add(acc[static_cast<std::size_t>(c)],
              format.GetSampleFP(pixel + c * bps), e.Weight);
      }
      std::copy(
          acc.begin(), acc.end(),
          line.begin() + static_cast<std::ptrdiff_t>(x - cmin) * channels);
    }
    for (std::int32_t i = 0; i < dest.Width; ++i) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (const TPointRec& e : columns[static_cast<std::size_t>(i)]) {
        // Line begins at column cmin, so a position is shifted by cmin.
        const float* pixel =
            line.data() + static_cast<std::ptrdiff_t>(e.Pos - cmin) * channels;
        for (std::int32_t c = 0; c < channels; ++c)
          add(acc[static_cast<std::size_t>(c)], pixel[c], e.Weight);
      }
      std::uint8_t* out =
          dest.Bits + (static_cast<std::int64_t>(y) * dest.Width + i) * bpp;
      // SetSampleFP rounds and clamps integer samples; float samples are stored as they are.
      for (std::int32_t c = 0; c < channels; ++c)
        format.SetSampleFP(out + c * bps, acc[static_cast<std::size_t>(c)]);
    }
  }
}

using resample_loops::FilterJob;
using resample_loops::FlatTable;
using resample_loops::LoadSample;
using resample_loops::PrepareTaps;
using resample_loops::SampleToFloat;
using resample_loops::Scratch;
using resample_loops::StoreSample;

template <typename Sample>
void VerticalPortable(const FilterJob& job, std::int32_t y, Scratch& scratch) {
  // Sample positions are cut into chunks of 64 so the accumulators fit a fixed array. Within a
  // chunk, the taps are the outer loop, so each tap's weight is applied across 64 samples at once.
  const auto [n, taps, weights, line] = PrepareTaps(job, y, scratch);
  constexpr std::int32_t kChunk = 64;
  float acc[kChunk];
  for (std::int32_t t0 = 0; t0 < job.LineSamples; t0 += kChunk) {
    const std::int32_t m = std::min(kChunk, job.LineSamples - t0);
    std::fill(acc, acc + m, 0.0f);
    for (std::int32_t k = 0; k < n; ++k) {
      // The chunk's start, converted from samples to bytes of this sample type.
      const std::uint8_t* p = taps[k] + t0 * sizeof(Sample);
      const float w = weights[k];
      for (std::int32_t j = 0; j < m; ++j)
        acc[j] =
            std::fma(SampleToFloat(LoadSample<Sample>(p + j * sizeof(Sample))),
                     w, acc[j]);
    }
    std::copy(acc, acc + m, line + t0);
  }
}

// Each channel has its own accumulator, so a channel's result never
// depends on how many channels sit beside it.
template <typename Sample, int Channels>
void HorizontalPortable(const FilterJob& job, std::int32_t y,
                        const Scratch& scratch) {
  constexpr std::int64_t S = sizeof(Sample);
  const FlatTable& cols = *job.Columns;
  const float* line = scratch.Line.data();
  // Destination row y begins y · width · pixel bytes into the block.
  std::uint8_t* out = job.Dest->Bits + static_cast<std::int64_t>(y) *
                                           job.Dest->Width * job.PixelBytes();
  for (std::int32_t i = 0; i < job.Dest->Width; ++i) {
    float acc[Channels] = {};
    // Start[i] to Start[i + 1] bounds column i's entries in the flat table.
    for (std::int32_t e = cols.Start[static_cast<std::size_t>(i)];
         e < cols.Start[static_cast<std::size_t>(i) + 1]; ++e) {
      const float* px = line + Channels * cols.Pos[static_cast<std::size_t>(e)];
      const float w = cols.Weight[static_cast<std::size_t>(e)];
      for (int c = 0; c < Channels; ++c) acc[c] = std::fma(px[c], w, acc[c]);
    }
    for (int c = 0; c < Channels; ++c) StoreSample<Sample>(out + c * S, acc[c]);
    out += Channels * S;
  }
}

template <typename Sample>
void HorizontalPortable(const FilterJob& job, std::int32_t y,
                        const Scratch& scratch) {
  // Any count other than 1 to 4 runs the five-channel loop.
  switch (job.Channels) {
    case 1:
      return HorizontalPortable<Sample, 1>(job, y, scratch);
    case 2:
      return HorizontalPortable<Sample, 2>(job, y, scratch);
    case 3:
      return HorizontalPortable<Sample, 3>(job, y, scratch);
    case 4:
      return HorizontalPortable<Sample, 4>(job, y, scratch);
    default:
      return HorizontalPortable<Sample, 5>(job, y, scratch);
  }
}

#if defined(__x86_64__)
// The CPU is tested once, at static initialisation. AVX-512 is considered only when AVX2 is
// present.
const bool kUseAvx2 = resample_loops::CpuHasAvx2();
const bool kUseAvx512 = kUseAvx2 && resample_loops::CpuHasAvx512();
#else
const bool kUseAvx2 = false;
const bool kUseAvx512 = false;
#endif

template <typename Sample>
void ScaleFilteredFast(const FilterJob& job, const TScaleOptions& options) {
  // Each worker has its own Scratch, chosen by its worker number, so no line or tap buffer is
  // shared between threads.
  const int threads = ThreadCount(options, job.Dest->Height);
  std::vector<Scratch> scratch(static_cast<std::size_t>(threads));
  for (Scratch& s : scratch) {
    // The spare floats are read, never used, by the last pixel's register.
    s.Line.assign(
        static_cast<std::size_t>(job.LineSamples + resample_loops::kLineSpare),
        0.0f);
    // One tap pointer for each of up to Rows->Longest entries.
    s.Taps.assign(static_cast<std::size_t>(job.Rows->Longest), nullptr);
  }
  ForEachRowRun(
      job.Dest->Height, threads,
      [&](std::int32_t first, std::int32_t last, int worker) {
        Scratch& s = scratch[static_cast<std::size_t>(worker)];
        for (std::int32_t y = first; y < last; ++y) {
#if defined(__x86_64__)
          // The vector routine does both passes for the row, so the portable passes are skipped.
          // Plain forces the portable loops, and Widest asks for AVX-512 where the CPU has it.
          if (kUseAvx2 && options.Vector != TScaleOptions::Loops::Plain) {
            resample_loops::FilterRowX86<Sample>(
                job, y, s,
                kUseAvx512 && options.Vector == TScaleOptions::Loops::Widest);
            continue;
          }
#endif
          VerticalPortable<Sample>(job, y, s);
          HorizontalPortable<Sample>(job, y, s);
        }
      });
}

}  // namespace

namespace {

// Runs the fast loops of the sample type on a job.
void RunFilterJob(const FilterJob& job, SampleType sample,
                  const TScaleOptions& options) {
  // Each sample type gets its own instantiation of the fast loops.
  switch (sample) {
    case SampleType::U8:
      ScaleFilteredFast<std::uint8_t>(job, options);
      break;
    case SampleType::U16:
      ScaleFilteredFast<std::uint16_t>(job, options);
      break;
    case SampleType::F32:
      ScaleFilteredFast<float>(job, options);
      break;
  }
}

// A record that only looks at memory it does not own.
TImageData ViewOf(std::uint8_t* bits, std::int32_t width, std::int32_t height,
                  const PixelFormat& format) {
  // Block stays empty, so discarding the view frees nothing. Size matches the dimensions, so the
  // view passes IsImageValid.
  TImageData view;
  view.Width = width;
  view.Height = height;
  view.Format = format;
  view.Size = GetPixelsSize(format, width, height);
  view.Bits = bits;
  return view;
}

}  // namespace

// Reports what the CPU allows; options.Vector can still choose narrower loops for a given call.
const char* ResampleLoopsName() {
  return kUseAvx512 ? "AVX-512" : kUseAvx2 ? "AVX2+FMA" : "plain";
}

void ScaleFiltered(const TImageData& source, TImageData& dest,
                   TFilterFunction kernel, float radius,
                   const TScaleOptions& options) {
  // Throws unless both images are valid and share a format.
  const TImageFormatInfo& format = CheckedFormat(source, dest);
  const TMappingTable columns =
      BuildContributions(source.Width, dest.Width, kernel, radius);
  const TMappingTable rows =
      BuildContributions(source.Height, dest.Height, kernel, radius);
  // An empty table leaves dest untouched.
  if (columns.empty() || rows.empty()) return;

  // The starting values are crossed, so any entry narrows them. If no entry exists, cmin stays
  // above cmax.
  std::int32_t cmin = source.Width - 1, cmax = 0;
  for (const TCluster& cluster : columns)
    for (const TPointRec& e : cluster) {
      cmin = std::min(cmin, e.Pos);
      cmax = std::max(cmax, e.Pos);
    }
  if (cmin > cmax) return;  // no column has a contribution

  if (options.Reference) {
    ScaleFilteredReference(source, dest, format, columns, rows, cmin, cmax);
    return;
  }
  // Row positions index the whole source, so their offset is 0. Column positions are shifted by
  // cmin to match the line, which starts there.
  const FlatTable flatRows(rows, 0);
  const FlatTable flatColumns(columns, cmin);
  const FilterJob job{&source,
                      &dest,
                      format.BytesPerSample,
                      format.ChannelCount,
                      cmin,
                      (cmax - cmin + 1) * format.ChannelCount,
                      &flatRows,
                      &flatColumns};
  // The fast loops are picked by the format's sample type.
  RunFilterJob(job, format.Format.Sample, options);
}

// Scales an image that is never held whole. read(first, count, buffer) fills a band of source
// rows, and write(buffer, count) receives destination rows in order 0..newHeight − 1, each once.
// Both bands stay near bandBytes.
void ScaleFilteredRows(std::int32_t width, std::int32_t height,
                       const PixelFormat& format, std::int32_t newWidth,
                       std::int32_t newHeight, TFilterFunction kernel,
                       float radius, const TReadRows& read,
                       const TWriteRows& write, const TScaleOptions& options,
                       std::int64_t bandBytes) {
  const TImageFormatInfo* info = GetFormatInfo(format);
  if (!info || width <= 0 || height <= 0 || newWidth <= 0 || newHeight <= 0)
    throw TImagingError("Invalid source or destination image.");
  const std::int64_t bpp = info->BytesPerPixel;
  // The 32-bit width is widened to 64 bits before multiplying, so wide rows do not overflow.
  const std::int64_t srcRowBytes = width * bpp;
  const std::int64_t dstRowBytes = newWidth * bpp;
  const TMappingTable columns =
      BuildContributions(width, newWidth, kernel, radius);
  const TMappingTable rows =
      BuildContributions(height, newHeight, kernel, radius);

  std::int32_t cmin = width - 1, cmax = 0;
  for (const TCluster& cluster : columns)
    for (const TPointRec& e : cluster) {
      cmin = std::min(cmin, e.Pos);
      cmax = std::max(cmax, e.Pos);
    }
  // The first and last source row of each destination row.
  std::vector<std::int32_t> first(rows.size()), last(rows.size());
  // Span is the most source rows any single destination row needs; the source band is never
  // smaller.
  std::int32_t span = 1;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    first[y] = height - 1;
    last[y] = 0;
    for (const TPointRec& e : rows[y]) {
      first[y] = std::min(first[y], e.Pos);
      last[y] = std::max(last[y], e.Pos);
    }
    // A row with no contribution claims only source row 0.
    if (first[y] > last[y]) first[y] = last[y] = 0;  // no contribution
    span = std::max(span, last[y] - first[y] + 1);
  }

  // Bands of about bandBytes at each end, and never less than one
  // destination row and the source rows it reaches.
  const auto capacity = static_cast<std::int32_t>(std::min<std::int64_t>(
      height, std::max<std::int64_t>(span, bandBytes / srcRowBytes)));
  // For example, bandBytes of 64 MiB with 12000-byte destination rows gives 5592 rows, capped at
  // newHeight. With bandBytes 0, the bands fall to span source rows and 1 destination row.
  const auto outCapacity = static_cast<std::int32_t>(std::min<std::int64_t>(
      newHeight, std::max<std::int64_t>(1, bandBytes / dstRowBytes)));
  std::vector<std::uint8_t> source(
      static_cast<std::size_t>(capacity * srcRowBytes));
  // Zero, as ScaleFiltered leaves a destination nothing contributes to.
  std::vector<std::uint8_t> dest(
      static_cast<std::size_t>(outCapacity * dstRowBytes), 0);
  // Without contributions nothing is read, and the zeroed destination buffer is written out band
  // by band.
  const bool filtered = !columns.empty() && !rows.empty() && cmin <= cmax;
  const FlatTable flatColumns(columns, filtered ? cmin : 0);

  // Tracks which source rows sit at the front of the source buffer, so the next band can reuse
  // them.
  std::int32_t heldFirst = 0, heldCount = 0;  // source rows in the band
  for (std::int32_t y0 = 0; y0 < newHeight;) {
    // The destination rows whose source rows fit in the band together.
    std::int32_t lo = first[static_cast<std::size_t>(y0)];
    std::int32_t hi = last[static_cast<std::size_t>(y0)];
    std::int32_t y1 = y0 + 1;
    // A group grows while it stays under outCapacity and the union of its source ranges fits the
    // band. For rows needing 0–5, 2–7 and 4–9 with capacity 8, the first two join (0–7), and the
    // third would need 10 rows, so it starts the next group.
    while (y1 < newHeight && y1 - y0 < outCapacity) {
      const std::int32_t l = std::min(lo, first[static_cast<std::size_t>(y1)]);
      const std::int32_t h = std::max(hi, last[static_cast<std::size_t>(y1)]);
      if (h - l + 1 > capacity) break;
      lo = l;
      hi = h;
      ++y1;
    }
    if (filtered) {
      // Rows the previous band holds move down instead of being read again.
      std::int32_t have = 0;
      // When lo lies inside the held rows, the overlap moves to the front with memmove, because
      // the ranges may overlap. For example, with rows 0–7 held and a new band of 4–11, have is 4:
      // rows 4–7 move to slots 0–3, and rows 8–11 are read after them.
      if (lo >= heldFirst && lo < heldFirst + heldCount) {
        have = std::min(heldFirst + heldCount, hi + 1) - lo;
        std::memmove(source.data(),
                     source.data() + (lo - heldFirst) * srcRowBytes,
                     static_cast<std::size_t>(have * srcRowBytes));
      }
      // Nothing is read when the held rows already cover the whole band.
      if (lo + have <= hi)
        read(lo + have, hi + 1 - lo - have, source.data() + have * srcRowBytes);
      heldFirst = lo;
      heldCount = hi - lo + 1;

      const TMappingTable bandRows(rows.begin() + y0, rows.begin() + y1);
      // The band's clusters are offset by lo, so their positions index the band buffer rather than
      // the image.
      const FlatTable flatRows(bandRows, lo);
      const TImageData sourceView =
          ViewOf(source.data(), width, heldCount, format);
      TImageData destView = ViewOf(dest.data(), newWidth, y1 - y0, format);
      const FilterJob job{&sourceView,
                          &destView,
                          info->BytesPerSample,
                          info->ChannelCount,
                          cmin,
                          (cmax - cmin + 1) * info->ChannelCount,
                          &flatRows,
                          &flatColumns};
      RunFilterJob(job, format.Sample, options);
    }
    // Only the first y1 − y0 rows of the destination buffer belong to this group; the buffer is
    // reused for every group.
    write(dest.data(), y1 - y0);
    y0 = y1;
  }
}

bool ScaleImage(TImageData& image, std::int32_t newWidth,
                std::int32_t newHeight, TResizeFilter filter,
                const TScaleOptions& options) {
  // Throws on a non-positive size. It returns false, leaving the image unchanged, when the image
  // is invalid or already that size.
  if (newWidth <= 0 || newHeight <= 0)
    throw TImagingError("New width or height is zero.");
  if (!IsImageValid(image) ||
      (newWidth == image.Width && newHeight == image.Height))
    return false;
  // Nearest neighbour has no kernel; GetFilterKernel throws for an unknown filter before anything
  // is allocated.
  const TFilterKernel* kernel =
      filter == rfNearest ? nullptr : &GetFilterKernel(filter);

  TImageData scaled;
  // Zero-filled, so pixels ScaleFiltered does not reach stay zero. If scaling throws, scaled frees
  // its block and image stays as it was.
  AllocateImage(newWidth, newHeight, image.Format, scaled);
  if (kernel)
    ScaleFiltered(image, scaled, kernel->Kernel, kernel->Radius, options);
  else
    ScaleNearest(image, scaled, options);
  // The old block is released only here, after scaling has succeeded.
  image = std::move(scaled);
  return true;
}

}  // namespace trelvi
