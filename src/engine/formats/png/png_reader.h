#pragma once

// The PNG unit's reading half: the description and the row reader.

#include <memory>

#include "engine/error.h"
#include "engine/file_info.h"
#include "engine/image_format.h"

namespace trelvi::png {

Error DescribePng(TFileInfo& info);
std::unique_ptr<ImageReader> OpenPngReader(const TFileInfo& info);

}  // namespace trelvi::png
