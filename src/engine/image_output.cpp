#include "engine/image_output.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "engine/image_format.h"
#include "engine/partial_output.h"
#include "engine/row_converter.h"
#include "engine/ui_services.h"
#include "engine/utils.h"

namespace trelvi {

ImageOutput::ImageOutput() : partial_(std::make_unique<PartialOutput>()) {}

ImageOutput::~ImageOutput() {
  if (writer_ || partial_->Active()) static_cast<void>(Finish(false));
}

Error CannotHold(const PixelFormat& image, FileType type) {
  const std::optional<PixelFormat> format = OutputFormatFor(type, image);
  if (format && image.Sample == SampleType::F32 &&
      format->Sample != SampleType::F32)
    return Error::Refused("Floating-point images can only be written as TIFF");
  return {};
}

Error ImageOutput::Create(const OutputTarget& target, UiServices& ui) {
  if (writer_ || partial_->Active()) static_cast<void>(Finish(false));
  committed_ = false;
  completed_.reset();
  fileName_.clear();
  buffer_.reset();
  rowBytes_ = 0;

  // The format decides the pixels: the nearest its writer takes.
  const FormatUnit* unit = FindFormat(target.Settings.Type);
  const std::optional<PixelFormat> format =
      unit ? ChooseOutputFormat(target.Image.Format, unit->Writes)
           : std::nullopt;
  // None of these fail the run by themselves: the output is not there,
  // and the person has been told why.
  if (!format) return Error::Refused("Write to file error").Quiet();
  // Nothing is written instead.
  if (Error refusal = CannotHold(target.Image.Format, target.Settings.Type))
    return refusal;
  image_ = target.Image;
  image_.Format = *format;
  // Ink made RGB is in sRGB: the input's CMYK profile would mislabel it.
  if (RowConverter::ConvertsInk(target.Image.Format, *format) &&
      image_.Metadata && !image_.Metadata->IccProfile.empty()) {
    auto metadata = std::make_shared<ImageMetadata>(*image_.Metadata);
    metadata->IccProfile.clear();
    image_.Metadata = std::move(metadata);
  }
  if (unit->RefuseImage)
    if (Error e = unit->RefuseImage(image_)) return std::move(e).Quiet();
  fileIsLsb_ = unit->FileIsLsb;
  // A pyramid's tiles take the codec asked for, else the one its pixels
  // suit; one that cannot hold them is refused before anything is written.
  const bool pyramid = target.Settings.Pyramid;
  Compression codec = target.Settings.Codec;
  std::uint32_t tileSize = 0;
  if (pyramid) {
    codec = target.Settings.TileCodec.value_or(DefaultTileCodec(*format));
    if (Error refusal = TileCodecRefusal(codec, *format)) return refusal;
    tileSize = target.Settings.TileSize != 0 ? target.Settings.TileSize
                                             : kDefaultTileSize;
    if (!IsValidTileSize(tileSize))
      return Error::Refused("Tile size out of range");
  }

  OutputRequest request;
  request.BaseName = target.BaseName;
  request.NameHasSize = target.NameHasSize;
  request.Image = image_;
  request.PixelBytes = image_.PixelBytes();
  request.MetadataBytes = image_.Metadata ? MetadataBytes(*image_.Metadata) : 0;
  request.Codec = codec;
  request.ForceLarge = target.Settings.ForceLarge;
  request.Pyramid = pyramid;
  request.TileSize = tileSize;
  const OutputName name = unit->NameOutput(request);

  // Not a file to keep, not an existing file the person wants kept.
  for (const std::string& keep : target.Keep)
    if (SameFile(name.FileName, keep))
      return Error::Forbidden("Cannot overwrite input file").Quiet();
  std::error_code ec;
  if (std::filesystem::exists(name.FileName, ec) &&
      ui.ShowMessageDialog("Output file exists. Do you want to overwrite it?",
                           MsgIcon::Question,
                           MsgButtons::YesNo) != MsgResult::Yes)
    return Error::Declined();
  // The old file stays until the finished output replaces it.
  fileName_ = name.FileName;
  large_ = name.Large;
  sync_ = target.Settings.Sync;

  // Room for the uncompressed pixels and the metadata.
  const std::uint64_t pixels = image_.PixelBytes();
  const std::uint64_t size = pixels > UINT64_MAX - request.MetadataBytes
                                 ? UINT64_MAX
                                 : pixels + request.MetadataBytes;
  if (!(GetFreeSpace(DirectoryPart(fileName_)) > size))
    return Error::Failed(
               "There is not enough space on the destination directory")
        .Quiet();

  const std::uint64_t rowSize = image_.RowBytes();
  if (rowSize > 0 && rowSize <= kMaxRowBytes)
    buffer_.reset(new (std::nothrow) std::uint8_t[rowSize]);
  if (!buffer_) return Error::Refused("Not enough memory").Quiet();
  rowBytes_ = static_cast<std::uint32_t>(rowSize);

  // The writer writes a partial file beside the final name; Finish renames
  // it once it is whole.
  switch (partial_->Begin(fileName_)) {
    case PartialStart::Ok:
      break;
    case PartialStart::Busy:
      // Another program's run: this one stops.
      return Error::Forbidden(
          "Output file is being written by another program");
    case PartialStart::Failed:
      return Error::Refused("Write to file error").Quiet();
  }
  WriterOptions options;
  options.FileName = partial_->PartialName();
  options.Image = image_;
  options.Codec = codec;
  options.Level = target.Settings.Level;
  options.Quality = target.Settings.Quality;
  options.Large = large_;
  options.Pyramid = pyramid;
  options.TileSize = tileSize;
  options.SubIfd = pyramid && target.Settings.SubIfd;
  options.OnStatus = target.OnStatus;
  writer_ = unit->CreateWriter(options);
  if (!writer_) {
    partial_->Discard();
    return Error::Refused("Write to file error").Quiet();
  }
  partial_->WriterOpened();
  return {};
}

bool ImageOutput::WriteRow(std::uint32_t row) {
  return WriteRow(row, buffer_.get());
}

bool ImageOutput::WriteRow(std::uint32_t row, const std::uint8_t* data) {
  return writer_ && data && writer_->WriteRow(row, data);
}

std::uint8_t* ImageOutput::RowSlot() const {
  std::uint8_t* slot = writer_ ? writer_->NextRowSlot() : nullptr;
  return slot ? slot : buffer_.get();
}

bool ImageOutput::TakesFileRows() const {
  return writer_ && writer_->TakesFileRows();
}

bool ImageOutput::WriteRowFrom(std::uint32_t row, const FileBytes& bytes) {
  return writer_ && bytes.Bytes == rowBytes_ &&
         writer_->WriteRowFrom(row, bytes);
}

bool ImageOutput::Complete() {
  if (writer_) {
    completed_ = writer_->Finish().Complete;
    writer_.reset();
  }
  return completed_.value_or(false);
}

bool ImageOutput::Finish(bool keep) {
  bool ok = true;
  if (writer_) {
    ok = writer_->Finish().Complete;
    writer_.reset();
  } else if (completed_) {
    ok = *completed_;
  }
  completed_.reset();
  buffer_.reset();
  // The writer has closed the file: only now is it whole.
  if (partial_->Active()) {
    if (keep && ok) {
      ok = partial_->Commit(sync_);
      committed_ = ok;
    } else {
      partial_->Discard();
    }
  }
  return ok;
}

}  // namespace trelvi
