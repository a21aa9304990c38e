#include "engine/formats/psd/psd_planes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRELVI_PSD_SPLIT_SSSE3 1
#endif

#include <array>

namespace trelvi::psd {
namespace {

// One sample at a time: the rows' ends, and whole rows where no vector
// loop is available.
void SplitPlain(const std::uint8_t* row, std::size_t width, int depth,
                std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) {
  if (depth == 8) {
    for (std::size_t x = 0; x < width; ++x, row += 3) {
      red[x] = row[0];
      green[x] = row[1];
      blue[x] = row[2];
    }
    return;
  }
  for (std::size_t x = 0; x < width; ++x, row += 6) {
    red[2 * x] = row[1];
    red[2 * x + 1] = row[0];
    green[2 * x] = row[3];
    green[2 * x + 1] = row[2];
    blue[2 * x] = row[5];
    blue[2 * x + 1] = row[4];
  }
}

void MergePlain(const std::uint8_t* red, const std::uint8_t* green,
                const std::uint8_t* blue, std::size_t width, int depth,
                std::uint8_t* row) {
  if (depth == 8) {
    for (std::size_t x = 0; x < width; ++x, row += 3) {
      row[0] = red[x];
      row[1] = green[x];
      row[2] = blue[x];
    }
    return;
  }
  for (std::size_t x = 0; x < width; ++x, row += 6) {
    row[0] = red[2 * x + 1];
    row[1] = red[2 * x];
    row[2] = green[2 * x + 1];
    row[3] = green[2 * x];
    row[4] = blue[2 * x + 1];
    row[5] = blue[2 * x];
  }
}

#ifdef TRELVI_PSD_SPLIT_SSSE3

// A block is 48 bytes of the row, three 16-byte vectors, which become 16
// bytes of each plane: 16 pixels at 8 bits, 8 at 16 bits. Byte i of plane
// c is gathered from the three vectors with one byte shuffle each; a mask
// byte of 0x80 yields zero, so the three results are simply or-ed.
constexpr std::size_t kBlockBytes = 48;

// Where byte i of plane c comes from in the block.
constexpr std::size_t SourceByte(int depth, int c, int i) {
  if (depth == 8) return static_cast<std::size_t>(3 * i + c);
  // Sample i / 2 of the plane; its high byte (the row's second) first.
  return static_cast<std::size_t>(6 * (i / 2) + 2 * c + (1 - i % 2));
}

struct alignas(16) Mask {
  std::array<std::uint8_t, 16> Bytes;
};

// Masks[c][k]: plane c's shuffle of the block's vector k.
using Masks = std::array<std::array<Mask, 3>, 3>;

constexpr Masks MakeMasks(int depth) {
  Masks m{};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 16; ++i) {
        const std::size_t from = SourceByte(depth, c, i);
        m[c][k].Bytes[i] = from / 16 == static_cast<std::size_t>(k)
                               ? static_cast<std::uint8_t>(from % 16)
                               : std::uint8_t{0x80};
      }
  return m;
}

constexpr Masks kMasks8 = MakeMasks(8);
constexpr Masks kMasks16 = MakeMasks(16);

__attribute__((target("ssse3"))) inline __m128i Mask128(const Mask& m) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m.Bytes.data()));
}

// Returns the number of row bytes done: every whole block.
__attribute__((target("ssse3"))) std::size_t SplitBlocksSsse3(
    const std::uint8_t* row, std::size_t rowBytes, const Masks& masks,
    std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) {
  const __m128i r0 = Mask128(masks[0][0]), r1 = Mask128(masks[0][1]),
                r2 = Mask128(masks[0][2]);
  const __m128i g0 = Mask128(masks[1][0]), g1 = Mask128(masks[1][1]),
                g2 = Mask128(masks[1][2]);
  const __m128i b0 = Mask128(masks[2][0]), b1 = Mask128(masks[2][1]),
                b2 = Mask128(masks[2][2]);
  std::size_t done = 0;
  std::size_t out = 0;
  for (; done + kBlockBytes <= rowBytes; done += kBlockBytes, out += 16) {
    const std::uint8_t* p = row + done;
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i v2 =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i r = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(v0, r0), _mm_shuffle_epi8(v1, r1)),
        _mm_shuffle_epi8(v2, r2));
    const __m128i g = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(v0, g0), _mm_shuffle_epi8(v1, g1)),
        _mm_shuffle_epi8(v2, g2));
    const __m128i b = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(v0, b0), _mm_shuffle_epi8(v1, b1)),
        _mm_shuffle_epi8(v2, b2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red + out), r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(green + out), g);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + out), b);
  }
  return done;
}

// Merging is the same gather the other way round: byte j of the block's
// vector k comes from plane c where SourceByte says that plane's byte is.
constexpr Masks MakeMergeMasks(int depth) {
  Masks m{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) m[k][c].Bytes[i] = 0x80;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 16; ++i) {
      const std::size_t to = SourceByte(depth, c, i);
      m[to / 16][c].Bytes[to % 16] = static_cast<std::uint8_t>(i);
    }
  return m;
}

constexpr Masks kMergeMasks8 = MakeMergeMasks(8);
constexpr Masks kMergeMasks16 = MakeMergeMasks(16);

// Returns the number of plane bytes done: every whole block.
__attribute__((target("ssse3"))) std::size_t MergeBlocksSsse3(
    const std::uint8_t* red, const std::uint8_t* green,
    const std::uint8_t* blue, std::size_t planeBytes, const Masks& masks,
    std::uint8_t* row) {
  __m128i m[3][3];
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) m[k][c] = Mask128(masks[k][c]);
  std::size_t done = 0;
  std::uint8_t* out = row;
  for (; done + 16 <= planeBytes; done += 16, out += kBlockBytes) {
    const __m128i r =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + done));
    const __m128i g =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + done));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + done));
    for (int k = 0; k < 3; ++k) {
      const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, m[k][0]),
                                                  _mm_shuffle_epi8(g, m[k][1])),
                                     _mm_shuffle_epi8(b, m[k][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    }
  }
  return done;
}

bool HasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

#endif

}  // namespace

void SplitRgbRow(const std::uint8_t* row, std::size_t width, int depth,
                 std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) {
#ifdef TRELVI_PSD_SPLIT_SSSE3
  if (HasSsse3()) {
    const std::size_t pixelBytes = depth == 8 ? 3 : 6;
    const std::size_t done =
        SplitBlocksSsse3(row, width * pixelBytes,
                         depth == 8 ? kMasks8 : kMasks16, red, green, blue);
    const std::size_t pixels = done / pixelBytes;
    const std::size_t planeDone = done / 3;
    row += done;
    red += planeDone;
    green += planeDone;
    blue += planeDone;
    width -= pixels;
  }
#endif
  SplitPlain(row, width, depth, red, green, blue);
}

void MergeRgbRow(const std::uint8_t* red, const std::uint8_t* green,
                 const std::uint8_t* blue, std::size_t width, int depth,
                 std::uint8_t* row) {
#ifdef TRELVI_PSD_SPLIT_SSSE3
  if (HasSsse3()) {
    const std::size_t sampleBytes = depth == 8 ? 1 : 2;
    const std::size_t done =
        MergeBlocksSsse3(red, green, blue, width * sampleBytes,
                         depth == 8 ? kMergeMasks8 : kMergeMasks16, row);
    red += done;
    green += done;
    blue += done;
    row += 3 * done;
    width -= done / sampleBytes;
  }
#endif
  MergePlain(red, green, blue, width, depth, row);
}

}  // namespace trelvi::psd
