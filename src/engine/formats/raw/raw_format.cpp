/*
 * Describes, reads and writes RAW images: headerless interleaved three-channel RGB rows of 8 or 16
 * bits with little-endian samples. Describe takes the dimensions from the file name and the depth
 * from the file size. When these do not fit, it uses the dimensions carried by the hints, or
 * reports that dimensions are needed. The reader and writer move fixed-size rows through a
 * little-endian order converter. NameOutput puts the size into the name so that Describe can find
 * it again.
 */
#include "engine/formats/raw/raw_format.h"

#include "engine/formats/fixed_rows.h"
#include "engine/naming.h"
#include "engine/utils.h"

namespace trelvi::raw {

namespace {
constexpr const char* kInvalid = "Invalid width, height or bits";
}  // namespace

Error Describe(TFileInfo& info, const DescribeHints& hints) {
  info.ImageIsOk = false;
  info.Metadata.reset();
  info.FileSize = FileSizeByName(info.FileName);
  info.ImageType = FileType::RAW;
  info.ImageTypeDesc = "RAW";
  info.PlainRows = true;

  std::uint32_t width = 0, height = 0;
  GetSizeFromName(info.FileName, width, height);

  // The depth at which the named size fills the file exactly. Compared by
  // division, so that no product of the name's numbers can wrap into a match.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  const std::int64_t size = info.FileSize;
  std::uint16_t bits = 0;
  // For example, a name giving 100x50 (5000 pixels) with a 15000-byte file gives 15000/3 = 5000,
  // so 8 bits. A 30000-byte file fails the first test (10000) and gives 30000/6 = 5000, so 16
  // bits.
  if (size >= 0 && size % 3 == 0 &&
      pixels == static_cast<std::uint64_t>(size / 3))
    bits = 8;
  else if (size >= 0 && size % 6 == 0 &&
           pixels == static_cast<std::uint64_t>(size / 6))
    bits = 16;

  if (bits == 0) {
    // Without hints, the caller learns that dimensions are needed, with kInvalid as the message.
    if (!hints.RawDimensions) return {ErrorKind::NeedsDimensions, kInvalid};
    const RawDialogResult& answer = *hints.RawDimensions;
    if (!answer.Ok) return Error::Declined();  // Cancel: no message
    width = answer.Width;
    height = answer.Height;
    // Any other answered depth leaves bits at 0, which is refused below.
    bits = (answer.Bits == 8 || answer.Bits == 16) ? answer.Bits : 0;
  }

  // A zero size from the name or the answer ends up here as well.
  if (width == 0 || height == 0 || bits == 0) return Error::Refused(kInvalid);
  info.Width = width;
  info.Height = height;
  info.SetFormat(*RgbFormat(bits, 3));
  info.IsLsb = true;
  info.ImageIsOk = true;
  return {};
}

std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info) {
  return std::make_unique<FixedRowReader>(
      info.FileName, static_cast<std::uint32_t>(info.RowBytes()), 0,
      FileOrderConverter(info.Format, LittleEndianOrder(), true));
}

std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options) {
  return FixedRowWriter::Create(
      options.FileName, options.RowBytes(), nullptr, 0,
      FileOrderConverter(options.Image.Format, LittleEndianOrder(), false));
}

OutputName NameOutput(const OutputRequest& request) {
  std::string name = request.BaseName;
  if (!request.NameHasSize)
    name += SizeSuffix(request.Image.Width, request.Image.Height);
  return OutputName{name + ".raw", false};
}

}  // namespace trelvi::raw
