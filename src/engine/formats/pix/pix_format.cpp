/*
 * Maps each pixel type to a file extension and back, and describes a file of bare rows from its
 * name alone. Describe takes the pixel type from the upper-cased extension and the size from the
 * name, and accepts the file only when that many pixels fill its byte size exactly. The reader and
 * writer are fixed-row streams that convert between the image's format and little-endian samples.
 * NameOutput builds names that Describe can parse back.
 */
#include "engine/formats/pix/pix_format.h"

#include "engine/formats/fixed_rows.h"
#include "engine/naming.h"
#include "engine/utils.h"

namespace trelvi::pix {

namespace {

constexpr const char* kInvalid = "Invalid width, height or bits";

std::vector<PixelFormat> MakeFormats() {
  std::vector<PixelFormat> formats;
  // The nesting fixes the list's order: model outermost, then alpha, then sample, so the list
  // starts grey8, grey16, grey32f, greya8, and has 3 × 2 × 3 = 18 entries.
  for (ColorModel model : {ColorModel::Grey, ColorModel::Rgb, ColorModel::Cmyk})
    for (bool alpha : {false, true})
      for (SampleType sample :
           {SampleType::U8, SampleType::U16, SampleType::F32})
        formats.push_back(PixelFormat{sample, model, alpha});
  return formats;
}

}  // namespace

std::string ExtensionOf(const PixelFormat& format) {
  std::string ext = format.Model == ColorModel::Grey  ? "grey"
                    : format.Model == ColorModel::Rgb ? "rgb"
                                                      : "cmyk";
  if (format.Alpha) ext += "a";
  ext += format.Sample == SampleType::U8    ? "8"
         : format.Sample == SampleType::U16 ? "16"
                                            : "32f";
  return ext;
}

std::optional<PixelFormat> FormatOfExtension(const std::string& ext) {
  // A linear search over the 18 types against the dotted, upper-cased form, so ".grey16" as given
  // does not match; callers pass what UpperExtension returns.
  for (const PixelFormat& format : AllFormats())
    if (ext == "." + UpperAscii(ExtensionOf(format))) return format;
  return std::nullopt;
}

const std::vector<PixelFormat>& AllFormats() {
  // Built once, on the first call, and shared by every later caller.
  static const std::vector<PixelFormat> formats = MakeFormats();
  return formats;
}

std::vector<std::string> Extensions() {
  std::vector<std::string> list;
  for (const PixelFormat& format : AllFormats())
    list.push_back("." + UpperAscii(ExtensionOf(format)));
  return list;
}

Error Describe(TFileInfo& info, const DescribeHints&) {
  // Cleared before any check, so every refusal below returns with info marking the file unreadable
  // and holding no stale metadata.
  info.ImageIsOk = false;
  info.Metadata.reset();
  info.FileSize = FileSizeByName(info.FileName);
  info.ImageType = FileType::PIX;
  info.ImageTypeDesc = "PIX";
  info.PlainRows = true;

  const std::optional<PixelFormat> format =
      FormatOfExtension(UpperExtension(info.FileName));
  std::uint32_t width = 0, height = 0;
  GetSizeFromName(info.FileName, width, height);
  // Compared by division, so that no product of the name's numbers can
  // wrap into a match.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  const std::int64_t size = info.FileSize;
  // With a PixelBytes of 4, a 100×50 name needs exactly 20000 bytes: 20001 fails the remainder
  // test, and 19996 gives 4999 pixels against 5000.
  if (!format || pixels == 0 || size <= 0 || size % format->PixelBytes() != 0 ||
      pixels != static_cast<std::uint64_t>(size / format->PixelBytes()))
    return Error::Refused(kInvalid);
  info.Width = width;
  info.Height = height;
  info.SetFormat(*format);
  // Matches the LittleEndianOrder converters that the reader and writer use.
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
  // The size suffix goes in only when the name lacks it, so that Describe can read the dimensions
  // back. The extension here is lower case, and Describe upper-cases it before comparing.
  if (!request.NameHasSize)
    name += SizeSuffix(request.Image.Width, request.Image.Height);
  return OutputName{name + "." + ExtensionOf(request.Image.Format), false};
}

}  // namespace trelvi::pix
