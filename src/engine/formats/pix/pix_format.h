#pragma once

// PIX: rows of pixels of any type and nothing else, samples least
// significant byte first. The program writes these files for itself (the
// resize's temporary tiles of every pixel type but RGB, which keep to
// RAW) and reads them back; they are no output choice and no file the
// person opens. The name carries everything: the size ("_<w>X<h>") and
// the pixel type as the extension (".grey16", ".cmyka8", ".rgb32f").

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/format_table.h"

namespace trelvi::pix {

// The extension of a pixel type, without its dot: the colour model
// ("grey", "rgb", "cmyk"), "a" with alpha, then "8", "16" or "32f".
std::string ExtensionOf(const PixelFormat& format);
// The pixel type an extension (upper-cased, with its dot, as
// UpperExtension gives it) names; none for any other.
std::optional<PixelFormat> FormatOfExtension(const std::string& ext);

// Every pixel type, in the order of the unit's extensions.
const std::vector<PixelFormat>& AllFormats();
// ".GREY8", ".GREYA8", ...: the extensions of AllFormats().
std::vector<std::string> Extensions();

// Fills info from the name and the size of info.FileName; refused when the
// named size and pixel type do not fill the file exactly.
Error Describe(TFileInfo& info, const DescribeHints& hints);

std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info);

std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options);

// The base name with the output's size (unless the name carries it
// already) and its pixel type's extension.
OutputName NameOutput(const OutputRequest& request);

}  // namespace trelvi::pix
