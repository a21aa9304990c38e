#pragma once

// JPEG through libjpeg-turbo, a row at a time both ways. Read: baseline and
// progressive, grey, YCbCr, RGB, CMYK and YCCK, 8-bit samples, with the
// pixels of libjpeg-turbo's default decoding; a crop decodes little more
// than its rectangle. Written: baseline with standard Huffman tables and a
// restart marker after every row of blocks, so that bands of rows are
// compressed on every processor and joined into the file one encoder
// would write.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/format_table.h"

namespace trelvi::jpeg {

inline constexpr int kDefaultQuality = 90;
// libjpeg-turbo's largest side.
inline constexpr std::uint32_t kMaxSide = 65500;
// A progressive (or any multi-scan) file is decoded into a buffer of all of
// its coefficients first; larger ones are refused.
inline constexpr std::uint64_t kMaxCoefficientBytes = std::uint64_t{1} << 30;

// FF D8 FF: the start of image and the first marker.
bool Recognizes(const std::uint8_t* head, std::size_t size);

Error Describe(TFileInfo& info, const DescribeHints& hints);

// Rows in increasing order from any row on (rows skipped are not fully
// decoded); an earlier row starts the decoding again.
std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info);

// Decoded at 1/2, 1/4 or 1/8 of its size: the smallest whose long side is
// at least minLongSide; null when even 1/2 is smaller.
std::unique_ptr<ImageReader> OpenReduced(const TFileInfo& info,
                                         std::uint32_t minLongSide,
                                         ImageDescription& reduced);

// "<base>.jpg".
OutputName NameOutput(const OutputRequest& request);

// A side above kMaxSide.
Error RefuseImage(const ImageDescription& image);

// Grey, RGB or CMYK rows of 8 bits (CMYK stored inverted with Adobe's
// marker, as Photoshop writes it). Null when the file cannot be created.
std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options);

}  // namespace trelvi::jpeg
