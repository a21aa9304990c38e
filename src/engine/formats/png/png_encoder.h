#pragma once

// Turns a whole image's pixels, held in memory, into a PNG file through
// libpng. Each thread that encodes owns one PngEncoder: its output buffer
// and the memory libpng and zlib take (an arena) are made once and reused
// for every image, so encoding allocates nothing per image beyond what
// does not fit the arena.

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trelvi {

struct PngSettings {
  // zlib level: fast by default, since a pyramid has millions of tiles and
  // the size gained by slower levels is a few percent.
  int Level = 1;
  // Embedded as an iCCP chunk when not empty.
  std::vector<std::uint8_t> IccProfile;
};

// Memory libpng takes per image, handed out again for every image.
struct PngArena {
  std::unique_ptr<std::uint8_t[]> Memory;
  std::uint8_t* Base = nullptr;
  std::size_t Size = 0, Used = 0;
};

class PngEncoder {
 public:
  // maxSide: the largest side it will be given; channels 1-4 (grey,
  // grey + alpha, RGB, RGBA), 8 bits each.
  PngEncoder(const PngSettings& settings, std::uint32_t maxSide, int channels);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The arena's size for these settings: what a caller reckons per
  // encoder besides the output buffer.
  static std::size_t ArenaBytes(const PngSettings& settings,
                                std::uint32_t maxSide, int channels);

  // Encodes width x height interleaved pixels, rows `stride` bytes apart;
  // alpha is kept. The result stays valid until the next call. False with
  // `error` set on failure.
  bool Encode(const std::uint8_t* pixels, std::uint32_t width,
              std::uint32_t height, std::size_t stride, std::string& error);
  // The encoded file in memory (for tests; Write avoids this copy).
  std::vector<std::uint8_t> Bytes() const;
  // Writes the encoded file to `path`, replacing any file there. On
  // failure removes what it wrote and sets `error`.
  bool Write(const std::string& path, std::string& error) const;

 private:
  PngSettings settings_;
  int channels_;
  std::uint32_t maxSide_;
  std::vector<std::uint8_t> out_;
  PngArena arena_;
  bool encoded_ = false;
};

}  // namespace trelvi
