#pragma once

// The chunks of a PNG file around its pixels, read and made without
// libpng: the header and the metadata other programs store (iCCP, eXIf,
// the XMP iTXt, pHYs). libpng decodes the pixels; the metadata is read
// here, with every length checked against a bound before anything is
// allocated for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/image_metadata.h"

namespace trelvi::png {

inline constexpr std::uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                               0x0D, 0x0A, 0x1A, 0x0A};

struct PngHeader {
  bool Found = false;  // a valid IHDR first
  std::uint32_t Width = 0, Height = 0;
  std::uint8_t BitDepth = 0;
  std::uint8_t ColorType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha,
                               // 6 RGBA
  std::uint8_t Interlace = 0;  // 1: Adam7
  bool Transparency = false;   // a tRNS chunk
  // The reading stopped at the first IDAT chunk, whose head (length and
  // type) it read: its IdatLength bytes of data come next.
  bool AtPixels = false;
  std::uint32_t IdatLength = 0;
};

// Reads bytes of the file in order (into null: skips them); the number
// delivered or skipped, short at its end.
using PngByteSource = std::function<std::size_t(std::uint8_t*, std::size_t)>;

// Reads from the signature to the first IDAT: the header, whether a tRNS
// chunk adds transparency, and into metadata the profile (iCCP), EXIF
// (eXIf), XMP (iTXt "XML:com.adobe.xmp") and the resolution (pHYs in
// metres, kept per centimetre). What cannot be kept is named in
// metadata.Dropped. False when the bytes are no PNG with a valid header.
bool ReadPngChunks(const PngByteSource& read, PngHeader& header,
                   ImageMetadata& metadata);
bool ReadPngChunks(const std::uint8_t* data, std::size_t size,
                   PngHeader& header, ImageMetadata& metadata);

// Appends a chunk: its length, its type, the pieces of its data in order
// and the CRC of type and data.
void AppendChunk(
    std::vector<std::uint8_t>& out, const char* type,
    std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> pieces);

// The signature, the IHDR of a non-interlaced image of that size, bit depth
// and colour type, then the metadata's iCCP, pHYs, eXIf (pixel dimensions
// set to the image's) and XMP iTXt.
std::vector<std::uint8_t> PngHead(std::uint32_t width, std::uint32_t height,
                                  int bitDepth, int colorType,
                                  const ImageMetadata* metadata);

}  // namespace trelvi::png
