#pragma once

// The JPEG unit's reading half: the description and the row reader.

#include <cstdint>
#include <memory>

#include "engine/error.h"
#include "engine/file_info.h"
#include "engine/image_format.h"

namespace trelvi::jpeg {

Error DescribeJpeg(TFileInfo& info);
std::unique_ptr<ImageReader> OpenJpegReader(const TFileInfo& info);

// The image decoded at 1/2, 1/4 or 1/8 of its size, the smallest whose long
// side is still at least minLongSide, with `reduced` set to that size; null
// when even half the size is smaller (or the file is not the one
// described). The pixels are libjpeg-turbo's own at that scale.
std::unique_ptr<ImageReader> OpenScaledJpegReader(const TFileInfo& info,
                                                  std::uint32_t minLongSide,
                                                  ImageDescription& reduced);

// What a JPEG reader has decoded so far: rows through the decoder's output
// (rows skipped are not), and the widest row it decoded. What a crop costs
// shows here; zeros for a reader of another format. Not while rows are
// read ahead.
struct JpegDecodeCounts {
  std::uint64_t RowsDecoded = 0;
  std::uint32_t WidestRow = 0;
};
JpegDecodeCounts DecodeCounts(const ImageReader& reader);

}  // namespace trelvi::jpeg
