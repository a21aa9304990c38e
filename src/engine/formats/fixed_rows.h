#pragma once

// Rows of a fixed size stored one after the other behind a header of a
// fixed size: the layout RAW and KRO share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/image_format.h"
#include "engine/row_converter.h"
#include "engine/seq_file.h"

namespace trelvi {

// The samples of such a file in their file's byte order: the conversion
// between a row in the file and a row in memory, or none when the bytes
// are the same.
std::optional<RowConverter> FileOrderConverter(const PixelFormat& format,
                                               ByteOrder fileOrder,
                                               bool reading);

// Reads such a file at any row. Row r starts at headerBytes + r × rowBytes
// (64-bit offsets); the stream moves only when the asked row is not the one
// after the last read, so reading in order never seeks.
class FixedRowReader : public ImageReader {
 public:
  // A file that cannot be opened gives a reader whose every row is 0 bytes:
  // the failure shows at the first read, not at the open. fromFile turns a
  // row as the file holds it into the machine's order.
  FixedRowReader(const std::string& fileName, std::uint32_t rowBytes,
                 std::uint64_t headerBytes,
                 std::optional<RowConverter> fromFile = std::nullopt);

  std::uint32_t ReadRow(std::uint32_t row, std::uint8_t* buffer,
                        std::uint32_t rowBytes) override;
  // Every row lies at a place its number gives.
  std::uint32_t IndependentRows() const override { return 1; }

 private:
  SeqFile file_;
  std::uint64_t rowBytes_;
  std::uint64_t headerBytes_;
  std::optional<RowConverter> fromFile_;
  // The row the stream stands at; 2^32 after the last possible row.
  std::uint64_t nextRow_ = 0;
};

// Writes such a file: the header (when there is one) at creation, then row
// after row.
class FixedRowWriter : public ImageWriter {
 public:
  // Null when the file cannot be created. A header that does not reach the
  // file leaves the writer failed, so its first row reports it. toFile
  // turns a row in memory into the file's byte order.
  static std::unique_ptr<FixedRowWriter> Create(
      const std::string& fileName, std::uint32_t rowBytes,
      const std::uint8_t* header, std::size_t headerBytes,
      std::optional<RowConverter> toFile = std::nullopt);

  bool WriteRow(std::uint32_t row, const std::uint8_t* data) override;
  FinishResult Finish() override;

 private:
  explicit FixedRowWriter(std::uint32_t rowBytes) : rowBytes_(rowBytes) {}
  SeqFile file_;
  std::uint32_t rowBytes_;
  std::optional<RowConverter> toFile_;
  std::vector<std::uint8_t> fileRow_;  // the row in the file's order
};

}  // namespace trelvi
