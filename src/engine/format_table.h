#pragma once

// The one list of the formats the program reads and writes. Detection, the
// supported extensions, the output choices of the window and the command
// line, the output names and pixel formats, and the reader and writer of a
// file all come from here; a format is its unit
// (src/engine/formats/<name>/) and its row.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/file_info.h"
#include "engine/image_format.h"
#include "engine/ui_services.h"

namespace trelvi {

// How a file is recognised as being of a format.
enum class Detection {
  // By its extension alone, never its content: a file with a format's
  // extension is that format or no image at all.
  Extension,
  // By its first bytes, among the files with one of the format's
  // extensions: the unit's Recognizes says which flavour it is or that it
  // is no image at all, whatever the extension says of the flavour.
  Content,
};

// What the person told the program about a file that does not describe
// itself: the RAW dimensions, when a description asked for them.
struct DescribeHints {
  std::optional<RawDialogResult> RawDimensions;
};

struct FormatUnit {
  FileType Type;
  // The format's name in a descriptor's ImageTypeDesc.
  const char* Description;
  // Upper-cased, with their dot.
  std::vector<std::string> Extensions;
  // The types the desktop's shared MIME database gives these files, so that
  // "Open with" offers the window for them.
  std::vector<std::string> MimeTypes;
  Detection DetectedBy;
  // Called once by every engine's InitEngine; null when nothing to do.
  void (*Initialize)();

  // Reading: fills the description of info.FileName (ImageIsOk says whether
  // it can be read) and returns why it cannot, in the format's words; then
  // opens it for its rows. OpenReader is given the description as Describe
  // left it; null when the file cannot be opened.
  Error (*Describe)(TFileInfo& info, const DescribeHints& hints);
  std::unique_ptr<ImageReader> (*OpenReader)(const TFileInfo& info);

  // Writing: the pixel formats the writer takes, the output's name (and its
  // larger flavour), and the writer, null when the file cannot be created.
  std::vector<PixelFormat> Writes;
  OutputName (*NameOutput)(const OutputRequest& request);
  std::unique_ptr<ImageWriter> (*CreateWriter)(const WriterOptions& options);
  // Whether the format's files store their samples least significant byte
  // first (TFileInfo::IsLsb of an output).
  bool FileIsLsb = true;
  // An image the writer cannot take whatever its pixels (a side above the
  // format's limit), refused before anything is written; null when every
  // image fits.
  Error (*RefuseImage)(const ImageDescription& image) = nullptr;
  // The writer's pixels only approach the image's (JPEG): an output reads
  // back near the pixels it was given, not equal to them.
  bool Lossy = false;

  // Detection::Content: whether a file starting with these bytes is of the
  // format.
  bool (*Recognizes)(const std::uint8_t* head, std::size_t size) = nullptr;

  // A smaller picture the file holds of itself (a pyramidal TIFF's reduced
  // level, a JPEG decoded at 1/2, 1/4 or 1/8): a reader of the smallest
  // whose long side is at least minLongSide, `reduced` set to its sizes and
  // pixel format. Null when the file holds none that large, and for a
  // format whose files never do. The preview reads it instead of every
  // pixel of the image.
  std::unique_ptr<ImageReader> (*OpenReduced)(
      const TFileInfo& info, std::uint32_t minLongSide,
      ImageDescription& reduced) = nullptr;
};

// Every format the person's files are in, in the order detection tries
// them. The program's own files (FileType::PIX) are not among them.
std::span<const FormatUnit> Formats();
// The unit of a file type, the program's own included; null for
// FileType::NV.
const FormatUnit* FindFormat(FileType type);
// The unit of Formats() whose extensions hold ext (upper-cased, with dot);
// null when none does.
const FormatUnit* FormatForExtension(const std::string& ext);
// The unit a file is read with, as Detection says, the program's own
// included; null when the file is no image the program reads. When its
// first bytes are those of another format than its extension's (a PNG named
// .tif), null as well, with `mismatch` (when given) set to the refusal that
// names its content.
const FormatUnit* DetectFormat(const std::string& fileName,
                               Error* mismatch = nullptr);

// True for an extension (upper-cased, with dot) some format reads.
bool IsSupportedExtension(const std::string& ext);

// The pixel format an output of this type gets for an image in `input`;
// none when the format writes nothing.
std::optional<PixelFormat> OutputFormatFor(FileType type,
                                           const PixelFormat& input);

// One of the output formats the user chooses from.
enum class OutputChoice {
  Tif,
  TifLzw,
  Raw,
  Kro,
  TifDeflate,
  TifZstd,
  Psd,
  Jpeg,
  Png,
  Ptif
};

struct OutputChoiceRow {
  OutputChoice Choice;
  const char* Caption;  // the window's button
  const char* CliName;  // the command line's -f value
  FileType Type;
  Compression Codec;
  // The levels the codec takes (--level) and the one it uses unless told;
  // all 0 when the choice has no level.
  int MinLevel = 0;
  int MaxLevel = 0;
  int DefaultLevel = 0;
  // The same for a lossy format's quality (--quality).
  int MinQuality = 0;
  int MaxQuality = 0;
  int DefaultQuality = 0;
  // A tiled TIFF carrying its reduced levels: Codec is then only the
  // default, which the image's pixels decide (DefaultTileCodec).
  bool Pyramid = false;
};

// The output choices in the window's order, the first being the default.
std::span<const OutputChoiceRow> OutputChoices();
// Null when no choice has that -f name (names are compared exactly).
const OutputChoiceRow* FindOutputChoice(std::string_view cliName);
const OutputChoiceRow& OutputChoiceOf(OutputChoice choice);
// The -f names, in the window's order.
std::vector<std::string> OutputCliNames();

// How the outputs of a run are written: the format and its codec, the
// codec's level, the larger flavour and the flush to the disk.
struct OutputSettings {
  FileType Type = FileType::TIF;
  Compression Codec = Compression::None;
  // The codec's level; 0 is the codec's default.
  int Level = 0;
  // A lossy format's quality; 0 is the format's default.
  int Quality = 0;
  // Every output takes the format's larger flavour (BigTIFF, PSB): the
  // tiles of a split share the flavour of their largest.
  bool ForceLarge = false;
  // Flush each finished output and its folder to the disk around the
  // rename onto its final name, so that it survives a power cut.
  bool Sync = false;
  // A tiled pyramidal TIFF (the choice's Pyramid): the tiles' side (0: the
  // default), their codec (none: DefaultTileCodec of the pixels) and the
  // reduced levels in SubIFDs rather than in the main chain.
  bool Pyramid = false;
  std::uint32_t TileSize = 0;
  std::optional<Compression> TileCodec;
  bool SubIfd = false;
};

// The tiles of a pyramidal TIFF: kDefaultTileSize unless told, a multiple
// of kTileSizeStep from kMinTileSize to kMaxTileSize.
inline constexpr std::uint32_t kDefaultTileSize = 256;
inline constexpr std::uint32_t kMinTileSize = 64;
inline constexpr std::uint32_t kMaxTileSize = 4096;
inline constexpr std::uint32_t kTileSizeStep = 16;
bool IsValidTileSize(std::uint32_t side);

// The tile codecs by their command-line names (jpeg, deflate, zstd, lzw,
// none); FindTileCodec is none for another name.
std::vector<std::string> TileCodecNames();
std::optional<Compression> FindTileCodec(std::string_view name);
// JPEG for 8-bit grey and RGB, which it holds; Deflate for every other
// pixel format.
Compression DefaultTileCodec(const PixelFormat& format);
// Why tiles of this codec cannot hold these pixels (JPEG: 8-bit grey and
// RGB only); empty when they can.
Error TileCodecRefusal(Compression codec, const PixelFormat& format);

// Makes the settings write a choice: its format and codec; the level, the
// quality, the flush and the larger flavour stay as they are.
void SetOutputChoice(OutputSettings& settings, OutputChoice choice);

// The settings of a choice; the level and the flush are the caller's.
OutputSettings SettingsFor(OutputChoice choice, int level = 0,
                           bool sync = false);

// The chosen output folder when it names an existing directory, else the
// folder of source; always with a trailing separator.
std::string GetOutputFolder(const std::string& chosenFolder,
                            const std::string& source);

}  // namespace trelvi
