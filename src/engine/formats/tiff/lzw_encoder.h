#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace trelvi {

// Compresses one TIFF strip with LZW (compression 5) into exactly the bytes
// libtiff's own encoder writes for it: 9- to 12-bit codes packed most
// significant bit first, the width growing one code early, a Clear code
// first and whenever the table fills or libtiff's periodic compression-ratio
// check finds the ratio no better than at the last check, and EOI last.
//
// One encoder per thread; it keeps its table and scratch buffer between
// strips, so a warmed encoder allocates nothing unless a strip is larger
// than any before it.
class LzwEncoder {
 public:
  LzwEncoder();
  ~LzwEncoder();
  LzwEncoder(const LzwEncoder&) = delete;
  LzwEncoder& operator=(const LzwEncoder&) = delete;

  // The most bytes Encode can write for a strip of n bytes.
  static std::size_t MaxEncodedSize(std::size_t n);

  // Encodes the n bytes at in into dst, which holds at least
  // MaxEncodedSize(n) bytes; returns the strip's size.
  std::size_t Encode(const std::uint8_t* in, std::size_t n, std::uint8_t* dst);

  // The same, replacing the contents of out with the strip.
  std::size_t Encode(const std::uint8_t* in, std::size_t n,
                     std::vector<std::uint8_t>& out);

 private:
  // Open-addressed slots, each ((prefix code << 8 | byte) + 1) << 12 | code;
  // zero is an empty slot.
  std::unique_ptr<std::uint32_t[]> slots_;
  std::unique_ptr<std::uint8_t[]> scratch_;
  std::size_t scratchSize_ = 0;
};

// Where an LZW stream stands between two of its pieces: the string being
// matched, the code width, and libtiff's ratio check's counters.
struct LzwProgress {
  bool Started = false;
  std::uint32_t Ent = 0;  // the code of the string matched so far
  unsigned Width = 9;
  std::uint32_t FreeCode = 258, Limit = 512;
  // Input bytes taken and output bits made since the stream began; the same
  // at the last Clear; the input byte count due for the next ratio check,
  // its spacing as libtiff keeps it, and the ratio at the last check.
  std::uint64_t In = 0, InBase = 0, CheckAt = 10000;
  std::int64_t OutBits = 0, OutBase = 0, Checkpoint = 10000, Ratio = 0;
  // Bits made and not yet a whole byte, at the top of Acc.
  std::uint64_t Acc = 0;
  unsigned Bits = 0;
};

// One strip or tile encoded as its bytes arrive, piece after piece, into
// the same bytes LzwEncoder writes for all of them at once. A pyramid keeps
// one for every column of tiles, so its table is a quarter of LzwEncoder's
// (32 KiB, allocated with the first piece) and it holds nothing else.
class LzwStream {
 public:
  LzwStream() = default;
  ~LzwStream();
  LzwStream(const LzwStream&) = delete;
  LzwStream& operator=(const LzwStream&) = delete;

  // Encodes the n bytes at in, which follow those added before, into dst
  // (at least LzwEncoder::MaxEncodedSize(n) bytes); returns the whole bytes
  // written. `last` ends the stream, its last bits included, and makes this
  // ready for the next. False (and 0) only when memory ran out.
  bool Add(const std::uint8_t* in, std::size_t n, bool last, std::uint8_t* dst,
           std::size_t& written);

 private:
  LzwProgress progress_;
  std::unique_ptr<std::uint32_t[]> slots_;
};

}  // namespace trelvi
