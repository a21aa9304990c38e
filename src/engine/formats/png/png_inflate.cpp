#include "engine/formats/png/png_inflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/formats/png/png_chunks.h"
#include "engine/image_metadata.h"
#include "engine/utils.h"

namespace trelvi::png {

namespace {

constexpr std::size_t kFileBuffer = std::size_t{1} << 20;
constexpr std::size_t kInflateInput = std::size_t{256} << 10;

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[2]} << 8 | p[3];
}

// Undoes a row's filter in place: row holds n bytes, prev the row above
// (zeros above the first), bpp the bytes of a whole pixel. False for a
// filter type PNG does not define.
bool Unfilter(int type, std::uint8_t* row, const std::uint8_t* prev,
              std::size_t n, std::size_t bpp) {
  switch (type) {
    case 0:
      return true;
    case 1:  // Sub
      for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:  // Up
      for (std::size_t i = 0; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      return true;
    case 3:  // Average
      for (std::size_t i = 0; i < bpp && i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(
            row[i] + ((unsigned{row[i - bpp]} + prev[i]) >> 1));
      return true;
    case 4:  // Paeth
      for (std::size_t i = 0; i < bpp && i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      for (std::size_t i = bpp; i < n; ++i) {
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c),
                  pc = std::abs(a + b - 2 * c);
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<std::uint8_t>(row[i] + predicted);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

struct FastRows::State {
  std::FILE* file = nullptr;
  std::vector<char> fileBuffer;
  std::uint32_t height = 0, next = 0;
  std::size_t stride = 0, bpp = 0;      // bytes of a row, of a pixel
  std::vector<std::uint8_t> prev, cur;  // the filter byte and the row each
  std::vector<std::uint8_t> input;
  std::uint32_t chunkLeft = 0;  // data bytes of the current IDAT unread
  std::uint32_t crc = 0;        // of the current IDAT, so far
  bool lastChunk = false;       // no IDAT follows the current one
  int headerLeft = 2;           // zlib header bytes still to skip
  bool failed = false;
  inflate_state inflate{};

  ~State() {
    if (file) std::fclose(file);
  }

  // Ends the current IDAT (its CRC checked) and starts the next, if any.
  bool NextChunk() {
    std::uint8_t tail[4], head[8];
    if (std::fread(tail, 1, 4, file) != 4 || Be32(tail) != crc) return false;
    if (std::fread(head, 1, 8, file) != 8 ||
        std::memcmp(head + 4, "IDAT", 4) != 0) {
      lastChunk = true;  // the stream must have ended by now
      return true;
    }
    chunkLeft = Be32(head);
    if (chunkLeft > 0x7FFFFFFFu) return false;
    crc = crc32_gzip_refl(0, head + 4, 4);
    return true;
  }

  // More of the stream into the input buffer; false on damage. At the end
  // of the IDAT chunks it gives nothing, and `ended` is set.
  bool Refill() {
    while (chunkLeft == 0) {
      if (!lastChunk && !NextChunk()) return false;
      if (lastChunk) {
        ended = true;
        return true;
      }
    }
    const std::size_t want = std::min<std::size_t>(chunkLeft, input.size());
    if (std::fread(input.data(), 1, want, file) != want) return false;
    crc = crc32_gzip_refl(crc, input.data(), want);
    chunkLeft -= static_cast<std::uint32_t>(want);
    std::size_t skip = 0;
    // The zlib header: deflate, a window PNG allows, no preset dictionary.
    while (headerLeft > 0 && skip < want) {
      if (headerLeft == 2) {
        const std::uint8_t cmf = input[skip];
        if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7) return false;
        cmfByte = cmf;
      } else {
        const std::uint8_t flg = input[skip];
        if ((flg & 0x20) != 0 || ((cmfByte << 8) | flg) % 31 != 0) return false;
      }
      --headerLeft;
      ++skip;
    }
    inflate.next_in = input.data() + skip;
    inflate.avail_in = static_cast<std::uint32_t>(want - skip);
    return true;
  }

  // Exactly n bytes of the stream into out. The inflater may hold input
  // and output of its own: with no input left it is still asked, and only
  // a call that moves nothing ends the stream.
  bool Fill(std::uint8_t* out, std::size_t n) {
    inflate.next_out = out;
    inflate.avail_out = static_cast<std::uint32_t>(n);
    while (inflate.avail_out > 0) {
      if (inflate.avail_in == 0 && !ended && !Refill()) return false;
      const std::uint32_t outBefore = inflate.avail_out;
      const std::uint32_t inBefore = inflate.avail_in;
      if (isal_inflate(&inflate) != ISAL_DECOMP_OK) return false;
      if (inflate.avail_out == outBefore && inflate.avail_in == inBefore &&
          (ended || inBefore > 0))
        return false;  // the stream ended before the row was whole
    }
    return true;
  }

  std::uint8_t cmfByte = 0;
  bool ended = false;  // no IDAT data left to give
};

FastRows::FastRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
FastRows::~FastRows() = default;

std::unique_ptr<FastRows> FastRows::Open(const std::string& fileName,
                                         std::uint32_t width,
                                         std::uint32_t height, int channels,
                                         int bits) {
  static constexpr int kColorType[] = {-1, 0, 4, 2, 6};
  if (channels < 1 || channels > 4 || (bits != 8 && bits != 16) || width == 0)
    return nullptr;
  auto state = std::make_unique<State>();
  State& s = *state;
  s.file = std::fopen(fileName.c_str(), "rbe");
  if (!s.file) return nullptr;
  s.fileBuffer.resize(kFileBuffer);
  std::setvbuf(s.file, s.fileBuffer.data(), _IOFBF, s.fileBuffer.size());
  PngHeader header;
  ImageMetadata ignored;
  std::FILE* f = s.file;
  const bool read = ReadPngChunks(
      [f](std::uint8_t* into, std::size_t n) -> std::size_t {
        if (into) return std::fread(into, 1, n, f);
        return std::fseek(f, static_cast<long>(n), SEEK_CUR) == 0 ? n : 0;
      },
      header, ignored);
  if (!read || !header.AtPixels || header.Interlace != 0 ||
      header.Transparency || header.Width != width || header.Height != height ||
      header.BitDepth != bits || header.ColorType != kColorType[channels])
    return nullptr;
  s.height = height;
  s.bpp = static_cast<std::size_t>(channels) * (bits / 8);
  s.stride = std::size_t{width} * s.bpp;
  if (s.stride > kMaxRowBytes) return nullptr;
  try {
    s.prev.assign(s.stride + 1, 0);
    s.cur.assign(s.stride + 1, 0);
    s.input.resize(kInflateInput);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  s.chunkLeft = header.IdatLength;
  s.crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>("IDAT"), 4);
  isal_inflate_init(&s.inflate);
  s.inflate.crc_flag = ISAL_DEFLATE;  // the zlib header is read above
  return std::unique_ptr<FastRows>(new FastRows(std::move(state)));
}

bool FastRows::Read(std::uint8_t* into) {
  State& s = *state_;
  if (s.failed || s.next >= s.height) return false;
  if (!s.Fill(s.cur.data(), s.stride + 1) ||
      !Unfilter(s.cur[0], s.cur.data() + 1, s.prev.data() + 1, s.stride,
                s.bpp)) {
    s.failed = true;
    return false;
  }
  std::memcpy(into, s.cur.data() + 1, s.stride);
  s.prev.swap(s.cur);
  ++s.next;
  return true;
}

}  // namespace trelvi::png
