/*
 * Tests PyramidImage end to end: a TTrelvi engine describes an input made in a TempDir, writes its
 * Deep Zoom pyramid, and a HookRecorder captures errors, progress and status lines. Every tile
 * written must equal, byte for byte, what a RowPyramid feeding DeepZoomTiles makes of the input's
 * pixels converted to 8 bits. The input kinds are raw, TIFF and one other kind, at 8, 16 and 32
 * bits, in grey, grey with alpha, colour and colour with alpha, plus one-pixel shapes. Further
 * cases cover abort cleanup, the overwrite prompt, the viewer page and script, and colour profiles
 * in tiles. Describe must run before each PyramidImage call.
 */
#include "operations/pyramid_op.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/naming.h"
#include "engine/pyramid/row_pyramid.h"
#include "operations/pyramid/deep_zoom_tiles.h"
#include "operations/pyramid/dzi_layout.h"
#include "operations/pyramid/viewer_page.h"
#include "operations/trelvi.h"
#include "ops_fixtures.h"
#include "support/fixtures.h"
#include "support/hook_recorder.h"
#include "support/metadata_fixture.h"
#include "support/scripted_ui.h"

namespace trelvi::test {
namespace {

namespace fs = std::filesystem;
using pyramid::TileFormat;
using Bytes = std::vector<std::uint8_t>;

// Bytes are copied as they are, with no decoding, so the text compares exactly with a built
// string.
std::string ReadText(const std::string& fileName) {
  const Bytes bytes = ReadBytes(fileName);
  return std::string(bytes.begin(), bytes.end());
}

// Every file under a folder, by its path relative to it.
std::map<std::string, Bytes> Tree(const fs::path& root) {
  // Keys are paths relative to the root, so trees written to different folders compare equal with
  // == when names and bytes match; folders are not entries.
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] =
          ReadBytes(entry.path().string());
  return files;
}

// Lists files and folders alike, one level deep, sorted so the result does not depend on the order
// the directory is read in.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The input's pixels as the tiles must hold them: 8 bits (16-bit samples,
// least significant byte first, to v / 257 rounded), `channels` kept.
Bytes Expected8(const Bytes& pixels, int inChannels, int bits, int channels) {
  // count is the number of pixels: 150 x 97 at 16 bits and 3 channels is 87300 bytes / 2 / 3 =
  // 14550.
  const std::size_t count = pixels.size() / (bits / 8) / inChannels;
  Bytes out(count * channels);
  for (std::size_t p = 0; p < count; ++p)
    for (int c = 0; c < channels; ++c) {
      // i indexes samples in the input's own layout; only the first `channels` of each pixel are
      // copied, so with 4 in and 3 out the alpha sample is skipped.
      const std::size_t i = p * inChannels + c;
      if (bits == 8) {
        out[p * channels + c] = pixels[i];
      } else {
        // Traced: bytes 0x81, 0x00 give v = 129, and 129 / 257 = 0.502 rounds to 1; 128 gives
        // 0.498 and rounds to 0; 65535 gives 255.
        const std::uint16_t v = static_cast<std::uint16_t>(
            pixels[2 * i] | (pixels[2 * i + 1] << 8));
        out[p * channels + c] =
            static_cast<std::uint8_t>(std::lround(v / 257.0));
      }
    }
  return out;
}

// The tiles the pyramid itself makes of those pixels.
std::map<std::string, Bytes> ReferenceTiles(const TempDir& dir,
                                            const Bytes& pixels,
                                            std::uint32_t w, std::uint32_t h,
                                            int channels,
                                            const PyramidRequest& r) {
  pyramid::DeepZoomOptions o;
  o.TileSize = r.TileSize;
  o.Overlap = r.Overlap;
  o.Encoding.Format = r.Format;
  o.Encoding.Quality = r.Quality;
  // The reference tiles get a folder of their own in the same TempDir, apart from the tiles under
  // test.
  o.TilesDir = dir.File("reference_files");
  {
    pyramid::DeepZoomTiles tiles(o);
    RowPyramid pyramid(w, h, pyramid::TilePixelFormat(channels), {&tiles});
    EXPECT_FALSE(pyramid.Start());
    // One byte per sample, since these pixels are already 8-bit: 150 pixels of 4 channels make
    // 600-byte rows.
    const std::size_t row = static_cast<std::size_t>(w) * channels;
    for (std::uint32_t y = 0; y < h; ++y)
      EXPECT_FALSE(pyramid.PushRow(pixels.data() + y * row));
    EXPECT_FALSE(pyramid.Finish());
  }
  return Tree(o.TilesDir);
}

struct Case {
  InputKind Kind;
  int Bits;
  TileFormat Format;
  int TileChannels;  // RGBA inputs keep alpha in PNG tiles only
};

// Each case pyramids a 150 x 97 input with 64-pixel tiles and overlap 2, then checks the hooks,
// the output names, the descriptor and every tile.
TEST(PyramidImage, TilesEqualTheBuilderFedTheInputPixels) {
  const Case cases[] = {
      {InputKind::Raw, 8, TileFormat::Png, 3},
      {InputKind::Raw, 16, TileFormat::Png, 3},
      {InputKind::Tif, 8, TileFormat::Png, 4},
      {InputKind::Tif, 16, TileFormat::Png, 4},
      {InputKind::Kro, 16, TileFormat::Jpeg, 3},
      {InputKind::Tif, 8, TileFormat::Jpeg, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << static_cast<int>(c.Kind) << " bits " << c.Bits
                 << " format " << static_cast<int>(c.Format));
    TempDir dir;
    const std::uint32_t w = 150, h = 97;
    const auto img = MakeInput(dir, c.Kind, w, h, c.Bits);
    // Raw inputs are made with 3 channels and the other kinds with 4; Expected8 needs this to walk
    // the source samples.
    const int inChannels = c.Kind == InputKind::Raw ? 3 : 4;
    // The final comparison holds only if these are the samples MakeInput stored in the file.
    const Bytes source = MakePixels(w, h, inChannels, c.Bits);

    TTrelvi engine;
    HookRecorder hooks(engine);
    Describe(engine, img.FileName);
    PyramidRequest r;
    r.OutDir = dir.File("out");
    fs::create_directory(r.OutDir);
    r.TileSize = 64;
    r.Overlap = 2;
    r.Format = c.Format;
    ASSERT_TRUE(PyramidImage(engine, r))
        << testing::PrintToString(hooks.Errors);
    EXPECT_FALSE(engine.Aborted);
    EXPECT_TRUE(hooks.Errors.empty());
    EXPECT_FALSE(engine.InOpen);
    // Progress counts input rows, so its maximum and its last value are both the height, 97.
    EXPECT_EQ(hooks.ProgressMax, static_cast<std::int32_t>(h));
    ASSERT_FALSE(hooks.Progress.empty());
    EXPECT_EQ(hooks.Progress.back(), static_cast<std::int32_t>(h));
    EXPECT_EQ(hooks.Statuses.front(), "Saving lines... (91)");
    ASSERT_GE(hooks.Statuses.size(), 2u);
    EXPECT_EQ(hooks.Statuses[hooks.Statuses.size() - 2], "Saving lines... (1)");
    // No viewer script was given: the pyramid is written, the page is not.
    EXPECT_EQ(hooks.Statuses.back(),
              "Viewer script not found: the pyramid was written without its "
              "page");

    const std::string ext = c.Format == TileFormat::Png ? "png" : "jpg";
    const std::string base = GetBaseName(img.FileName);
    // Exactly two entries, named from the input's base name, are left in the output folder.
    EXPECT_EQ(Names(r.OutDir),
              (std::vector<std::string>{base + ".dzi", base + "_files"}));
    // Descriptor arguments are the extension, overlap 2, tile size 64 and the full size.
    EXPECT_EQ(ReadText(dir.File("out/" + base + ".dzi")),
              pyramid::Descriptor(ext, 2, 64, w, h));
    const auto tiles = Tree(dir.File("out/" + base + "_files"));
    // Levels 0..8 (256 > 150 > 128); the top has 3 x 2 tiles.
    EXPECT_EQ(tiles.count("8/2_1." + ext), 1u);
    EXPECT_EQ(tiles.count("0/0_0." + ext), 1u);
    EXPECT_EQ(tiles.count("9/0_0." + ext), 0u);
    // Whole-tree equality checks the names and bytes of every tile at once.
    EXPECT_EQ(tiles,
              ReferenceTiles(
                  dir, Expected8(source, inChannels, c.Bits, c.TileChannels), w,
                  h, c.TileChannels, r));
  }
}

// The colour type a PNG tile says it holds (0 grey, 2 RGB, 4 grey with
// alpha, 6 RGBA), and the components of a JPEG tile's frame.
int PngColourType(const Bytes& file) {
  // Byte 25 is the IHDR colour type: 8 signature bytes, then the chunk's length, type, width and
  // height of 4 bytes each, and the bit depth at 24; a file too short gives -1.
  return file.size() > 25 ? file[25] : -1;
}
int JpegComponents(const Bytes& file) {
  // Scans from past the start marker for the first FF C0 or FF C2 frame header; its component
  // count sits 9 bytes in, after the length, precision, height and width; -1 when none is found.
  for (std::size_t i = 2; i + 9 < file.size(); ++i)
    if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2))
      return file[i + 9];
  return -1;
}

// Each case writes a 150 x 97 TIFF in 5-row strips, pyramids it with 64-pixel tiles and overlap 1,
// and checks the tiles and the top tile's declared colour layout.
TEST(PyramidImage, GreyAndFloatInputsGiveTheirOwnTiles) {
  // Grey gives grey tiles (PNG keeps its alpha, JPEG drops it); 16 bits
  // become v / 257 rounded; floats are clamped to 0..1, × 255 and rounded.
  // Every tile equals the one the builder makes of those 8-bit pixels.
  const struct {
    int Channels, Bits;
    TileFormat Format;
    int TileChannels;
  } cases[] = {
      {1, 8, TileFormat::Png, 1},  {1, 16, TileFormat::Jpeg, 1},
      {2, 8, TileFormat::Png, 2},  {2, 16, TileFormat::Png, 2},
      {2, 8, TileFormat::Jpeg, 1}, {1, 32, TileFormat::Png, 1},
      {2, 32, TileFormat::Png, 2}, {1, 32, TileFormat::Jpeg, 1},
      {3, 32, TileFormat::Png, 3}, {3, 32, TileFormat::Jpeg, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.Channels << " channels, " << c.Bits << " bits, format "
                 << static_cast<int>(c.Format));
    TempDir dir;
    const std::uint32_t w = 150, h = 97;
    TiffSpec spec;
    spec.Width = w;
    spec.Height = h;
    spec.Channels = c.Channels;
    spec.Bits = c.Bits;
    spec.RowsPerStrip = 5;
    Bytes pixels, expected;
    if (c.Bits == 32) {
      spec.SampleFormat = 3;  // IEEE floating point
      // Steps of 1/300 from -0.2 to 1.3: below black, fractions of a step
      // of 1/255, exactly 0.5, and above white.
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
          for (int ch = 0; ch < c.Channels; ++ch) {
            // k runs over 0..450 and v = (k - 60) / 300: k = 0 gives -0.2, k = 60 gives 0, k = 360
            // gives 1, k = 449 about 1.297, and k = 450 is replaced by 0.5.
            const int k = static_cast<int>((x * 7 + y * 11 + ch * 97) % 451);
            const float v =
                k == 450 ? 0.5f : static_cast<float>(k - 60) / 300.0f;
            const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
            pixels.insert(pixels.end(), b, b + 4);
            // Traced for v = 0.5: clamping leaves 0.5, times 255 is 127.5, and nearbyint in the
            // default round-to-nearest-even mode gives 128; v = -0.1 clamps to 0.
            if (ch < c.TileChannels)
              expected.push_back(static_cast<std::uint8_t>(std::nearbyint(
                  std::clamp(static_cast<double>(v), 0.0, 1.0) * 255.0)));
          }
    } else {
      pixels = MakePixels(w, h, c.Channels, c.Bits);
      expected = Expected8(pixels, c.Channels, c.Bits, c.TileChannels);
    }
    const std::string input = dir.File("grey.tif");
    WriteTiff(input, spec, pixels);

    TTrelvi engine;
    HookRecorder hooks(engine);
    Describe(engine, input);
    ASSERT_TRUE(engine.InInfo.ImageIsOk);
    PyramidRequest r;
    r.OutDir = dir.File("out");
    fs::create_directory(r.OutDir);
    r.TileSize = 64;
    r.Overlap = 1;
    r.Format = c.Format;
    ASSERT_TRUE(PyramidImage(engine, r))
        << testing::PrintToString(hooks.Errors);
    const auto tiles = Tree(dir.File("out/grey_files"));
    EXPECT_EQ(tiles, ReferenceTiles(dir, expected, w, h, c.TileChannels, r));
    // Level 8 is full size for 150 x 97; at() fails the test if its first tile is missing.
    const Bytes& top = tiles.at(
        "8/0_0." + std::string(c.Format == TileFormat::Png ? "png" : "jpg"));
    // PNG colour type by tile channels: 1 gives 0, 2 gives 4 and 3 gives 2; a JPEG tile must
    // declare TileChannels components.
    if (c.Format == TileFormat::Png)
      EXPECT_EQ(PngColourType(top), c.TileChannels == 1   ? 0
                                    : c.TileChannels == 2 ? 4
                                                          : 2);
    else
      EXPECT_EQ(JpegComponents(top), c.TileChannels);
  }
}

TEST(PyramidImage, OnePixelAndOnePixelWideImages) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {1, 1}, {1, 37}, {37, 1}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    TempDir dir;
    const auto img = MakeInput(dir, InputKind::Raw, w, h, 8);
    TTrelvi engine;
    HookRecorder hooks(engine);
    Describe(engine, img.FileName);
    PyramidRequest r;
    r.OutDir = dir.File("out");
    fs::create_directory(r.OutDir);
    r.TileSize = 64;
    r.Format = TileFormat::Png;
    ASSERT_TRUE(PyramidImage(engine, r))
        << testing::PrintToString(hooks.Errors);
    const auto tiles =
        Tree(dir.File("out/" + GetBaseName(img.FileName) + "_files"));
    // With one 64-pixel tile per level the tile count is the level count: 37 gives 7 levels, 37,
    // 19, 10, 5, 3, 2 and 1.
    EXPECT_EQ(tiles.size(),
              static_cast<std::size_t>(pyramid::LevelCount(w, h)));
    // Raw 8-bit 3-channel pixels need no conversion, so MakePixels serves directly as the
    // reference.
    EXPECT_EQ(tiles, ReferenceTiles(dir, MakePixels(w, h, 3, 8), w, h, 3, r));
  }
}

// An abort asked for from the progress hook must make PyramidImage fail, close the input and leave
// the output folder empty although tiles were already written.
TEST(PyramidImage, AbortLeavesNothingBehind) {
  TempDir dir;
  const auto img = MakeInput(dir, InputKind::Raw, 300, 200, 8);
  TTrelvi engine;
  HookRecorder hooks(engine);
  hooks.AbortAtProgress = 20;  // row 140 of 200: tiles are already written
  Describe(engine, img.FileName);
  PyramidRequest r;
  r.OutDir = dir.File("out");
  fs::create_directory(r.OutDir);
  r.TileSize = 64;
  EXPECT_FALSE(PyramidImage(engine, r));
  EXPECT_TRUE(engine.Aborted);
  EXPECT_FALSE(engine.InOpen);
  EXPECT_EQ(hooks.Hides, 1);
  EXPECT_TRUE(Names(r.OutDir).empty());
}

// Runs once refusing and once accepting the prompt, with an old descriptor and a stale tile
// already beside the input.
TEST(PyramidImage, ExistingPyramidIsReplacedOnlyWhenTheUserSaysYes) {
  for (const MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
    TempDir dir;
    const auto img = MakeInput(dir, InputKind::Raw, 40, 30, 8);
    const std::string base = GetBaseName(img.FileName);
    WriteBytes(dir.File(base + ".dzi"), Bytes{'o', 'l', 'd'});
    fs::create_directories(dir.File(base + "_files/0"));
    WriteBytes(dir.File(base + "_files/0/stale.jpg"), Bytes{1});

    ScriptedUi ui;
    ui.AnswerYesNo(answer);
    TTrelvi engine(ui);
    HookRecorder hooks(engine);
    Describe(engine, img.FileName);
    PyramidRequest r;  // into the input's folder
    EXPECT_EQ(PyramidImage(engine, r), answer == MsgResult::Yes);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text,
              "Output file exists. Do you want to overwrite it?");
    // On No the old descriptor and stale tile stay; on Yes both go, and the tile of level 6, full
    // size for 40 x 30, appears.
    const bool kept = answer == MsgResult::No;
    EXPECT_EQ(ReadText(dir.File(base + ".dzi")) == "old", kept);
    EXPECT_EQ(fs::exists(dir.File(base + "_files/0/stale.jpg")), kept);
    EXPECT_EQ(fs::exists(dir.File(base + "_files/6/0_0.jpg")), !kept);
    // Neither answer may leave a .partial name or a _files.replaced folder behind.
    for (const auto& name : Names(dir.Path()))
      EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(dir.File(base + "_files.replaced")));
  }
}

TEST(PyramidImage, WritesThePageAndTheScriptBesideIt) {
  TempDir dir;
  const auto img = MakeInput(dir, InputKind::Raw, 40, 30, 8);
  const std::string base = GetBaseName(img.FileName);
  const std::string script = dir.File("osd.js");
  WriteBytes(script, Bytes{'/', '/', 'x'});
  TTrelvi engine;
  HookRecorder hooks(engine);
  Describe(engine, img.FileName);
  PyramidRequest r;
  r.OutDir = dir.File("out");
  fs::create_directory(r.OutDir);
  r.ViewerScript = script;
  ASSERT_TRUE(PyramidImage(engine, r));
  // The page must match ViewerPage for jpg tiles, overlap 1 and tile size 254, the values the
  // request was left with.
  EXPECT_EQ(ReadText(dir.File("out/" + base + ".html")),
            pyramid::ViewerPage(base, "jpg", 1, 254, 40, 30));
  EXPECT_EQ(ReadText(dir.File("out/openseadragon.min.js")), "//x");
}

// The input's colour profile goes into every tile of every level, and a
// tile of an input without one carries none.
TEST(PyramidImage, TilesCarryTheInputsColourProfile) {
  for (const bool withProfile : {true, false})
    for (const TileFormat format : {TileFormat::Jpeg, TileFormat::Png}) {
      SCOPED_TRACE(testing::Message()
                   << withProfile << " " << pyramid::FormatExtension(format));
      TempDir dir;
      MetadataSpec spec;
      spec.Width = 150;
      spec.Height = 70;
      // Emptying the fixture's profile makes an input that carries none.
      if (!withProfile) spec.Icc.clear();
      const std::string input = dir.File("photo.tif");
      WriteMetadataTiff(input, spec);
      TTrelvi engine;
      HookRecorder hooks(engine);
      Describe(engine, input);
      PyramidRequest r;
      r.OutDir = dir.File("out");
      fs::create_directory(r.OutDir);
      r.TileSize = 64;
      r.Format = format;
      ASSERT_TRUE(PyramidImage(engine, r))
          << testing::PrintToString(hooks.Errors);
      // PNG's iCCP chunk; JPEG's APP2 segments.
      const std::string marker =
          format == TileFormat::Png ? "iCCP" : "ICC_PROFILE";
      const auto tiles = Tree(dir.File("out/photo_files"));
      // More than 8 tiles means tiles of several levels are searched.
      ASSERT_GT(tiles.size(), 8u);
      for (const auto& [name, bytes] : tiles) {
        // A plain byte search anywhere in the tile tells whether the marker is present.
        const bool found =
            std::search(bytes.begin(), bytes.end(), marker.begin(),
                        marker.end()) != bytes.end();
        EXPECT_EQ(found, withProfile) << name;
      }
    }
}

}  // namespace
}  // namespace trelvi::test
