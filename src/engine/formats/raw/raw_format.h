#pragma once

// RAW: uncompressed RGB rows and nothing else, 16-bit samples
// little-endian. The file holds no dimensions: they come from the name
// ("_<w>X<h>") or from the user, and the depth from the file size.

#include <memory>
#include <string>

#include "engine/format_table.h"

namespace trelvi::raw {

// Fills info from the name and the size of info.FileName. When they do not
// agree, the dimensions the hints carry are used; without them the answer
// is that the file needs its dimensions.
Error Describe(TFileInfo& info, const DescribeHints& hints);

std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info);

std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options);

// The base name with the output's size ("_<w>X<h>", unless the name
// carries it already) and ".raw": the size is all a reader has to go by.
OutputName NameOutput(const OutputRequest& request);

}  // namespace trelvi::raw
