#pragma once

// The marker segments of a JPEG file before its first scan, read and made
// without libjpeg: the frame (sizes, precision, components) and the
// metadata other programs store in application segments. libjpeg decodes
// the pixels; what it would skip or keep without bounds is read here,
// every length checked against what one segment can hold.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/image_metadata.h"

namespace trelvi::jpeg {

struct JpegFrame {
  bool Found = false;  // a start-of-frame segment was read
  // Its marker's low nibble: 0 baseline, 1 extended, 2 progressive,
  // 3 lossless; 9 to 11 the same with arithmetic coding.
  int Process = 0;
  unsigned Precision = 0;  // bits per sample
  std::uint32_t Width = 0, Height = 0;
  unsigned Components = 0;
  bool Adobe = false;  // an APP14 "Adobe" segment
  int AdobeTransform = 0;
};

// Reads bytes of the file in order: the number delivered, short at its
// end.
using JpegByteSource = std::function<std::size_t(std::uint8_t*, std::size_t)>;

// Reads from the start of image to the first start of scan (or end of
// image): the frame, and into metadata the ICC profile (its APP2 chunks
// joined in order), EXIF (APP1), XMP (APP1), IPTC (APP13's resource
// 0x0404) and the JFIF density as the resolution. What cannot be kept is
// named in metadata.Dropped. False when the bytes are no JPEG or end
// before a frame.
bool ReadJpegMarkers(const JpegByteSource& read, JpegFrame& frame,
                     ImageMetadata& metadata);

// The same over bytes in memory.
bool ReadJpegMarkers(const std::uint8_t* data, std::size_t size,
                     JpegFrame& frame, ImageMetadata& metadata);

// One application segment to write: its marker (0xE0 + n) and its data,
// identifier included, without marker and length.
struct JpegSegment {
  int Marker = 0;
  std::vector<std::uint8_t> Data;
};

// The EXIF (pixel dimensions set to width × height), XMP and IPTC of
// metadata as application segments, in that order. A block too large for
// one segment is left out (EXIF and XMP have no standard way to span
// several here).
std::vector<JpegSegment> MetadataSegments(const ImageMetadata& metadata,
                                          std::uint32_t width,
                                          std::uint32_t height);

// The JFIF density of a resolution: unit 1 (per inch) or 2 (per cm) and
// the two densities rounded to 1..65535; false when there is none.
bool JfifDensity(const ImageResolution& resolution, std::uint8_t& unit,
                 std::uint16_t& x, std::uint16_t& y);

}  // namespace trelvi::jpeg
