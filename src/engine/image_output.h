#pragma once

// An output: checked, named by its format, written under a partial name
// and renamed onto its final name once it is whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/format_table.h"
#include "engine/image_description.h"

namespace trelvi {

class ImageWriter;
struct FileBytes;
class PartialOutput;
class UiServices;

// Why an output of this type cannot hold an image of these pixels: floats
// in a format of integers would be rounded and clamped. Empty when it can.
Error CannotHold(const PixelFormat& image, FileType type);

// What is to be written.
struct OutputTarget {
  // The caller's name for it, folder included, without extension.
  std::string BaseName;
  // The base name carries the size already (the tiles of a split).
  bool NameHasSize = false;
  // The image: its sizes, its metadata, and the pixel format of the rows
  // it comes from; the output takes the nearest its writer takes.
  ImageDescription Image;
  OutputSettings Settings;
  // Files the output must never replace: the input, the tiles of a merge.
  std::vector<std::string> Keep;
  // Where a writer with steps of its own (a pyramid's levels) says what it
  // is doing; may be empty.
  std::function<void(const std::string&)> OnStatus;
};

class ImageOutput {
 public:
  ImageOutput();
  // An output neither finished nor kept is discarded.
  ~ImageOutput();
  ImageOutput(const ImageOutput&) = delete;
  ImageOutput& operator=(const ImageOutput&) = delete;

  // Creates the output, step by step; the first step that fails ends the
  // creation and says why: no such format (Refused), an image the format
  // cannot hold (floating point outside TIFF, a JPEG side above its
  // limit, JPEG tiles for pixels other than 8-bit grey or RGB: Refused),
  // the name of a file to keep (Forbidden), an existing file
  // the person does not want replaced (asked through ui; Declined), no room for
  // the pixels (Failed), no row buffer (Refused), another program writing it
  // (Forbidden), or a file that cannot be created (Refused).
  Error Create(const OutputTarget& target, UiServices& ui);

  // The image the rows make, once the format was known; its pixel format
  // is the writer's.
  const ImageDescription& Image() const { return image_; }
  bool FileIsLsb() const { return fileIsLsb_; }
  // The final name, once the overwrite question was passed; empty before.
  const std::string& FileName() const { return fileName_; }
  // Whether the format's larger flavour was chosen (BigTIFF, PSB).
  bool Large() const { return large_; }
  bool IsOpen() const { return writer_ != nullptr; }
  // The writer's own words for writing the rows (ImageWriter::RowText);
  // null when the operation's text fits.
  const char* RowText() const { return writer_ ? writer_->RowText() : nullptr; }

  // The row buffer: fill it, then WriteRow.
  std::uint8_t* Row() const { return buffer_.get(); }
  std::uint32_t RowBytes() const { return rowBytes_; }
  // Writes Row() as row `row`, rows in increasing order; false when it did
  // not reach the file (every later row then fails too).
  [[nodiscard]] bool WriteRow(std::uint32_t row);
  // The same from a row of the caller's, of RowBytes() bytes.
  [[nodiscard]] bool WriteRow(std::uint32_t row, const std::uint8_t* data);
  // Where the next row is best put whole before WriteRow(row, RowSlot()):
  // the writer's own memory when it has such (ImageWriter::NextRowSlot),
  // which then is not copied again, else Row(). Valid until that WriteRow.
  std::uint8_t* RowSlot() const;
  // Whether WriteRowFrom takes rows (ImageWriter::TakesFileRows).
  bool TakesFileRows() const;
  // The same from a row of RowBytes() bytes lying in another file, copied
  // there by the kernel; only when TakesFileRows says so.
  [[nodiscard]] bool WriteRowFrom(std::uint32_t row, const FileBytes& bytes);

  // Writes what the format needs after the rows and closes the file under
  // its partial name: for a writer that compresses on threads, the last
  // bands, the longest step of the end. Whether the file then takes its
  // final name is Finish's; false when the file could not be completed.
  [[nodiscard]] bool Complete();
  // Completes (when Complete was not called) and closes the output. Kept,
  // a complete file replaces
  // whatever had the final name (flushed to the disk first when the
  // settings ask for it); otherwise, or when incomplete, the partial file
  // is removed and the final name holds what it held before. False when
  // the file could not be completed or not be renamed.
  [[nodiscard]] bool Finish(bool keep);
  // Whether the last Finish put a complete file under the final name.
  bool Committed() const { return committed_; }

 private:
  ImageDescription image_;
  bool fileIsLsb_ = true;
  std::string fileName_;
  bool large_ = false;
  bool sync_ = false;
  bool committed_ = false;
  // Complete's result, once it was called.
  std::optional<bool> completed_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint32_t rowBytes_ = 0;
  std::unique_ptr<ImageWriter> writer_;
  std::unique_ptr<PartialOutput> partial_;
};

}  // namespace trelvi
