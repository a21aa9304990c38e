/*
 * Widget-free checks and conversions behind the main window's fields and messages: reading grid
 * positions from tile names, judging tile selections and merge counts, crop and image-size limits,
 * clamping tile sides, keeping the aspect ratio on resize, pixel counts as text, the final status
 * line, and quality limits taken from the format table. Each function stands alone. Results come
 * back as message strings or small structs, and an empty message means the operation may go ahead.
 */
#include "ui/window_rules.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "engine/format_table.h"
#include "engine/naming.h"
#include "engine/utils.h"

namespace trelvi::rules {

namespace {
// Decimal text to a number; false for empty text, signs, other characters or
// values past 32 bits.
bool ParseDecimal(const std::string& text, std::int32_t& value) {
  // Ten digits at most, so the 64-bit sum cannot overflow before the INT32_MAX test.
  if (text.empty() || text.size() > 10) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}
}  // namespace

void ParseTilePosition(const std::string& name, std::int32_t& column,
                       std::int32_t& row) {
  // Positions below are 0-based; the tag must leave at least six characters
  // after its "X".
  const std::size_t len = name.size();
  if (len < 8) return;
  std::size_t p = std::string::npos;
  // Scans backward, starting from the last index that leaves six characters after the X, so the
  // rightmost tag wins; for "a_x1y1.raw" (length 10) the scan starts at index 2 and finds the tag
  // at 1.
  for (std::size_t i = len - 8 + 1; i-- > 0;) {
    if (name[i] == '_' && (name[i + 1] == 'X' || name[i + 1] == 'x')) {
      p = i;
      break;
    }
  }
  if (p == std::string::npos) return;
  std::size_t i = p + 2;
  std::string colText;
  while (i < len - 1 && name[i] != 'Y' && name[i] != 'y') colText += name[i++];
  std::string rowText;
  if (i < len && (name[i] == 'Y' || name[i] == 'y')) {
    ++i;
    while (i < len - 1 && name[i] != '.') rowText += name[i++];
  }
  std::int32_t v = 0;
  // Once a tag is found, text that is empty, not all digits, or past INT32_MAX sets the field to 0
  // rather than leaving it as it was.
  column = ParseDecimal(colText, v) ? v : 0;
  row = ParseDecimal(rowText, v) ? v : 0;
}

std::string FormatPixelCount(std::int64_t count) {
  static const char* const kUnits[] = {"Pixels",     "Kilopixels", "Megapixels",
                                       "Gigapixels", "Terapixels", "Petapixels",
                                       "Exapixels"};
  // Divides by 1000 until below 1000: 1,200,000,000 becomes 1.2 after three steps, giving "1.20
  // Gigapixels"; values under 1000, negatives included, stay in Pixels.
  double x = static_cast<double>(count);
  int unit = 0;
  while (x >= 1000) {
    x /= 1000;
    ++unit;
  }
  if (unit > 6) return "too large";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %s", x, kUnits[unit]);
  return text;
}

TileSelection CheckTileSelection(const std::vector<std::string>& files,
                                 bool dropped) {
  TileSelection result;
  if (dropped) {
    // A drop of fewer than two files is refused without a message.
    if (files.size() < 2) return result;
    for (const auto& f : files)
      if (!IsSupportedExtension(UpperExtension(f))) {
        result.Message = "Then file type is invalid";
        return result;
      }
  }
  if (files.empty()) return result;
  const std::string ext0 = UpperExtension(files[0]);
  std::int32_t maxX = 0, maxY = 0;
  for (const auto& f : files) {
    if (UpperExtension(f) != ext0) {
      result.Message = "You can't select two different type of files";
      return result;
    }
    std::int32_t col = 0, row = 0;
    // A name without a tag leaves col and row at 0.
    ParseTilePosition(FileNamePart(f), col, row);
    if (col > maxX) maxX = col;
    if (row > maxY) maxY = row;
  }
  // The grid is the largest column times the largest row, and it must equal the file count: a_x1y1
  // and a_x2y2 make 2 × 2 = 4, so two files are short; a single untagged file makes 0, which
  // cannot be merged.
  const std::int64_t n = static_cast<std::int64_t>(maxX) * maxY;
  if (static_cast<std::int64_t>(files.size()) == n) {
    result.Accepted = true;
    result.Columns = maxX;
    result.Rows = maxY;
    result.Message = std::to_string(files.size()) + " files selected";
  } else if (n <= 0) {
    result.Message = "Can't merge the selected files";
  } else {
    result.Message =
        "The number of selected files must be : " + std::to_string(n);
  }
  return result;
}

std::vector<std::string> CheckInputLimits(TFileInfo& info) {
  std::vector<std::string> messages;
  // An input already marked bad gets no messages; the two checks are independent, so both may be
  // reported.
  if (!info.ImageIsOk) return messages;
  if (info.Width == 0 || info.Height == 0) {
    messages.push_back("Image dimension can't be = 0");
    info.ImageIsOk = false;
  }
  if (info.Width > kMaxSide || info.Height > kMaxSide) {
    messages.push_back(
        "Image dimensions exceed the internal limits of this version");
    info.ImageIsOk = false;
  }
  return messages;
}

std::string CheckCrop(std::int64_t x, std::int64_t y, std::int64_t width,
                      std::int64_t height, std::uint32_t imageWidth,
                      std::uint32_t imageHeight) {
  // Widened to 64 bits, so that x + width and w - 1 are computed as signed values.
  const std::int64_t w = imageWidth, h = imageHeight;
  if (x > w - 1) return "X must >= 0 and < " + std::to_string(w);
  if (y > h - 1) return "Y must >= 0 and < " + std::to_string(h);
  // For a 40-wide image, x 30 with width 11 ends at 41, giving "Width must > 0 and <= 10".
  if (x + width > w) return "Width must > 0 and <= " + std::to_string(w - x);
  if (y + height > h) return "Height must > 0 and <= " + std::to_string(h - y);
  return std::string();
}

MergeCheck CheckMergeCount(std::size_t count, std::uint32_t columns,
                           std::uint32_t rows) {
  MergeCheck result;
  if (count == 0) return result;
  // The product is taken in 64 bits, so a grid of 65536 × 65536 does not wrap.
  const std::uint64_t n = static_cast<std::uint64_t>(columns) * rows;
  if (n > count) {
    result.Message = "One or more files are missing.\r\nPlease select " +
                     std::to_string(n) + " files";
  } else if (n < count) {
    result.Message = "Too many files selected.\r\nPlease select " +
                     std::to_string(n) + " files";
  } else {
    result.Run = true;
  }
  return result;
}

std::uint32_t ClampTileSide(std::uint32_t requested, std::uint32_t imageSide) {
  std::uint32_t v = requested;
  if (v > imageSide) v = imageSide;
  if (v > kMaxTileSide) v = kMaxTileSide;
  // The minimum is applied last, so it overrides the image side: 1000 requested on a 100-pixel
  // side becomes 100, then 256.
  if (v < kMinTileSide) v = kMinTileSide;
  return v;
}

std::int64_t ResizedHeight(std::uint32_t width, std::uint32_t height,
                           std::uint32_t newWidth) {
  // Old width over new width: going from 10000 to 1000 gives 10, so a height of 200 becomes 20; 4
  // × 5 resized to width 2 gives 2.5, which rounds to 2.
  const double ratio = static_cast<double>(width) / newWidth;
  // nearbyint follows the current rounding mode, which is to nearest with
  // ties to even unless someone changed it.
  return static_cast<std::int64_t>(std::nearbyint(height / ratio));
}

std::string StartOutcome(bool aborted,
                         const std::vector<std::string>& outputs) {
  // An empty output list counts as not written, and every listed output must exist.
  bool written = !aborted && !outputs.empty();
  for (const std::string& file : outputs)
    if (!FileExists(file)) written = false;
  return written ? "Operation completed successfully" : "Operation aborted";
}

QualityLimits OutputQualityLimits() {
  QualityLimits limits;
  // Takes the first row, in the table's order, that has a quality range; the limits stay all zero
  // when no row has one.
  for (const OutputChoiceRow& row : OutputChoices())
    if (row.MaxQuality > 0) {
      limits.Min = row.MinQuality;
      limits.Max = row.MaxQuality;
      limits.Default = row.DefaultQuality;
      break;
    }
  return limits;
}

bool TakesQuality(OutputChoice choice) {
  return OutputChoiceOf(choice).MaxQuality > 0;
}

int OutputQuality(OutputChoice choice, std::int64_t field) {
  const OutputChoiceRow& row = OutputChoiceOf(choice);
  if (row.MaxQuality == 0) return 0;
  // With limits of 1 and 100, a field holding 0 becomes 1 and one holding 150 becomes 100.
  return static_cast<int>(
      std::clamp<std::int64_t>(field, row.MinQuality, row.MaxQuality));
}

}  // namespace trelvi::rules
