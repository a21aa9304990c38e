#pragma once

// The JPEG unit's reading half: the description and the row reader.

#include <memory>

#include "engine/error.h"
#include "engine/file_info.h"
#include "engine/image_format.h"

namespace trelvi::jpeg {

Error DescribeJpeg(TFileInfo& info);
std::unique_ptr<ImageReader> OpenJpegReader(const TFileInfo& info);

}  // namespace trelvi::jpeg
