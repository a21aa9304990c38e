/*
 * Splits an ICC profile into APP2 segments, each made of FF E2, a big-endian length that counts
 * itself, the name with its 0, the chunk's number and the count, then up to 65519 bytes of the
 * profile.
 */
#include "engine/formats/jpeg/jpeg_icc.h"

#include <algorithm>
#include <cstddef>

namespace trelvi {

namespace {

// 65535 (a segment's largest length) - 2 (the length field) - 12
// ("ICC_PROFILE\0") - 2 (chunk number and count).
constexpr std::size_t kIccChunk = 65519;

}  // namespace

bool JpegIccSegments(const std::vector<std::uint8_t>& profile,
                     std::vector<std::uint8_t>& segments) {
  segments.clear();
  if (profile.empty()) return true;
  // Example: a 140000-byte profile gives count 3, with chunks of 65519, 65519 and 8962 bytes.
  const std::size_t count = (profile.size() + kIccChunk - 1) / kIccChunk;
  if (count > 255) return false;
  static const char kName[12] = "ICC_PROFILE";  // with its terminating 0
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * kIccChunk;
    const std::size_t size = std::min(kIccChunk, profile.size() - begin);
    // 2 for the length field, 12 for the name, 2 for the number and count; a full chunk gives
    // 65535, the most the field holds.
    const std::size_t length = 2 + sizeof kName + 2 + size;
    segments.push_back(0xFF);
    segments.push_back(0xE2);
    segments.push_back(static_cast<std::uint8_t>(length >> 8));
    segments.push_back(static_cast<std::uint8_t>(length & 0xFF));
    segments.insert(segments.end(), kName, kName + sizeof kName);
    segments.push_back(static_cast<std::uint8_t>(i + 1));
    segments.push_back(static_cast<std::uint8_t>(count));
    segments.insert(segments.end(), profile.begin() + begin,
                    profile.begin() + begin + size);
  }
  return true;
}

}  // namespace trelvi
