#include "engine/formats/fixed_rows.h"

#include <cstring>

namespace trelvi {

std::optional<RowConverter> FileOrderConverter(const PixelFormat& format,
                                               ByteOrder fileOrder,
                                               bool reading) {
  std::optional<RowConverter> c =
      reading
          ? RowConverter::Between(format, format, fileOrder)
          : RowConverter::Between(format, format, ByteOrder::Native, fileOrder);
  if (c && c->IsCopy()) return std::nullopt;
  return c;
}

FixedRowReader::FixedRowReader(const std::string& fileName,
                               std::uint32_t rowBytes,
                               std::uint64_t headerBytes,
                               std::optional<RowConverter> fromFile)
    : rowBytes_(rowBytes),
      headerBytes_(headerBytes),
      fromFile_(std::move(fromFile)) {
  file_.Bind(fileName);
  if (file_.OpenRead(rowBytes) && headerBytes_ > 0)
    file_.Skip(static_cast<std::int64_t>(headerBytes_));
}

std::uint32_t FixedRowReader::ReadRow(std::uint32_t row, std::uint8_t* buffer,
                                      std::uint32_t rowBytes) {
  if (!buffer || rowBytes == 0) return 0;
  if (row != nextRow_) {
    // Rows stay below 2^32 and row sizes below 2^31, so the offset fits 64
    // bits. A place past the end is not an error of the seek: the read
    // there delivers nothing.
    const std::uint64_t offset = headerBytes_ + std::uint64_t{row} * rowBytes_;
    file_.Skip(static_cast<std::int64_t>(offset));
  }
  const std::size_t got = file_.Read(buffer, rowBytes);
  nextRow_ = std::uint64_t{row} + 1;
  // A short row may still be used: what the file did not hold reads as
  // black, never as the previous row or memory nobody wrote.
  if (got < rowBytes) std::memset(buffer + got, 0, rowBytes - got);
  if (fromFile_)
    fromFile_->Convert(buffer, buffer,
                       rowBytes / fromFile_->From().PixelBytes());
  return static_cast<std::uint32_t>(got);
}

std::unique_ptr<FixedRowWriter> FixedRowWriter::Create(
    const std::string& fileName, std::uint32_t rowBytes,
    const std::uint8_t* header, std::size_t headerBytes,
    std::optional<RowConverter> toFile) {
  std::unique_ptr<FixedRowWriter> writer(new FixedRowWriter(rowBytes));
  writer->file_.Bind(fileName);
  if (!writer->file_.OpenWrite(rowBytes)) return nullptr;
  if (headerBytes > 0 &&
      writer->file_.Write(header, headerBytes) != headerBytes)
    writer->file_.Fail();
  if (toFile) {
    writer->fileRow_.resize(rowBytes);
    writer->toFile_ = std::move(toFile);
  }
  return writer;
}

bool FixedRowWriter::WriteRow(std::uint32_t, const std::uint8_t* data) {
  if (toFile_) {
    toFile_->Convert(data, fileRow_.data(),
                     rowBytes_ / toFile_->From().PixelBytes());
    data = fileRow_.data();
  }
  // A row that reached the file only in part is a failed row.
  return file_.Write(data, rowBytes_) == rowBytes_;
}

FinishResult FixedRowWriter::Finish() { return FinishResult{file_.Close()}; }

}  // namespace trelvi
