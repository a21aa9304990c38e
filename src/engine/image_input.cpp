#include "engine/image_input.h"

#include <new>

#include "engine/image_format.h"
#include "engine/naming.h"
#include "engine/ui_services.h"
#include "engine/utils.h"

namespace trelvi {

namespace {

// A file refused for holding another format than its extension names is
// still described as far as the file goes.
Error Mismatch(TFileInfo& info, Error mismatch) {
  info.FileSize = FileSizeByName(info.FileName);
  return mismatch;
}

}  // namespace

Error DescribeFile(TFileInfo& info, const DescribeHints& hints) {
  info.ImageIsOk = false;
  Error mismatch;
  const FormatUnit* unit = DetectFormat(info.FileName, &mismatch);
  if (mismatch) return Mismatch(info, std::move(mismatch));
  if (!unit) return Error::Unreadable();
  info.Levels = 1;
  info.PlainRows = false;
  return unit->Describe(info, hints);
}

Error DescribeFileAsking(TFileInfo& info, UiServices& ui, bool askUser) {
  info.ImageIsOk = false;
  Error mismatch;
  const FormatUnit* unit = DetectFormat(info.FileName, &mismatch);
  if (mismatch) return Mismatch(info, std::move(mismatch));
  if (!unit) return Error::Unreadable();
  return DescribeFileAsking(*unit, info, ui, askUser);
}

Error DescribeFileAsking(const FormatUnit& unit, TFileInfo& info,
                         UiServices& ui, bool askUser) {
  // Only a unit whose files hold reduced copies says otherwise; only one
  // whose rows are stored as they are says so.
  info.Levels = 1;
  info.PlainRows = false;
  Error error = unit.Describe(info, {});
  if (error.Kind != ErrorKind::NeedsDimensions || !askUser) return error;
  // The dialog proposes what the name says, however little that is.
  std::uint32_t width = 0, height = 0;
  GetSizeFromName(info.FileName, width, height);
  DescribeHints hints;
  hints.RawDimensions = ui.AskRawDimensions(info.FileSize, width, height);
  return unit.Describe(info, hints);
}

ImageInput::~ImageInput() = default;

Error ImageInput::Open(const TFileInfo& info) {
  Close();
  // 64-bit product: a row that does not fit the 32-bit row size is refused
  // like an allocation failure instead of wrapping into a too-small buffer.
  const std::uint64_t size = info.RowBytes();
  const Error noMemory =
      Error::Refused("Trelvi.OpenInFile : Not enough memory");
  if (size == 0 || size > kMaxRowBytes) return noMemory;
  buffer_.reset(new (std::nothrow) std::uint8_t[size]);
  if (!buffer_) return noMemory;
  rowBytes_ = static_cast<std::uint32_t>(size);
  image_ = info;

  // The reader is chosen here, once. RAW and KRO readers always open: a
  // file that cannot be read delivers 0 bytes at the first ReadRow.
  if (const FormatUnit* unit = FindFormat(info.ImageType))
    reader_ = unit->OpenReader(info);
  if (!reader_) return Error::Unreadable();
  return {};
}

void ImageInput::Close() {
  reader_.reset();
  buffer_.reset();
  rowBytes_ = 0;
}

bool ImageInput::RowInFile(std::uint32_t row, FileBytes& where) {
  return reader_ && reader_->RowInFile(row, where) && where.Bytes == rowBytes_;
}

void ImageInput::SetColumns(std::uint32_t first, std::uint32_t count) {
  if (reader_) reader_->SetColumns(first, count);
}

std::uint32_t ImageInput::ReadRow(std::uint32_t row) {
  return ReadRow(row, buffer_.get(), rowBytes_);
}

std::uint32_t ImageInput::ReadRow(std::uint32_t row, std::uint8_t* buffer,
                                  std::uint32_t bytes) {
  if (!reader_ || !buffer) return 0;
  return reader_->ReadRow(row, buffer, bytes);
}

}  // namespace trelvi
