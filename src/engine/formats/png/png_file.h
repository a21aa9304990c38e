#pragma once

// Small PNG files read and written whole: thumbnails, with the text chunks
// the desktop's thumbnail cache keys them by and the image's colour
// profile. A file is written under a temporary name in its folder and
// renamed onto its own, so that no reader ever sees half of it.

#include <cstdint>
#include <string>
#include <vector>

namespace trelvi {

struct PngText {
  std::string Key, Value;
  bool operator==(const PngText&) const = default;
};

struct PngPicture {
  std::uint32_t Width = 0, Height = 0;
  // 8 bits a sample: 3 to a pixel, or 4 with alpha.
  bool Alpha = false;
  std::vector<std::uint8_t> Pixels;
  std::vector<PngText> Texts;
  std::vector<std::uint8_t> IccProfile;
};

// Writes `picture` (3 or 4 samples a pixel) to path, replacing what is
// there; the new file gets `mode` (before the umask's say: it is set
// exactly). False with `error` set, and nothing left behind, on failure.
bool WritePngFile(const std::string& path, const PngPicture& picture,
                  unsigned mode, std::string& error);

// The sizes and the text chunks before the pixels; Pixels stay empty.
bool ReadPngHeader(const std::string& path, PngPicture& picture,
                   std::string& error);

// The whole picture as 8-bit RGB, or RGBA when it has alpha; refused when
// a side is larger than maxSide.
bool ReadPngFile(const std::string& path, std::uint32_t maxSide,
                 PngPicture& picture, std::string& error);

}  // namespace trelvi
