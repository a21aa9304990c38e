#pragma once

// An input: a file described by its format's unit, then opened for its
// rows, which arrive one at a time in a buffer sized once for the file.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/error.h"
#include "engine/file_info.h"
#include "engine/format_table.h"

namespace trelvi {

class ImageReader;
class UiServices;
struct FileBytes;

// Describes info.FileName with the unit its name and content point to.
// A file no format claims is no image: info keeps its values, and the
// answer is Unreadable.
Error DescribeFile(TFileInfo& info, const DescribeHints& hints = {});

// The same, asking for the dimensions a RAW file needs when askUser is
// set (a cancelled question refuses the file without a message); the
// answer still has to be shown.
Error DescribeFileAsking(TFileInfo& info, UiServices& ui, bool askUser);
// The same with a given format's unit, whatever the file's name says.
Error DescribeFileAsking(const FormatUnit& unit, TFileInfo& info,
                         UiServices& ui, bool askUser);

class ImageInput {
 public:
  ImageInput() = default;
  ~ImageInput();
  ImageInput(const ImageInput&) = delete;
  ImageInput& operator=(const ImageInput&) = delete;

  // Opens a described file: the row buffer, then its format's reader.
  // Whatever was open before is closed, even when this fails. Refused for
  // a buffer that cannot be had, Unreadable when the reader cannot open
  // the file.
  Error Open(const TFileInfo& info);
  void Close();
  bool IsOpen() const { return reader_ != nullptr; }

  // Reads row `row` into Row(): the number of bytes the file held (short
  // at its end, the rest black), 0 on failure. RAW, KRO and PSD rows may
  // be asked for in any order; TIFF rows from any row on, in increasing
  // order.
  [[nodiscard]] std::uint32_t ReadRow(std::uint32_t row);
  // The same into a buffer of the caller's, of bytes bytes.
  [[nodiscard]] std::uint32_t ReadRow(std::uint32_t row, std::uint8_t* buffer,
                                      std::uint32_t bytes);

  // Where row `row` lies in the file as ReadRow would deliver it, when it
  // lies there as it is (ImageReader::RowInFile).
  bool RowInFile(std::uint32_t row, FileBytes& where);

  // Only these columns of the rows read from now on are used (a crop):
  // a format that can decode part of a row decodes little more.
  void SetColumns(std::uint32_t first, std::uint32_t count);

  std::uint8_t* Row() const { return buffer_.get(); }
  std::uint32_t RowBytes() const { return rowBytes_; }
  const ImageDescription& Image() const { return image_; }

 private:
  ImageDescription image_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint32_t rowBytes_ = 0;
  std::unique_ptr<ImageReader> reader_;
};

}  // namespace trelvi
