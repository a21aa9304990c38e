#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/pixel_format.h"

namespace trelvi {

// Raised by the tile image, its file access and the resampler. The tile
// worker catches every one of them and turns it into its Error flag.
class TImagingError : public std::runtime_error {
 public:
  explicit TImagingError(const std::string& message)
      : std::runtime_error(message) {}
};

// Hands a pixel block back to where it came from; the size tells which.
struct TPixelRelease {
  std::int64_t Size = 0;
  void operator()(std::uint8_t* block) const;
};
using TPixelBlock = std::unique_ptr<std::uint8_t, TPixelRelease>;

// The in-memory image. A block allocated for it is owned by Block and goes
// back when the record is emptied, replaced or destroyed, whichever way the
// code leaves. The record moves, it is never copied; the record moved from
// is left empty, so that it cannot pass for a valid image.
struct TImageData {
  TImageData() = default;
  TImageData(TImageData&& other) noexcept { *this = std::move(other); }
  TImageData& operator=(TImageData&& other) noexcept;

  std::int32_t Width = 0;
  std::int32_t Height = 0;
  // Any pixel format (GetFormatInfo), samples least significant byte
  // first, as the tile files hold them.
  PixelFormat Format;
  // 64-bit: a pixel block of a whole image can pass 2 GiB.
  std::int64_t Size = 0;
  // The first pixel: the owned block's, or memory the record only looks at
  // (which is never freed through it).
  std::uint8_t* Bits = nullptr;
  TPixelBlock Block;
};

// One sample as the filters see it: integers as 0.0 .. 1.0, floats as
// they are; and back, integers rounded and clamped, floats as they are.
using TGetSampleFP = float (*)(const std::uint8_t* sample);
using TSetSampleFP = void (*)(std::uint8_t* sample, float value);

struct TImageFormatInfo {
  PixelFormat Format;
  const char* Name;
  std::int32_t BytesPerPixel;
  std::int32_t ChannelCount;  // 1 to 5, alpha included
  // Bytes of one sample: 1, 2 or 4 (least significant byte first).
  std::int32_t BytesPerSample;
  TGetSampleFP GetSampleFP;
  TSetSampleFP SetSampleFP;
};

// Null for a pixel format the resampler does not filter.
const TImageFormatInfo* GetFormatInfo(const PixelFormat& format);

// Bytes of width × height pixels; 0 for an unknown format or a size that is
// not positive.
std::int64_t GetPixelsSize(const PixelFormat& format, std::int64_t width,
                           std::int64_t height);

// Sets every field to zero; an owned block goes back (as ReleaseImage).
void ResetImageRecord(TImageData& image);
// Releases what the record held and gives it a zero-filled block. Raises on
// a non-positive size, an unknown format or a failed allocation.
bool AllocateImage(std::int32_t width, std::int32_t height,
                   const PixelFormat& format, TImageData& image);
// Gives back the block the record owns and empties the record.
void ReleaseImage(TImageData& image);
bool IsImageValid(const TImageData& image);

// Fills the record from a headerless file of rows of width pixels. A short
// file leaves the missing pixels zero; bytes past the image are not read.
void LoadRawImageFile(const std::string& fileName, std::int32_t width,
                      std::int32_t height, const PixelFormat& format,
                      TImageData& image);
// Only the listed rows of such a file, in that order: an image of width ×
// rows.size(). Rows past the end of the file read as zero.
void LoadRawImageRows(const std::string& fileName, std::int32_t width,
                      std::int32_t height, const PixelFormat& format,
                      const std::vector<std::int32_t>& rows, TImageData& image);
// Writes the pixel block, and nothing else, to a new file of that name.
void SaveRawImageFile(const std::string& fileName, const TImageData& image);

}  // namespace trelvi
