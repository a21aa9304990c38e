#pragma once

// TIFF through libtiff: strips or tiles, interleaved or planar, any codec
// libtiff decodes on input; RGB rows of one strip each, uncompressed or LZW,
// classic or BigTIFF on output.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/format_table.h"

namespace trelvi::tiff {

// Sizes above this are written as BigTIFF: a classic TIFF's offsets end at
// 4 GiB, and the directory and strip tables need room after the pixels.
inline constexpr std::uint64_t kBigTiffThreshold = 4000000000ull;

// Rows at least this wide are compressed on several threads.
inline constexpr std::uint32_t kParallelRowBytes = 16384;

// The levels Deflate and ZSTD outputs use unless told otherwise.
inline constexpr int kDeflateDefaultLevel = 6;
inline constexpr int kZstdDefaultLevel = 9;
// The quality of a pyramid's JPEG tiles unless told otherwise.
inline constexpr int kDefaultJpegQuality = 90;

// Silences libtiff's warnings and errors; the program reports its own.
void Initialize();

// Fills info from the first directory of info.FileName; a file libtiff
// cannot open is refused without a message.
Error Describe(TFileInfo& info, const DescribeHints& hints);

// Null when libtiff cannot open the file.
std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info);

// A pyramidal TIFF's smallest reduced level (in the main chain or in the
// first directory's SubIFDs) whose long side is at least minLongSide, read
// as the image is; null when none is that large or can be read.
std::unique_ptr<ImageReader> OpenReduced(const TFileInfo& info,
                                         std::uint32_t minLongSide,
                                         ImageDescription& reduced);

// ".tif", or ".big.tif" for a BigTIFF: when forced, when the pixels pass
// kBigTiffThreshold, or when a codec could make them pass it (LZW grows
// samples without repeats by up to half again; the compressed size of any
// codec is unknown when the file is created). A pyramid's pixels are those
// of every level, its edge tiles whole.
OutputName NameOutput(const OutputRequest& request);

// Whether a file starting with these bytes is a TIFF or BigTIFF, in either
// byte order.
bool Recognizes(const std::uint8_t* head, std::size_t size);

// Null when the file cannot be created; no empty file is left then. A
// pyramid (options.Pyramid) is written by CreateTiledWriter.
std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options);

}  // namespace trelvi::tiff
