/*
 * Reads and writes KRO images: a kHeaderSize-byte header (the signature 'K','R','O',1, then four
 * big-endian 32-bit fields for width, height, bits and channels), followed by plain rows. Describe
 * checks that header, accepts only 8 or 16 bits with 4 channels and fills TFileInfo. OpenReader
 * and CreateWriter pass the rows after the header to the fixed-row reader and writer, with a
 * converter for big-endian sample order. MakeHeader lays out the same fields Describe reads.
 */
#include "engine/formats/kro/kro_format.h"

#include <cstring>

#include "engine/formats/fixed_rows.h"
#include "engine/seq_file.h"
#include "engine/utils.h"

namespace trelvi::kro {

namespace {
// memcpy lets the field sit at any alignment; e.g. bytes 00 00 01 00 at offset 4 give a width of
// 256.
std::uint32_t FieldAt(const std::uint8_t* header, std::size_t offset) {
  std::uint32_t raw;
  std::memcpy(&raw, header + offset, 4);
  // The file is big-endian; the machine is not.
  return SwapBytes32(raw);
}
}  // namespace

Error Describe(TFileInfo& info, const DescribeHints&) {
  // Cleared first so that every early refusal leaves the info marked unusable; it is set only once
  // all checks pass.
  info.ImageIsOk = false;
  info.Metadata.reset();
  info.FileSize = FileSizeByName(info.FileName);
  info.ImageType = FileType::KRO4;
  info.ImageTypeDesc = "KRO";
  info.PlainRows = true;

  SeqFile file;
  file.Bind(info.FileName);
  std::uint8_t header[kHeaderSize] = {};
  // got stays 0 when the file cannot be opened, so a missing or short file is refused as a header
  // error.
  std::size_t got = 0;
  if (file.OpenRead()) got = file.Read(header, kHeaderSize);
  file.Close();

  if (got < kHeaderSize || header[0] != 'K' || header[1] != 'R' ||
      header[2] != 'O' || header[3] != 1)
    return Error::Refused("KRO Header error");
  // Offsets 4, 8, 12 and 16 hold width, height, bits and channels, in MakeHeader's order.
  const std::uint32_t bits = FieldAt(header, 12);
  if (bits != 8 && bits != 16)
    return Error::Refused("The image must be 8 or 16 bits");
  info.Bits = static_cast<std::uint8_t>(bits);
  if (FieldAt(header, 16) != 4)
    return Error::Refused("The number of color channels must be 4");
  info.Channels = 4;
  const std::uint32_t height = FieldAt(header, 8);
  const std::uint32_t width = FieldAt(header, 4);
  if (width == 0 || height == 0) return Error::Refused("Height or Width = 0");
  info.Width = width;
  info.Height = height;
  info.SetFormat(*RgbFormat(bits, 4));
  info.IsLsb = false;
  info.ImageIsOk = true;
  return {};
}

std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info) {
  return std::make_unique<FixedRowReader>(
      info.FileName, static_cast<std::uint32_t>(info.RowBytes()), kHeaderSize,
      FileOrderConverter(info.Format, BigEndianOrder(), true));
}

void MakeHeader(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                std::uint32_t channels, std::uint8_t (&header)[kHeaderSize]) {
  const std::uint8_t magic[4] = {'K', 'R', 'O', 1};
  std::memcpy(header, magic, 4);
  const std::uint32_t fields[4] = {width, height, bits, channels};
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t be = SwapBytes32(fields[i]);
    std::memcpy(header + 4 + 4 * i, &be, 4);
  }
}

std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options) {
  const ImageDescription& image = options.Image;
  std::uint8_t header[kHeaderSize];
  // The header records the image's own bits and channels; reading the file back refuses anything
  // other than 8 or 16 bits with 4 channels.
  MakeHeader(image.Width, image.Height, image.Format.Bits(),
             image.Format.Channels(), header);
  return FixedRowWriter::Create(
      options.FileName, options.RowBytes(), header, kHeaderSize,
      FileOrderConverter(image.Format, BigEndianOrder(), false));
}

OutputName NameOutput(const OutputRequest& request) {
  return OutputName{request.BaseName + ".kro", false};
}

}  // namespace trelvi::kro
