#include "engine/pyramid/row_halving.h"

#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace trelvi {

namespace {

// Samples are read and written through memcpy for the wider types, so that
// nothing hangs on a row's alignment; the compiler makes plain loads of it.
template <class T>
T Load(const std::uint8_t* p, std::uint64_t i) {
  if constexpr (sizeof(T) == 1) {
    return p[i];
  } else {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof v);
    return v;
  }
}

template <class T>
void Store(std::uint8_t* p, std::uint64_t i, T v) {
  if constexpr (sizeof(T) == 1)
    p[i] = v;
  else
    std::memcpy(p + i * sizeof(T), &v, sizeof v);
}

template <class T>
T MeanOfFour(T a, T b, T c, T d) {
  if constexpr (std::is_floating_point_v<T>)
    return (a + b + c + d) * 0.25f;
  else
    return static_cast<T>((std::uint32_t{a} + std::uint32_t{b} + c + d + 2) >>
                          2);
}

template <class T>
T MeanOfTwo(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return (a + b) * 0.5f;
  else
    return static_cast<T>((std::uint32_t{a} + b + 1) >> 1);
}

// Per channel count, so that the compiler sees fixed strides.
template <class T, int C>
void HalveTwoRows(const std::uint8_t* a, const std::uint8_t* b,
                  std::uint8_t* out, std::uint64_t width) {
  const std::uint64_t pairs = width / 2;
  for (std::uint64_t x = 0; x < pairs; ++x)
    for (int c = 0; c < C; ++c) {
      const std::uint64_t i = 2 * C * x + c;
      Store<T>(out, C * x + c,
               MeanOfFour<T>(Load<T>(a, i), Load<T>(a, i + C), Load<T>(b, i),
                             Load<T>(b, i + C)));
    }
  if (width & 1)
    for (int c = 0; c < C; ++c) {
      const std::uint64_t i = 2 * C * pairs + c;
      Store<T>(out, C * pairs + c, MeanOfTwo<T>(Load<T>(a, i), Load<T>(b, i)));
    }
}

template <class T, int C>
void HalveOneRow(const std::uint8_t* a, std::uint8_t* out,
                 std::uint64_t width) {
  const std::uint64_t pairs = width / 2;
  for (std::uint64_t x = 0; x < pairs; ++x)
    for (int c = 0; c < C; ++c) {
      const std::uint64_t i = 2 * C * x + c;
      Store<T>(out, C * x + c, MeanOfTwo<T>(Load<T>(a, i), Load<T>(a, i + C)));
    }
  if (width & 1)
    for (int c = 0; c < C; ++c)
      Store<T>(out, C * pairs + c, Load<T>(a, 2 * C * pairs + c));
}

template <class T, int C>
void Halve(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
           std::uint64_t width) {
  if (b)
    HalveTwoRows<T, C>(a, b, out, width);
  else
    HalveOneRow<T, C>(a, out, width);
}

#if defined(__x86_64__)
// 8-bit RGB, the common case, which the compiler leaves to the plain loop
// (a stride of six bytes): four pairs of pixels at a time, each sample
// widened to 16 bits, so the sums and the rounding are the plain loop's.
constexpr char kZ = -1;  // pshufb: a zero byte

// The means of the two pairs in the first 12 of the 16 bytes at pa and pb,
// as six 16-bit samples (the two lanes after them 0).
__attribute__((target("ssse3"))) inline __m128i MeansOfTwoPairs(
    const std::uint8_t* pa, const std::uint8_t* pb) {
  // The first and the second pixel of each pair, as 16-bit samples.
  const __m128i first =
      _mm_setr_epi8(0, kZ, 1, kZ, 2, kZ, 6, kZ, 7, kZ, 8, kZ, kZ, kZ, kZ, kZ);
  const __m128i second =
      _mm_setr_epi8(3, kZ, 4, kZ, 5, kZ, 9, kZ, 10, kZ, 11, kZ, kZ, kZ, kZ, kZ);
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb));
  __m128i sum =
      _mm_add_epi16(_mm_shuffle_epi8(va, first), _mm_shuffle_epi8(va, second));
  sum = _mm_add_epi16(sum, _mm_shuffle_epi8(vb, first));
  sum = _mm_add_epi16(sum, _mm_shuffle_epi8(vb, second));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

__attribute__((target("ssse3"))) void HalveRgb8Ssse3(const std::uint8_t* a,
                                                     const std::uint8_t* b,
                                                     std::uint8_t* out,
                                                     std::uint64_t width) {
  if (!b) return HalveOneRow<std::uint8_t, 3>(a, out, width);
  // Six means from each half of a pack, side by side.
  const __m128i gather =
      _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, kZ, kZ, kZ, kZ);
  const std::uint64_t pairs = width / 2;
  std::uint64_t x = 0;
  // The second load of four pairs reads 4 bytes past them: only while
  // the row holds them.
  for (; 6 * (x + 4) + 4 <= 6 * pairs; x += 4) {
    const std::uint64_t i = 6 * x;
    const __m128i packed = _mm_packus_epi16(
        MeansOfTwoPairs(a + i, b + i), MeansOfTwoPairs(a + i + 12, b + i + 12));
    const __m128i twelve = _mm_shuffle_epi8(packed, gather);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * x), twelve);
    const auto last = static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_srli_si128(twelve, 8)));
    std::memcpy(out + 3 * x + 8, &last, sizeof last);
  }
  HalveTwoRows<std::uint8_t, 3>(a + 6 * x, b + 6 * x, out + 3 * x,
                                width - 2 * x);
}

bool CpuHasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}
#endif

template <class T>
RowHalver HalverOf(unsigned channels) {
  switch (channels) {
    case 1:
      return Halve<T, 1>;
    case 2:
      return Halve<T, 2>;
    case 3:
      return Halve<T, 3>;
    case 4:
      return Halve<T, 4>;
    default:
      return Halve<T, 5>;
  }
}

}  // namespace

RowHalver HalverFor(const PixelFormat& format) {
#if defined(__x86_64__)
  static const bool ssse3 = CpuHasSsse3();
  if (ssse3 && format.Sample == SampleType::U8 && format.Channels() == 3)
    return HalveRgb8Ssse3;
#endif
  return PlainHalverFor(format);
}

RowHalver PlainHalverFor(const PixelFormat& format) {
  switch (format.Sample) {
    case SampleType::U8:
      return HalverOf<std::uint8_t>(format.Channels());
    case SampleType::U16:
      return HalverOf<std::uint16_t>(format.Channels());
    case SampleType::F32:
      break;
  }
  return HalverOf<float>(format.Channels());
}

}  // namespace trelvi
