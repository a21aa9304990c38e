/*
 * Holds the static tables that tie each file type to its reader, writer, extensions, MIME types
 * and writable pixel formats, along with the output choices and tile codecs the front ends name.
 * Every lookup walks these tables linearly. Table lists what a person may pick, while OwnTable
 * holds the program's own PIX format, which only FindFormat and DetectFormat reach. DetectFormat
 * selects a unit by upper-case extension, then, for a unit with a Recognizes test, reads the
 * file's first bytes to confirm it or to refuse it with the format it actually holds. The output
 * helpers turn a choice into OutputSettings and pick an output pixel format from a unit's Writes
 * list.
 */
#include "engine/format_table.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/formats/jpeg/jpeg_unit.h"
#include "engine/formats/kro/kro_format.h"
#include "engine/formats/pix/pix_format.h"
#include "engine/formats/png/png_unit.h"
#include "engine/formats/psd/psd_unit.h"
#include "engine/formats/raw/raw_format.h"
#include "engine/formats/tiff/tiff_format.h"
#include "engine/naming.h"
#include "engine/seq_file.h"
#include "engine/utils.h"

namespace trelvi {

namespace {

// Bytes a unit detected by content is shown of a file.
constexpr std::size_t kContentHeadBytes = 16;

const std::vector<FormatUnit>& Table() {
  // Built once, on the first call, as a function-local static. Fields a row leaves out take their
  // defaults. Row order matters: FindIn returns the first unit listing an extension, and
  // DetectFormat reports the first other unit whose test accepts a file's head.
  static const std::vector<FormatUnit> table = {
      {.Type = FileType::KRO4,
       .Description = "KRO",
       .Extensions = {".KRO"},
       // A type of its own, defined by the packaging's mime.xml.
       .MimeTypes = {"image/x-kro"},
       .DetectedBy = Detection::Extension,
       .Initialize = nullptr,
       .Describe = kro::Describe,
       .OpenReader = kro::OpenReader,
       .Writes = {kRgba8, kRgba16},
       .NameOutput = kro::NameOutput,
       .CreateWriter = kro::CreateWriter,
       .FileIsLsb = false},
      {.Type = FileType::TIF,
       .Description = "TIF",
       .Extensions = {".TIF", ".TIFF"},
       .MimeTypes = {"image/tiff"},
       .DetectedBy = Detection::Extension,
       .Initialize = tiff::Initialize,
       .Describe = tiff::Describe,
       .OpenReader = tiff::OpenReader,
       .Writes = {kRgb8, kRgb16, kGrey8, kGrey16, kCmyk8, kCmyk16, kGreyF32,
                  kRgbF32},
       .NameOutput = tiff::NameOutput,
       .CreateWriter = tiff::CreateWriter,
       // Never decides that a file is a TIFF (libtiff does), but names the
       // content of a TIFF under another format's extension.
       .Recognizes = tiff::Recognizes,
       .OpenReduced = tiff::OpenReduced},
      {.Type = FileType::RAW,
       .Description = "RAW",
       .Extensions = {".RAW", ".RGB"},
       // The shared MIME database calls *.raw a Panasonic raw image, by its
       // extension alone.
       .MimeTypes = {"image/x-panasonic-rw"},
       .DetectedBy = Detection::Extension,
       .Initialize = nullptr,
       .Describe = raw::Describe,
       .OpenReader = raw::OpenReader,
       .Writes = {kRgb8, kRgb16},
       .NameOutput = raw::NameOutput,
       .CreateWriter = raw::CreateWriter},
      {.Type = FileType::PSD,
       .Description = "PSD",
       .Extensions = {".PSD", ".PSB"},
       .MimeTypes = {"image/vnd.adobe.photoshop"},
       .DetectedBy = Detection::Content,
       .Initialize = nullptr,
       .Describe = psd::Describe,
       .OpenReader = psd::OpenReader,
       .Writes = {kRgb8, kRgb16, kGrey8, kGrey16, kCmyk8, kCmyk16},
       .NameOutput = psd::NameOutput,
       .CreateWriter = psd::CreateWriter,
       .FileIsLsb = false,
       .Recognizes = psd::Recognizes},
      {.Type = FileType::JPEG,
       .Description = "JPEG",
       .Extensions = {".JPG", ".JPEG", ".JPE"},
       .MimeTypes = {"image/jpeg"},
       .DetectedBy = Detection::Content,
       .Initialize = nullptr,
       .Describe = jpeg::Describe,
       .OpenReader = jpeg::OpenReader,
       // Alpha is dropped and 16 bits become 8: JPEG has neither.
       .Writes = {kGrey8, kRgb8, kCmyk8},
       .NameOutput = jpeg::NameOutput,
       .CreateWriter = jpeg::CreateWriter,
       .FileIsLsb = false,
       .RefuseImage = jpeg::RefuseImage,
       .Lossy = true,
       .Recognizes = jpeg::Recognizes,
       .OpenReduced = jpeg::OpenReduced},
      {.Type = FileType::PNG,
       .Description = "PNG",
       .Extensions = {".PNG"},
       .MimeTypes = {"image/png"},
       .DetectedBy = Detection::Content,
       .Initialize = nullptr,
       .Describe = png::Describe,
       .OpenReader = png::OpenReader,
       // Alpha is kept: PNG's users expect their transparency.
       .Writes = {kGrey8, kGreyAlpha8, kRgb8, kRgba8, kGrey16, kGreyAlpha16,
                  kRgb16, kRgba16},
       .NameOutput = png::NameOutput,
       .CreateWriter = png::CreateWriter,
       .FileIsLsb = false,
       .Recognizes = png::Recognizes},
  };
  return table;
}

// The formats the program writes for its own use and reads back: found by
// their type and, for the files it wrote, by their extension, but never
// offered, listed or accepted from the person.
const std::vector<FormatUnit>& OwnTable() {
  static const std::vector<FormatUnit> table = {
      {.Type = FileType::PIX,
       .Description = "PIX",
       .Extensions = pix::Extensions(),
       .MimeTypes = {},
       .DetectedBy = Detection::Extension,
       .Initialize = nullptr,
       .Describe = pix::Describe,
       .OpenReader = pix::OpenReader,
       .Writes = pix::AllFormats(),
       .NameOutput = pix::NameOutput,
       .CreateWriter = pix::CreateWriter},
  };
  return table;
}

// Extensions are compared exactly, so the caller must pass the table's form, upper case with its
// dot, such as ".TIF".
const FormatUnit* FindIn(const std::vector<FormatUnit>& table,
                         const std::string& ext) {
  for (const FormatUnit& unit : table)
    if (std::find(unit.Extensions.begin(), unit.Extensions.end(), ext) !=
        unit.Extensions.end())
      return &unit;
  return nullptr;
}

// Rows that stop early leave their later fields defaulted. Row order is the order OutputChoices
// and OutputCliNames present, and each CliName must be unique for FindOutputChoice to reach its
// row.
constexpr OutputChoiceRow kOutputChoices[] = {
    {OutputChoice::Tif, "TIFF", "tif", FileType::TIF, Compression::None},
    {OutputChoice::TifLzw, "TIFF (LZW)", "tif-lzw", FileType::TIF,
     Compression::Lzw},
    {OutputChoice::Raw, "RAW", "raw", FileType::RAW, Compression::None},
    {OutputChoice::Kro, "KRO", "kro", FileType::KRO4, Compression::None},
    {OutputChoice::TifDeflate, "TIFF (Deflate)", "tif-deflate", FileType::TIF,
     Compression::Deflate, 1, 12, tiff::kDeflateDefaultLevel},
    {OutputChoice::TifZstd, "TIFF (ZSTD)", "tif-zstd", FileType::TIF,
     Compression::Zstd, 1, 19, tiff::kZstdDefaultLevel},
    {OutputChoice::Psd, "PSD", "psd", FileType::PSD, Compression::None},
    {OutputChoice::Jpeg, "JPEG", "jpg", FileType::JPEG, Compression::None, 0, 0,
     0, 1, 100, jpeg::kDefaultQuality},
    {OutputChoice::Png, "PNG", "png", FileType::PNG, Compression::None, 1, 9,
     png::kDefaultLevel},
    // The quality is the JPEG tiles'; the tiles of other codecs ignore it.
    {OutputChoice::Ptif, "TIFF (pyramid)", "ptif", FileType::TIF,
     Compression::Jpeg, 0, 0, 0, 1, 100, tiff::kDefaultJpegQuality, true},
};

struct TileCodecName {
  const char* Name;
  Compression Codec;
};
// Names are matched exactly, in lower case, and TileCodecNames lists them in this order.
constexpr TileCodecName kTileCodecs[] = {{"jpeg", Compression::Jpeg},
                                         {"deflate", Compression::Deflate},
                                         {"zstd", Compression::Zstd},
                                         {"lzw", Compression::Lzw},
                                         {"none", Compression::None}};

}  // namespace

std::span<const FormatUnit> Formats() { return Table(); }

const FormatUnit* FindFormat(FileType type) {
  // The public table is searched first, so a type present in both tables would resolve to its
  // public entry.
  for (const auto* table : {&Table(), &OwnTable()})
    for (const FormatUnit& unit : *table)
      if (unit.Type == type) return &unit;
  return nullptr;
}

const FormatUnit* FormatForExtension(const std::string& ext) {
  // Only the public table is searched, so PIX extensions are neither found here nor accepted by
  // IsSupportedExtension.
  return FindIn(Table(), ext);
}

const FormatUnit* DetectFormat(const std::string& fileName, Error* mismatch) {
  const std::string ext = UpperExtension(fileName);
  const FormatUnit* unit = FormatForExtension(ext);
  // An extension unknown to the public table falls back to the own table, which gives the PIX unit
  // or nullptr.
  if (!unit) return FindIn(OwnTable(), ext);
  // RAW and KRO files may start with any bytes: their extension decides.
  if (!unit->Recognizes) return unit;
  SeqFile file;
  file.Bind(fileName);
  // Zero-filled so that a short file, or one that cannot be opened, leaves zeros past got; each
  // test receives got as the count of bytes actually read.
  std::uint8_t head[kContentHeadBytes] = {};
  std::size_t got = 0;
  if (file.OpenRead()) got = file.Read(head, sizeof head);
  file.Close();
  if (unit->Recognizes(head, got)) return unit;
  // Another format's first bytes: the file is refused with what it holds,
  // which says more than a reader failing on it would.
  for (const FormatUnit& other : Table())
    if (&other != unit && other.Recognizes && other.Recognizes(head, got)) {
      // mismatch may be null; the caller then receives only nullptr.
      if (mismatch)
        *mismatch = Error::Refused(std::string("The file holds a ") +
                                   other.Description + " image, not the " +
                                   unit->Description + " its extension says");
      return nullptr;
    }
  // The extension only says which formats to ask; for a format detected
  // by content, the first bytes decide.
  return unit->DetectedBy == Detection::Content ? nullptr : unit;
}

bool IsSupportedExtension(const std::string& ext) {
  return FormatForExtension(ext) != nullptr;
}

std::span<const OutputChoiceRow> OutputChoices() { return kOutputChoices; }

const OutputChoiceRow* FindOutputChoice(std::string_view cliName) {
  for (const OutputChoiceRow& row : kOutputChoices)
    if (cliName == row.CliName) return &row;
  return nullptr;
}

const OutputChoiceRow& OutputChoiceOf(OutputChoice choice) {
  for (const OutputChoiceRow& row : kOutputChoices)
    if (row.Choice == choice) return row;
  // An unknown choice falls back to the first row, plain TIFF, rather than failing.
  return kOutputChoices[0];
}

std::vector<std::string> OutputCliNames() {
  std::vector<std::string> names;
  for (const OutputChoiceRow& row : kOutputChoices)
    names.emplace_back(row.CliName);
  return names;
}

// Level and Sync are left unchanged here; SettingsFor sets them afterwards.
void SetOutputChoice(OutputSettings& settings, OutputChoice choice) {
  const OutputChoiceRow& row = OutputChoiceOf(choice);
  settings.Type = row.Type;
  settings.Codec = row.Codec;
  settings.Pyramid = row.Pyramid;
}

bool IsValidTileSize(std::uint32_t side) {
  // A tile side must lie within the bounds and be a multiple of the step.
  return side >= kMinTileSize && side <= kMaxTileSize &&
         side % kTileSizeStep == 0;
}

std::vector<std::string> TileCodecNames() {
  std::vector<std::string> names;
  for (const TileCodecName& c : kTileCodecs) names.emplace_back(c.Name);
  return names;
}

std::optional<Compression> FindTileCodec(std::string_view name) {
  for (const TileCodecName& c : kTileCodecs)
    if (name == c.Name) return c.Codec;
  return std::nullopt;
}

// JPEG holds 8-bit samples of one or three colours alone.
static bool JpegHolds(const PixelFormat& format) {
  // Alpha, 16-bit, float and CMYK formats all fail this test.
  return format.Sample == SampleType::U8 && !format.Alpha &&
         (format.Model == ColorModel::Grey || format.Model == ColorModel::Rgb);
}

Compression DefaultTileCodec(const PixelFormat& format) {
  // 8-bit grey gives JPEG tiles, while 16-bit RGB or any format with alpha gives Deflate.
  return JpegHolds(format) ? Compression::Jpeg : Compression::Deflate;
}

Error TileCodecRefusal(Compression codec, const PixelFormat& format) {
  // Only an explicit JPEG choice for a format JPEG cannot hold is refused; every other case
  // returns an empty Error of kind None.
  if (codec == Compression::Jpeg && !JpegHolds(format))
    return Error::Refused(
        "JPEG tiles hold 8-bit grey or RGB images only: choose another tile "
        "codec (deflate, zstd, lzw or none) for this image");
  return {};
}

OutputSettings SettingsFor(OutputChoice choice, int level, bool sync) {
  OutputSettings settings;
  SetOutputChoice(settings, choice);
  settings.Level = level;
  settings.Sync = sync;
  return settings;
}

std::optional<PixelFormat> OutputFormatFor(FileType type,
                                           const PixelFormat& input) {
  const FormatUnit* unit = FindFormat(type);
  // A type with no unit in either table has no output format.
  if (!unit) return std::nullopt;
  return ChooseOutputFormat(input, unit->Writes);
}

std::string GetOutputFolder(const std::string& chosenFolder,
                            const std::string& source) {
  std::error_code ec;
  std::string folder;
  // A chosen folder is used only when it exists as a directory. If it is empty, missing, a file,
  // or the check fails (reported through ec, not thrown), the source's directory is used.
  if (!chosenFolder.empty() && std::filesystem::is_directory(chosenFolder, ec))
    folder = chosenFolder;
  else
    folder = DirectoryPart(source);
  // A bare file name has no directory part, so the current directory is used.
  if (folder.empty()) folder = ".";
  const char last = folder.back();
  // A separator is appended unless the folder already ends in either kind, so a file name can
  // follow directly: "out" becomes "out/" on POSIX.
  if (last != '/' && last != '\\')
    folder += static_cast<char>(std::filesystem::path::preferred_separator);
  return folder;
}

}  // namespace trelvi
