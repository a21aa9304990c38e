/*
 * Turns the command line into Arguments with CLI11. ParseArguments builds an App whose subcommands
 * bind their options straight to fields of args, parses, and takes the Command from whichever
 * subcommand parsed. CheckArguments then applies the rules that span several options and fills the
 * checked Size fields. The help for format, level and quality is built from the output format
 * table, so the listed choices and ranges follow it. Every refusal is reported on stderr and ends
 * with kUsage.
 */
#include "cli/arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <regex>

#include "engine/format_table.h"
#include "operations/trelvi.h"
#include "ui/pyramid_fields.h"
#include "ui/thumbnail_cache.h"
#include "ui/window_rules.h"

namespace trelvi::cli {

// The regex must match the whole text, so "640x480" or "640X480" gives {640, 480}, while "
// 640x480" or "640x" give nothing. At most ten digits per side keeps std::stoull from overflowing.
std::optional<Size> ParseSize(const std::string& text) {
  static const std::regex pattern("([0-9]{1,10})[xX]([0-9]{1,10})");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  const unsigned long long w = std::stoull(m[1]), h = std::stoull(m[2]);
  // Ten digits reach 9999999999, above UINT32_MAX (4294967295), so this bound must come before the
  // narrowing casts. "0x5" is refused for its zero side.
  if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX) return std::nullopt;
  return Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

namespace {

// "Output format: tif, ... or psd": the choices of the format table, which
// the man page shows too.
std::string FormatHelp() {
  // Names are joined by ", " with " or " before the last, so {tif, png, psd} gives "Output format:
  // tif, png or psd". A single name gets no separator.
  const std::vector<std::string> names = OutputCliNames();
  std::string help = "Output format: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) help += i + 1 == names.size() ? " or " : ", ";
    help += names[i];
  }
  return help;
}

// The choices with a level (or a quality), from the table:
// "Compression level of tif-deflate (1-12, default 6), ... or png (1-9,
// default 6)".
std::string LimitHelp(bool quality) {
  // A row whose maximum is 0 has no level (or quality) and is left out of the help.
  std::vector<std::string> parts;
  for (const OutputChoiceRow& row : OutputChoices()) {
    const int max = quality ? row.MaxQuality : row.MaxLevel;
    if (max == 0) continue;
    parts.push_back(
        std::string(row.CliName) + " (" +
        std::to_string(quality ? row.MinQuality : row.MinLevel) + "-" +
        std::to_string(max) + ", default " +
        std::to_string(quality ? row.DefaultQuality : row.DefaultLevel) + ")");
  }
  std::string help = quality ? "Quality of " : "Compression level of ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) help += i + 1 == parts.size() ? " or " : ", ";
    help += parts[i];
  }
  return help;
}

// The widest maximum over all rows, so CLI11 refuses only what no format accepts. It starts at 1
// so that Range(1, max) is never inverted. The bounds of the chosen format are checked later, in
// CheckArguments.
int MaxOfChoices(bool quality) {
  int max = 1;
  for (const OutputChoiceRow& row : OutputChoices())
    max = std::max(max, quality ? row.MaxQuality : row.MaxLevel);
  return max;
}

// Without an output, only the RAW options are added. The pyramid subcommand registers its own -o,
// -y and -q before calling this with false, so no flag is added twice.
void AddCommon(CLI::App* cmd, Common& c, bool withOutput) {
  if (withOutput) {
    // The field's own initializer, "tif", is the value when -f is absent. The two must stay the
    // same.
    cmd->add_option("-f,--format", c.Format, FormatHelp())
        ->check(CLI::IsMember(OutputCliNames()))
        ->default_str("tif");
    cmd->add_option("-o,--output-dir", c.OutputDir,
                    "Output folder (default: the input's folder)");
    cmd->add_flag("-y,--overwrite", c.Overwrite,
                  "Replace an existing output file without asking");
    cmd->add_flag("-q,--quiet", c.Quiet, "No progress display");
    // Level and Quality keep 0 when absent. Because the range starts at 1, a given 0 is refused
    // and cannot pass for "not given".
    cmd->add_option("--level", c.Level, LimitHelp(false))
        ->check(CLI::Range(1, MaxOfChoices(false)));
    cmd->add_option("--quality", c.Quality, LimitHelp(true))
        ->check(CLI::Range(1, MaxOfChoices(true)));
    cmd->add_flag("--sync", c.Sync,
                  "Flush each output to the disk before it takes its name");
    cmd->add_option("--tile-size", c.TileSize,
                    "Side of the tiles of -f ptif, a multiple of " +
                        std::to_string(kTileSizeStep) + " from " +
                        std::to_string(kMinTileSize) + " to " +
                        std::to_string(kMaxTileSize) + " (default " +
                        std::to_string(kDefaultTileSize) + ")");
    cmd->add_option("--tile-codec", c.TileCodec,
                    "Codec of the tiles of -f ptif: jpeg (default for 8-bit "
                    "grey and RGB), deflate (default for the others), zstd, "
                    "lzw or none")
        ->check(CLI::IsMember(TileCodecNames()));
    cmd->add_flag("--subifd", c.SubIfd,
                  "-f ptif: the reduced levels in SubIFDs of the first "
                  "directory instead of the main chain");
  }
  // Kept as text here; CheckArguments parses it into Arguments::RawSize.
  cmd->add_option("--raw-size", c.RawSize,
                  "WxH of a RAW input whose name carries no usable size");
  cmd->add_option("--bits", c.Bits, "Bits per sample of such a RAW input")
      ->check(CLI::IsMember({8, 16}));
}

// The subcommands, bound to the fields of args they fill.
struct App {
  CLI::App Root{
      "trelvi: convert, crop, resize, split and merge images far too large "
      "for memory (TIFF, RAW, KRO, PSD, PSB, JPEG, PNG)"};
  // The text of split's --tile, parsed by CheckArguments, since split is its only user.
  std::string TileSize;
  // These pointers are owned by Root and are valid for as long as this App lives.
  CLI::App* Info = nullptr;
  CLI::App* Convert = nullptr;
  CLI::App* Crop = nullptr;
  CLI::App* Split = nullptr;
  CLI::App* Merge = nullptr;
  CLI::App* Resize = nullptr;
  CLI::App* Pyramid = nullptr;
  CLI::App* Thumbnail = nullptr;

  explicit App(Arguments& args) {
    Root.set_version_flag("--version", std::string("trelvi ") + kVersion);
    // Exactly one subcommand must be given. Options a subcommand does not know are not looked up
    // on the root.
    Root.require_subcommand(1);
    Root.fallthrough(false);
    // Every subcommand binds to this one Common. Only one of them parses, so their fields never
    // clash.
    Common& common = args.Options;

    Info = Root.add_subcommand("info", "Describe an image");
    Info->add_option("INPUT", args.Input, "Input image")->required();
    AddCommon(Info, common, false);

    Convert =
        Root.add_subcommand("convert", "Rewrite an image in another format");
    Convert->add_option("INPUT", args.Input, "Input image")->required();
    AddCommon(Convert, common, true);

    Crop = Root.add_subcommand("crop", "Copy a rectangle out of an image");
    Crop->add_option("INPUT", args.Input, "Input image")->required();
    Crop->add_option("--x", args.X, "Left edge")
        ->required()
        ->check(CLI::Range(0, 9999999));
    Crop->add_option("--y", args.Y, "Top edge")
        ->required()
        ->check(CLI::Range(0, 9999999));
    Crop->add_option("--width", args.Width, "Width")
        ->required()
        ->check(CLI::Range(1, 9999999));
    Crop->add_option("--height", args.Height, "Height")
        ->required()
        ->check(CLI::Range(1, 9999999));
    AddCommon(Crop, common, true);

    Split = Root.add_subcommand("split", "Cut an image into tiles");
    Split->add_option("INPUT", args.Input, "Input image")->required();
    Split->add_option("--tile", TileSize, "Tile size WxH, each 256 to 30000")
        ->required();
    AddCommon(Split, common, true);

    Resize = Root.add_subcommand("resize", "Scale an image down to a width");
    Resize
        ->add_option("INPUT", args.Input,
                     "Input image (at least 10000 pixels on one side)")
        ->required();
    Resize->add_option("--width", args.ResizeWidth, "New width, 512 to 999999")
        ->required()
        ->check(CLI::Range(512, 999999));
    Resize->add_flag("--fast", args.Fast,
                     "Nearest neighbour (less quality) instead of Lanczos");
    AddCommon(Resize, common, true);

    Merge = Root.add_subcommand("merge", "Join a complete grid of tiles");
    Merge
        ->add_option("TILE", args.Tiles,
                     "Tile files (names carry _x<col>y<row>)")
        ->required();
    AddCommon(Merge, common, true);

    Pyramid = Root.add_subcommand(
        "pyramid", "Publish an image as a Deep Zoom tile pyramid for the web");
    Pyramid->add_option("INPUT", args.Input, "Input image")->required();
    // Pyramid has no --format, so Options.Format stays "tif" and the ptif-only options are refused
    // for it by CheckArguments.
    Pyramid->add_option("-o,--output-dir", common.OutputDir,
                        "Output folder (default: the input's folder)");
    Pyramid
        ->add_option("--tile-size", args.PyramidTileSize,
                     "Tile side without overlap, 64 to 4096")
        ->check(CLI::Range(static_cast<int>(rules::kMinPyramidTileSize),
                           static_cast<int>(rules::kMaxPyramidTileSize)))
        ->default_str("254");
    Pyramid
        ->add_option("--overlap", args.PyramidOverlap,
                     "Pixels shared with each neighbour tile, 0 to 16")
        ->check(CLI::Range(0, static_cast<int>(rules::kMaxPyramidOverlap)))
        ->default_str("1");
    Pyramid->add_option("--tile-format", args.TileFormat, "jpg or png")
        ->check(CLI::IsMember({"jpg", "png"}))
        ->default_str("jpg");
    // This writes Arguments::Quality, not Common::Quality, so the per-format --quality check in
    // CheckArguments does not apply to it.
    Pyramid->add_option("--quality", args.Quality, "JPEG quality, 1 to 100")
        ->check(CLI::Range(1, 100))
        ->default_str("90");
    Pyramid->add_flag("-y,--overwrite", common.Overwrite,
                      "Replace an existing pyramid without asking");
    Pyramid->add_flag("-q,--quiet", common.Quiet, "No progress display");
    AddCommon(Pyramid, common, false);

    // File managers run it as the thumbnailer entry says (--size first);
    // a thumbnail is a derived file, replaced without asking.
    Thumbnail = Root.add_subcommand(
        "thumbnail", "Write a small PNG picture of an image, for the desktop");
    Thumbnail->add_option("INPUT", args.Input, "Input image")->required();
    Thumbnail->add_option("OUTPUT", args.ThumbnailOutput, "PNG file to write")
        ->required();
    Thumbnail
        ->add_option("-s,--size", args.ThumbnailSize,
                     "Long side in pixels, 16 to 2048 (a smaller image keeps "
                     "its size)")
        ->check(CLI::Range(rules::kMinThumbnailSide, rules::kMaxThumbnailSide))
        ->default_str("256");
    Thumbnail->add_flag("-q,--quiet", common.Quiet,
                        "No message when it is written");
    AddCommon(Thumbnail, common, false);
  }

  // Info is the fallback. require_subcommand(1) guarantees that one subcommand parsed, and Info is
  // the only one not tested here.
  Command Parsed() const {
    if (Convert->parsed()) return Command::Convert;
    if (Crop->parsed()) return Command::Crop;
    if (Split->parsed()) return Command::Split;
    if (Merge->parsed()) return Command::Merge;
    if (Resize->parsed()) return Command::Resize;
    if (Pyramid->parsed()) return Command::Pyramid;
    if (Thumbnail->parsed()) return Command::Thumbnail;
    return Command::Info;
  }
};

// The checks CLI11 cannot express: the RAW size with its depth, the tile
// size's limits. Reports on stderr; false is a usage error.
bool CheckArguments(Arguments& args, const std::string& tileSize) {
  const Common& common = args.Options;
  // --raw-size and --bits are only valid together. Each one alone is a usage error.
  if (!common.RawSize.empty()) {
    const auto parsed = ParseSize(common.RawSize);
    if (!parsed) {
      std::fprintf(stderr, "--raw-size: expected WxH, got %s\n",
                   common.RawSize.c_str());
      return false;
    }
    args.RawSize = *parsed;
    // Bits 0 means --bits was not given, since CLI11 accepts only 8 or 16.
    if (common.Bits == 0) {
      std::fprintf(stderr, "--raw-size needs --bits 8 or 16\n");
      return false;
    }
  } else if (common.Bits != 0) {
    std::fprintf(stderr, "--bits needs --raw-size WxH\n");
    return false;
  }
  // Each codec's own limits; CLI11 has refused what no codec takes.
  if (common.Level != 0) {
    // The bounds of the chosen format, narrower than the range CLI11 checked. For example, --level
    // 12 with png (1-9) passes MaxOfChoices if tif-deflate allows 12, but it is refused here.
    const OutputChoiceRow* row = FindOutputChoice(common.Format);
    if (!row || row->MaxLevel == 0) {
      std::fprintf(stderr, "--level: the format %s has no level\n",
                   common.Format.c_str());
      return false;
    }
    if (common.Level < row->MinLevel || common.Level > row->MaxLevel) {
      std::fprintf(stderr, "--level: %s takes %d to %d, got %d\n",
                   common.Format.c_str(), row->MinLevel, row->MaxLevel,
                   common.Level);
      return false;
    }
  }
  if (common.Quality != 0) {
    // The same two checks as for the level: the format must have a quality at all, then the value
    // must lie within its own bounds.
    const OutputChoiceRow* row = FindOutputChoice(common.Format);
    if (!row || row->MaxQuality == 0) {
      std::fprintf(stderr, "--quality: the format %s has no quality\n",
                   common.Format.c_str());
      return false;
    }
    if (common.Quality < row->MinQuality || common.Quality > row->MaxQuality) {
      std::fprintf(stderr, "--quality: %s takes %d to %d, got %d\n",
                   common.Format.c_str(), row->MinQuality, row->MaxQuality,
                   common.Quality);
      return false;
    }
  }
  // The pyramidal TIFF's own options.
  const OutputChoiceRow* chosen = FindOutputChoice(common.Format);
  // A format missing from the table counts as not pyramidal, so any ptif option given with it is
  // refused.
  const bool pyramid = chosen && chosen->Pyramid;
  if (!pyramid) {
    // The options are tested in this order, and only the first one given is reported.
    for (const auto& [given, name] :
         {std::pair{common.TileSize != 0, "--tile-size"},
          std::pair{!common.TileCodec.empty(), "--tile-codec"},
          std::pair{common.SubIfd, "--subifd"}})
      if (given) {
        std::fprintf(stderr, "%s is an option of -f ptif, not of -f %s\n", name,
                     common.Format.c_str());
        return false;
      }
  } else if (common.TileSize != 0 && !IsValidTileSize(common.TileSize)) {
    std::fprintf(stderr,
                 "--tile-size: expected a multiple of %u from %u to %u, got "
                 "%u\n",
                 kTileSizeStep, kMinTileSize, kMaxTileSize, common.TileSize);
    return false;
  }
  // Only split fills args.Tile; for the other commands it stays 0x0.
  if (args.Cmd == Command::Split) {
    const auto parsed = ParseSize(tileSize);
    // Each side must lie from kMinTileSide to kMaxTileSide, so "256x30000" passes and "255x512" is
    // refused.
    if (!parsed || parsed->W < rules::kMinTileSide ||
        parsed->H < rules::kMinTileSide || parsed->W > rules::kMaxTileSide ||
        parsed->H > rules::kMaxTileSide) {
      std::fprintf(stderr,
                   "--tile: expected WxH with each side from 256 to 30000, "
                   "got %s\n",
                   tileSize.c_str());
      return false;
    }
    args.Tile = *parsed;
  }
  return true;
}

}  // namespace

// The App binds into args, so args is partly filled even when a status is returned.
std::optional<int> ParseArguments(int argc, char** argv, Arguments& args) {
  App app(args);
  try {
    app.Root.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 prints the help, the version or the error and returns its code: 0 for help and
    // version. Any other code becomes kUsage.
    const int code = app.Root.exit(e);
    return code == 0 ? 0 : kUsage;
  }
  // Cmd must be set before CheckArguments, which reads it for the split check.
  args.Cmd = app.Parsed();
  if (!CheckArguments(args, app.TileSize)) return kUsage;
  return std::nullopt;
}

}  // namespace trelvi::cli
