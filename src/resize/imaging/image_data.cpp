/*
 * Holds a table of the pixel formats the resampler filters, each with sample accessors that turn
 * integers into 0..1 floats and back, stored least significant byte first. GetFormatInfo looks
 * formats up in that table, and GetPixelsSize and IsImageValid build on it. TImageData records own
 * their pixel blocks through TPixelBlock: allocation releases the old block before acquiring a new
 * one, moves empty the source, and resetting a record gives its block back. Raw files are
 * headerless runs of contiguous rows, loaded whole or by chosen rows and saved whole.
 */
#include "resize/imaging/image_data.h"

#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "engine/sample_convert.h"
#include "resize/imaging/buffered_stream.h"
#include "resize/imaging/pixel_memory.h"

namespace trelvi {

namespace {

float GetSample8(const std::uint8_t* p) { return ByteToFloat(*p); }
void SetSample8(std::uint8_t* p, float v) { *p = FloatToByte(v); }

// The bytes are assembled explicitly, so the result does not depend on the host's byte order; for
// example, bytes 0x34 0x12 give 0x1234.
float GetSample16(const std::uint8_t* p) {
  return WordToFloat(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
void SetSample16(std::uint8_t* p, float v) {
  const std::uint16_t w = FloatToWord(v);
  p[0] = static_cast<std::uint8_t>(w & 0xFF);
  p[1] = static_cast<std::uint8_t>(w >> 8);
}

float GetSampleF32(const std::uint8_t* p) {
  // The top byte is widened to 32 bits before the shift by 24, so the shift never moves into an
  // int's sign bit.
  return std::bit_cast<float>(static_cast<std::uint32_t>(
      p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24)));
}
void SetSampleF32(std::uint8_t* p, float v) {
  const auto u = std::bit_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Builds one table entry at compile time. Any sample type other than U8 and U16 gets the 32-bit
// float accessors.
template <SampleType S, ColorModel M, bool A>
constexpr TImageFormatInfo Row(const char* name) {
  constexpr PixelFormat f{S, M, A};
  return {f,
          name,
          static_cast<std::int32_t>(f.PixelBytes()),
          static_cast<std::int32_t>(f.Channels()),
          static_cast<std::int32_t>(f.SampleBytes()),
          S == SampleType::U8    ? GetSample8
          : S == SampleType::U16 ? GetSample16
                                 : GetSampleF32,
          S == SampleType::U8    ? SetSample8
          : S == SampleType::U16 ? SetSample16
                                 : SetSampleF32};
}

using enum SampleType;
using enum ColorModel;

// Eighteen entries: three sample types times three color models, each with and without alpha. A
// format missing here is rejected by every function below.
constexpr TImageFormatInfo kFormats[] = {
    Row<U8, Rgb, false>("R8G8B8"),
    Row<U16, Rgb, false>("R16G16B16"),
    Row<F32, Rgb, false>("R32G32B32F"),
    Row<U8, Rgb, true>("R8G8B8A8"),
    Row<U16, Rgb, true>("R16G16B16A16"),
    Row<F32, Rgb, true>("R32G32B32A32F"),
    Row<U8, Grey, false>("Y8"),
    Row<U16, Grey, false>("Y16"),
    Row<F32, Grey, false>("Y32F"),
    Row<U8, Grey, true>("Y8A8"),
    Row<U16, Grey, true>("Y16A16"),
    Row<F32, Grey, true>("Y32A32F"),
    Row<U8, Cmyk, false>("C8M8Y8K8"),
    Row<U16, Cmyk, false>("C16M16Y16K16"),
    Row<F32, Cmyk, false>("C32M32Y32K32F"),
    Row<U8, Cmyk, true>("C8M8Y8K8A8"),
    Row<U16, Cmyk, true>("C16M16Y16K16A16"),
    Row<F32, Cmyk, true>("C32M32Y32K32A32F"),
};

}  // namespace

// A linear search over the table; the first equal format wins.
const TImageFormatInfo* GetFormatInfo(const PixelFormat& format) {
  for (const auto& info : kFormats)
    if (info.Format == format) return &info;
  return nullptr;
}

// For example, 100 × 50 pixels of R16G16B16 (6 bytes each) gives 30000.
std::int64_t GetPixelsSize(const PixelFormat& format, std::int64_t width,
                           std::int64_t height) {
  const TImageFormatInfo* info = GetFormatInfo(format);
  if (!info || width <= 0 || height <= 0) return 0;
  // Width and height are 32-bit, so the product of the three stays far
  // inside 64 bits.
  return width * height * info->BytesPerPixel;
}

void TPixelRelease::operator()(std::uint8_t* block) const {
  ReturnPixels(block, Size);
}

// Moving Block releases this record's old block through its deleter. Bits in the source is set to
// null, so the moved-from record fails IsImageValid.
TImageData& TImageData::operator=(TImageData&& other) noexcept {
  if (this == &other) return *this;
  Block = std::move(other.Block);
  Width = std::exchange(other.Width, 0);
  Height = std::exchange(other.Height, 0);
  Format = std::exchange(other.Format, PixelFormat{});
  Size = std::exchange(other.Size, 0);
  Bits = std::exchange(other.Bits, nullptr);
  return *this;
}

// Assigning a fresh record goes through the move assignment, which releases any owned block.
void ResetImageRecord(TImageData& image) { image = TImageData{}; }

namespace {

bool AllocateImageData(std::int32_t width, std::int32_t height,
                       const PixelFormat& format, TImageData& image,
                       bool zeroFill) {
  const TImageFormatInfo* info = GetFormatInfo(format);
  // The checks come before the record is touched, so a rejected request leaves the old image
  // intact.
  if (width <= 0 || height <= 0 || !info) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "Invalid image parameters: Width=%d Height=%d Format=%s.",
                  width, height, FormatName(format).c_str());
    throw TImagingError(message);
  }
  // The old block is released before the new one is acquired, so the two are never held at the
  // same time.
  ReleaseImage(image);
  image.Width = width;
  image.Height = height;
  image.Format = format;
  image.Size = GetPixelsSize(format, width, height);
  if (image.Size == 0) {
    ResetImageRecord(image);
    return false;
  }
  // The deleter remembers the size so ReturnPixels gets it back. When AcquirePixels returns null,
  // the record is emptied before the throw, so the caller never sees a half-filled record.
  image.Block = TPixelBlock(AcquirePixels(image.Size, zeroFill),
                            TPixelRelease{image.Size});
  image.Bits = image.Block.get();
  if (!image.Bits) {
    ResetImageRecord(image);
    char message[160];
    std::snprintf(
        message, sizeof message,
        "Error while creating image data with params: Width=%d Height=%d "
        "Format=%s.",
        width, height, info->Name);
    throw TImagingError(message);
  }
  return IsImageValid(image);
}

}  // namespace

bool AllocateImage(std::int32_t width, std::int32_t height,
                   const PixelFormat& format, TImageData& image) {
  return AllocateImageData(width, height, format, image, true);
}

bool AllocateImageUnset(std::int32_t width, std::int32_t height,
                        const PixelFormat& format, TImageData& image) {
  return AllocateImageData(width, height, format, image, false);
}

void ReleaseImage(TImageData& image) { ResetImageRecord(image); }

bool IsImageValid(const TImageData& image) {
  return image.Bits != nullptr && GetFormatInfo(image.Format) &&
         image.Size > 0 &&
         image.Size == GetPixelsSize(image.Format, image.Width, image.Height);
}

void LoadRawImageFile(const std::string& fileName, std::int32_t width,
                      std::int32_t height, const PixelFormat& format,
                      TImageData& image) {
  if (fileName.empty()) throw TImagingError("Empty file name.");
  TBufferedStream stream(fileName, TBufferedStream::Mode::Read);
  if (!GetFormatInfo(format)) throw TImagingError("Unknown image format.");
  // The block is reallocated only when size or format differ or the record is not valid; otherwise
  // the read goes into the existing block.
  bool fresh = false;
  if (image.Width != width || image.Height != height ||
      image.Format != format || !IsImageValid(image)) {
    AllocateImageUnset(width, height, format, image);
    fresh = true;
  }
  // Rows follow each other without padding, in the file as in the block,
  // so the rows are read in one go. A file that ends early leaves the rest
  // of a fresh block zero; bytes past the image are not read.
  const std::int64_t got = stream.Read(image.Bits, image.Size);
  // AllocateImageUnset does not zero the block, so the tail of a fresh block past the file's end
  // is cleared here.
  if (fresh && got < image.Size)
    std::memset(image.Bits + got, 0,
                static_cast<std::size_t>(image.Size - got));
  stream.Close();
}

// Row k of the result is file row rows[k]; repeats and any order are allowed. An empty list asks
// for a height of 0, which AllocateImageUnset rejects with a throw.
void LoadRawImageRows(const std::string& fileName, std::int32_t width,
                      std::int32_t height, const PixelFormat& format,
                      const std::vector<std::int32_t>& rows,
                      TImageData& image) {
  if (fileName.empty()) throw TImagingError("Empty file name.");
  TBufferedStream stream(fileName, TBufferedStream::Mode::Read);
  const TImageFormatInfo* info = GetFormatInfo(format);
  if (!info) throw TImagingError("Unknown image format.");
  if (rows.size() > static_cast<std::size_t>(INT32_MAX))
    throw TImagingError("Too many rows.");
  AllocateImageUnset(width, static_cast<std::int32_t>(rows.size()), format,
                     image);
  // For example, width 100 in R8G8B8 gives 300 bytes, so file row 7 starts at byte 2100.
  const std::int64_t rowBytes =
      static_cast<std::int64_t>(width) * info->BytesPerPixel;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    std::uint8_t* dst = image.Bits + static_cast<std::int64_t>(k) * rowBytes;
    std::int64_t got = 0;
    if (rows[k] >= 0 && rows[k] < height) {
      stream.Seek(rows[k] * rowBytes);
      // A seek that did not land on the requested offset, such as one past the end, leaves the row
      // unread and therefore zero.
      if (stream.Position() == rows[k] * rowBytes)
        got = stream.Read(dst, rowBytes);
    }
    if (got < rowBytes)
      std::memset(dst + got, 0, static_cast<std::size_t>(rowBytes - got));
  }
  stream.Close();
}

void SaveRawImageFile(const std::string& fileName, const TImageData& image) {
  if (fileName.empty()) throw TImagingError("Empty file name.");
  if (!IsImageValid(image)) throw TImagingError("Image is not valid.");
  TBufferedStream stream(fileName, TBufferedStream::Mode::Create);
  // Any throw from writing or closing ends in the catch below.
  try {
    // The rows are contiguous, as in the file.
    stream.Write(image.Bits, image.Size);
    stream.Close();
  } catch (...) {
    // A half-written file would pass for a whole tile by its name.
    try {
      // A second close may throw again; that is swallowed so the removal and the original
      // exception still go ahead.
      stream.Close();
    } catch (...) {
    }
    std::error_code ec;
    // Only a regular file of that name is removed; the original exception is then rethrown.
    if (std::filesystem::is_regular_file(fileName, ec))
      std::filesystem::remove(fileName, ec);
    throw;
  }
}

}  // namespace trelvi
