#include "resize/resize_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "engine/partial_output.h"
#include "engine/sample_convert.h"
#include "support/fixtures.h"
#include "support/hook_recorder.h"
#include "support/scripted_ui.h"
#include "ui/window_rules.h"

namespace trelvi {
namespace {

namespace fs = std::filesystem;
using test::MakePixels;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// ---------------------------------------------------------------------------
// Decisions

TEST(ResizeDecisions, TileSidesSpreadAThinRemainder) {
  const struct {
    std::uint32_t side, tile, count;
  } cases[] = {{25000, 10000, 3},   {20500, 10251, 2}, {10500, 10500, 1},
               {8000, 8000, 1},     {10999, 10999, 1}, {30999, 10334, 3},
               {100000, 10000, 10}, {10000, 10000, 1}, {11000, 10000, 2}};
  for (const auto& c : cases) {
    const TTileGrid g = PassTileGrid(c.side, c.side);
    EXPECT_EQ(g.TileW, c.tile) << c.side;
    EXPECT_EQ(g.Cols, c.count) << c.side;
    EXPECT_EQ(g.Rows, c.count) << c.side;
  }
}

TEST(ResizeDecisions, NearTargetWithinTwoPercentOrBelow) {
  EXPECT_TRUE(NearTarget(12000, 6000, 11900, 0));
  EXPECT_TRUE(NearTarget(12000, 6000, 11760, 0));
  EXPECT_FALSE(NearTarget(12000, 6000, 11759, 0));
  EXPECT_FALSE(NearTarget(12500, 6250, 12000, 6000));
  EXPECT_TRUE(NearTarget(12500, 6250, 1000, 6200));  // the height decides
  EXPECT_TRUE(NearTarget(20000, 10000, 30000, 0));   // never enlarged
}

TEST(ResizeDecisions, DividerLadderAgainstTheTarget) {
  const struct {
    std::uint32_t w;
    std::int32_t newW;
    std::int64_t target;
    long double divider;
  } cases[] = {
      {100000, 12000, 12000, 8},  // fast: 12500 >= 12000
      {100000, 12000, 24000, 4},  // slow: 25000 >= 24000
      {30000, 3000, 3000, 10},
      {30000, 3000, 6000, 4},
      {12500, 12000, 12000, 12500.0L / 12000.0L},  // not even by 2
      {25000, 12000, 24000, 25000.0L / 12000.0L},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PassDivider(c.w, c.newW, c.target), c.divider) << c.w;
}

TEST(ResizeDecisions, LastPassNeedsMoreThan100PixelsOnBothAxes) {
  long double d = 0;
  EXPECT_TRUE(LastPassResizes(10500, 10500, 8000, 5000, d));
  EXPECT_EQ(d, 10500.0L / 5000.0L);
  EXPECT_FALSE(LastPassResizes(10000, 10000, 5000, 9900, d));   // 100 only
  EXPECT_FALSE(LastPassResizes(10000, 12000, 6000, 11900, d));  // tile < W'
  EXPECT_FALSE(LastPassResizes(8000, 8000, 6000, 9000, d));     // enlarging
  EXPECT_FALSE(LastPassResizes(10500, 10500, 150, 5000, d));    // thin
}

struct PlanCase {
  const char* name;
  std::uint32_t w, h;
  std::int32_t newW, newH;
  bool fast;
  std::vector<std::array<std::uint32_t, 2>> passes;  // merged size per pass
  std::vector<long double> dividers;
  bool lastResize;
  std::uint32_t outW, outH;
};

TEST(ResizeDecisions, WorkedExamples) {
  const PlanCase cases[] = {
      {"fast 100000",
       100000,
       50000,
       12000,
       6000,
       true,
       {{12500, 6250}, {12000, 6000}},
       {8, 12500.0L / 12000.0L},
       false,
       12000,
       6000},
      {"slow 100000",
       100000,
       50000,
       12000,
       6000,
       false,
       {{25000, 12500}, {12000, 6000}},
       {4, 25000.0L / 12000.0L},
       false,
       12000,
       6000},
      {"within 2 %",
       12000,
       6000,
       11900,
       5950,
       false,
       {},
       {},
       false,
       12000,
       6000},
      {"one tile", 10500, 8000, 5000, 3810, false, {}, {}, true, 5000, 3810},
      {"100 pixels", 10000, 5000, 9900, 4950, true, {}, {}, false, 10000, 5000},
      {"larger",
       20000,
       10000,
       30000,
       15000,
       false,
       {},
       {},
       false,
       20000,
       10000},
      {"bench",
       30000,
       20000,
       3000,
       2000,
       false,
       {{7500, 5000}},
       {4},
       true,
       3000,
       2000},
      {"bench fast",
       30000,
       20000,
       3000,
       2000,
       true,
       {{3000, 2000}},
       {10},
       false,
       3000,
       2000},
  };
  for (const PlanCase& c : cases) {
    const TResizePlan plan = PlanResize(c.w, c.h, c.newW, c.newH, c.fast);
    EXPECT_TRUE(plan.Valid) << c.name;
    ASSERT_EQ(plan.Passes.size(), c.passes.size()) << c.name;
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
      EXPECT_EQ(plan.Passes[i].OutW, c.passes[i][0]) << c.name << i;
      EXPECT_EQ(plan.Passes[i].OutH, c.passes[i][1]) << c.name << i;
      EXPECT_EQ(plan.Passes[i].Divider, c.dividers[i]) << c.name << i;
    }
    EXPECT_EQ(plan.LastResize, c.lastResize) << c.name;
    EXPECT_EQ(plan.OutW, c.outW) << c.name;
    EXPECT_EQ(plan.OutH, c.outH) << c.name;
  }
  // The first pass of the fast example: 10 × 5 tiles of 10000 × 10000.
  const TResizePlan fast = PlanResize(100000, 50000, 12000, 6000, true);
  EXPECT_EQ(fast.Passes[0].Grid.Cols, 10u);
  EXPECT_EQ(fast.Passes[0].Grid.Rows, 5u);
  EXPECT_EQ(fast.Passes[1].Grid.TileW, 10000u);
  EXPECT_EQ(fast.Passes[1].Grid.TileH, 6250u);
}

// ---------------------------------------------------------------------------
// Runs on small images (one side of 10000 or more is the rule)

class ResizeRun : public ::testing::Test {
 protected:
  TempDir in, out;
  test::ScriptedUi ui;
  TTrelvi engine{ui};
  test::HookRecorder hooks{engine};
  TResizePipeline pipeline{engine};
  int enabled = 0, disabled = 0;

  void SetUp() override {
    engine.InitEngine();
    pipeline.OnDisableButtons = [this] { ++disabled; };
    pipeline.OnEnableButtons = [this] { ++enabled; };
    pipeline.PollInterval = std::chrono::milliseconds(1);
  }

  bool Load(const std::string& file) {
    engine.InInfo = TFileInfo{};
    engine.InInfo.FileName = file;
    engine.ReadInputInfo(false);
    return engine.InInfo.ImageIsOk;
  }

  TResizeParams Params(std::int32_t newW, bool fast,
                       OutputChoice output = OutputChoice::Raw) {
    TResizeParams p;
    p.NewW = newW;
    if (engine.InInfo.Width > 0)
      p.NewH = static_cast<std::int32_t>(
          rules::ResizedHeight(engine.InInfo.Width, engine.InInfo.Height,
                               static_cast<std::uint32_t>(newW)));
    p.FastMethod = fast;
    p.OutputFolder = out.Dir();
    p.Output = output;
    return p;
  }

  std::vector<std::string> Files(const TempDir& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // What a finished run leaves: the engine on the input again, the buttons
  // back, no temporary folder, the input folder as it was.
  void ExpectCleanEnd(const std::string& input,
                      const std::vector<std::string>& inputFolder) {
    EXPECT_EQ(engine.InInfo.FileName, input);
    EXPECT_TRUE(engine.InInfo.ImageIsOk);
    EXPECT_EQ(disabled, 1);
    EXPECT_EQ(enabled, 1);
    EXPECT_FALSE(fs::exists(out.File(TResizePipeline::kTempDirName)));
    EXPECT_EQ(Files(in), inputFolder);
  }
};

TEST_F(ResizeRun, FastTiledPassSubsamplesTheWholeImage) {
  // 3 tiles across (10000, 10000, 5000), divider 10, then within 100 pixels
  // of the target: the merged image is the output. The tiled steps and the
  // single pick that stands for them give the same pixels.
  const std::string input = in.File("pano.tif");
  test::TiffSpec spec;
  spec.Width = 25000;
  spec.Height = 40;
  test::WriteTiff(input, spec);
  const auto source = MakePixels(25000, 40, 3, 8);
  const auto before = ReadBytes(input);
  for (bool tiled : {true, false}) {
    SCOPED_TRACE(tiled ? "tiled" : "picked");
    fs::remove_all(out.Path() / "pano.tif");
    hooks.Descriptions.clear();
    enabled = disabled = 0;
    ASSERT_TRUE(Load(input));
    auto params = Params(2400, true, OutputChoice::Tif);
    params.TileFiles = tiled;
    pipeline.DoResize(params);
    EXPECT_FALSE(engine.Aborted) << ui.LastText();
    EXPECT_TRUE(hooks.Errors.empty());
    ExpectCleanEnd(input, {"pano.tif"});
    EXPECT_EQ(ReadBytes(input), before);
    EXPECT_EQ(Files(out), std::vector<std::string>{"pano.tif"});
    EXPECT_EQ(hooks.Descriptions,
              tiled ? (std::vector<std::string>{"Step 1/4", "Step 2/4",
                                                "Step 3/4", "Step 4/4"})
                    : std::vector<std::string>{"Step 4/4"});

    const TResizePlan plan = PlanResize(25000, 40, 2400, 4, true);
    const test::TiffImage result = test::ReadTiff(out.File("pano.tif"));
    ASSERT_EQ(result.Width, plan.OutW);
    ASSERT_EQ(result.Height, plan.OutH);
    ASSERT_EQ(result.Width, 2500u);
    for (std::uint32_t y = 0; y < 4; ++y)
      for (std::uint32_t x = 0; x < 2500; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(result.Pixels[(y * 2500 + x) * 3 + c],
                    source[((10 * y) * 25000 + 10 * x) * 3 + c])
              << x << "," << y;
  }
}

TEST(ResizeDecisions, NearestPicksComposeThePassesTileByTile) {
  // The worked example: 10 × 5 tiles by 8, then two tiles of 10000 and
  // 2500 resized by 12500 / 12000 each on its own.
  const TResizePlan plan = PlanResize(100000, 50000, 12000, 6000, true);
  const TNearestPicks p = NearestPicks(plan, 100000, 50000);
  ASSERT_EQ(p.Cols.size(), 12000u);
  ASSERT_EQ(p.Rows.size(), 6000u);
  EXPECT_EQ(p.Cols[0], 0u);
  EXPECT_EQ(p.Cols[1], 8u);
  // The second tile of pass 2 starts at pass 1's column 10000, which is
  // the input's 80000: it picks its own first pixel, not its left
  // neighbour's.
  EXPECT_EQ(p.Cols[9600], 80000u);
  EXPECT_TRUE(std::is_sorted(p.Rows.begin(), p.Rows.end()));
  EXPECT_LT(p.Cols.back(), 100000u);
  // Nothing to pick: the image stays as it is, or a tile would vanish.
  EXPECT_TRUE(
      NearestPicks(PlanResize(20000, 10000, 30000, 0, true), 20000, 10000)
          .Cols.empty());
  EXPECT_TRUE(
      NearestPicks(PlanResize(25000, 5, 2400, 0, true), 25000, 5).Cols.empty());
}

// A picture of up to five sample planes, written as a TIFF of any pixel
// type: plane p of pixel (x, y) is SampleAt(x, y, p) at 8 or 16 bits, or
// the 8-bit value as the row converter makes it a float (v / 255).
struct Planes {
  std::uint32_t W = 0, H = 0;
  std::vector<int> Take;  // the planes the file's channels hold, in order
  SampleType Sample = SampleType::U8;
  int Photometric = -1;  // -1: grey or RGB by the channel count

  std::vector<std::uint8_t> Pixels() const {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x)
        for (int p : Take) {
          if (Sample == SampleType::U16) {
            const std::uint16_t v = test::SampleAt(x, y, p, 16);
            out.push_back(static_cast<std::uint8_t>(v & 0xFF));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
          } else if (Sample == SampleType::U8) {
            out.push_back(
                static_cast<std::uint8_t>(test::SampleAt(x, y, p, 8)));
          } else {
            const float v = ByteToFloat(
                static_cast<std::uint8_t>(test::SampleAt(x, y, p, 8)));
            const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
            out.insert(out.end(), b, b + 4);
          }
        }
    return out;
  }

  void Write(const std::string& file) const {
    test::TiffSpec spec;
    spec.Width = W;
    spec.Height = H;
    spec.Channels = static_cast<int>(Take.size());
    spec.Bits = Sample == SampleType::U8    ? 8
                : Sample == SampleType::U16 ? 16
                                            : 32;
    if (Sample == SampleType::F32) spec.SampleFormat = 3;  // IEEE float
    spec.Photometric = Photometric;
    spec.RowsPerStrip = 2;
    test::WriteTiff(file, spec, Pixels());
  }
};

// Sample i of channel c of an interleaved image of `channels` samples of
// `bytes` bytes each.
std::vector<std::uint8_t> ChannelOf(const std::vector<std::uint8_t>& pixels,
                                    int channels, int c, int bytes) {
  std::vector<std::uint8_t> out;
  const std::size_t pixel = static_cast<std::size_t>(channels) * bytes;
  for (std::size_t i = static_cast<std::size_t>(c) * bytes; i < pixels.size();
       i += pixel)
    out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i),
               pixels.begin() + static_cast<std::ptrdiff_t>(i) + bytes);
  return out;
}

class ResizeTypes : public ResizeRun {
 protected:
  // Resizes the picture to newW by the slow method into a TIFF and returns
  // it; the extensions of the temporary files seen meanwhile go to tiles.
  test::TiffImage Run(const Planes& planes, std::int32_t newW,
                      std::set<std::string>* tiles = nullptr) {
    TempDir src, dst;
    const std::string input = src.File("pic.tif");
    planes.Write(input);
    if (!Load(input)) {
      ADD_FAILURE() << "not read: " << ui.LastText();
      return {};
    }
    auto params = Params(newW, false, OutputChoice::Tif);
    params.OutputFolder = dst.Dir();
    const fs::path temp = dst.Path() / TResizePipeline::kTempDirName;
    hooks.OnProgress = [&](std::int32_t) {
      std::error_code ec;
      if (tiles && fs::is_directory(temp, ec))
        for (const auto& e : fs::directory_iterator(temp, ec)) {
          fs::path name = e.path().filename();
          if (name.extension() == kPartialSuffix) name.replace_extension();
          tiles->insert(name.extension().string());
        }
    };
    pipeline.DoResize(params);
    hooks.OnProgress = nullptr;
    EXPECT_FALSE(engine.Aborted) << ui.LastText();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(Files(dst), std::vector<std::string>{"pic.tif"});
    return test::ReadTiff(dst.File("pic.tif"));
  }
};

TEST_F(ResizeTypes, EveryChannelResizesAsTheSameChannelOfAnRgbRun) {
  // 20001 × 3 passes through two tiles (10001 + 10000) halved and merged;
  // 10500 × 300 through a copy into the temporary folder resized whole.
  // Grey is the R channel of the RGB run of the same planes, 16-bit grey
  // that of the 16-bit run, and each of CMYK's channels a channel of one of
  // two RGB runs.
  const struct {
    std::uint32_t w, h;
    std::int32_t newW;
    std::uint32_t outW, outH;
  } sizes[] = {{20001, 3, 5000, 10000, 2}, {10500, 300, 5000, 5000, 143}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.w);
    auto run = [&](std::vector<int> take, SampleType sample,
                   int photometric = -1,
                   std::set<std::string>* tiles = nullptr) {
      Planes planes{size.w, size.h, std::move(take), sample, photometric};
      test::TiffImage out = Run(planes, size.newW, tiles);
      EXPECT_EQ(out.Width, size.outW);
      EXPECT_EQ(out.Height, size.outH);
      return out;
    };
    std::set<std::string> rgbTiles, greyTiles, grey16Tiles, cmykTiles;
    const auto rgb = run({0, 1, 2}, SampleType::U8, -1, &rgbTiles);
    const auto rgb2 = run({3, 0, 1}, SampleType::U8);
    const auto rgb16 = run({0, 1, 2}, SampleType::U16);
    const auto grey = run({0}, SampleType::U8, -1, &greyTiles);
    const auto grey16 = run({0}, SampleType::U16, -1, &grey16Tiles);
    const auto cmyk = run({0, 1, 2, 3}, SampleType::U8, 5, &cmykTiles);
    ASSERT_EQ(grey.Channels, 1);
    ASSERT_EQ(grey16.Bits, 16);
    ASSERT_EQ(cmyk.Channels, 4);
    EXPECT_EQ(grey.Pixels, ChannelOf(rgb.Pixels, 3, 0, 1));
    EXPECT_EQ(grey16.Pixels, ChannelOf(rgb16.Pixels, 3, 0, 2));
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(ChannelOf(cmyk.Pixels, 4, c, 1), ChannelOf(rgb.Pixels, 3, c, 1))
          << c;
    EXPECT_EQ(ChannelOf(cmyk.Pixels, 4, 3, 1), ChannelOf(rgb2.Pixels, 3, 0, 1));
    // The tiles keep the input's pixel type; RGB keeps to RAW.
    EXPECT_EQ(rgbTiles, std::set<std::string>{".raw"});
    EXPECT_EQ(greyTiles, std::set<std::string>{".grey8"});
    EXPECT_EQ(grey16Tiles, std::set<std::string>{".grey16"});
    EXPECT_EQ(cmykTiles, std::set<std::string>{".cmyk8"});
  }
}

TEST_F(ResizeTypes, EightBitsAreTheFloatRunTimes255Rounded) {
  // The same picture as 8-bit grey and as floats (v / 255): the float
  // result, kept in float tiles, is unrounded and unclamped, and the 8-bit
  // result is it × 255 rounded, clamped where that leaves 0..255.
  const struct { std::uint32_t w, h; } sizes[] = {{20001, 3}, {10500, 300}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.w);
    std::set<std::string> floatTiles;
    const auto f32 =
        Run(Planes{size.w, size.h, {0}, SampleType::F32}, 5000, &floatTiles);
    const auto u8 = Run(Planes{size.w, size.h, {0}, SampleType::U8}, 5000);
    ASSERT_EQ(f32.Bits, 32);
    ASSERT_EQ(f32.Pixels.size(), 4 * u8.Pixels.size());
    EXPECT_EQ(floatTiles, std::set<std::string>{".grey32f"});
    bool below = false, above = false, fraction = false;
    for (std::size_t i = 0; i < u8.Pixels.size(); ++i) {
      float v = 0;
      std::memcpy(&v, f32.Pixels.data() + 4 * i, 4);
      const double scaled = static_cast<double>(v) * 255.0;
      below |= v < 0.0f;
      above |= v > 1.0f;
      fraction |= scaled != std::nearbyint(scaled);
      ASSERT_EQ(u8.Pixels[i], std::clamp(std::nearbyint(scaled), 0.0, 255.0))
          << i << " float " << v;
    }
    EXPECT_TRUE(below);
    EXPECT_TRUE(above);
    EXPECT_TRUE(fraction);
  }
}

TEST_F(ResizeTypes, ShortcutsWriteTheBytesOfTheTileFiles) {
  // The fast method's single pick, and the slow method's tiles read in
  // place, against every step through tile files, byte for byte: one
  // pass, three passes, a last resize of the whole image; RGB (whose
  // temporary tiles drop alpha), grey, CMYK (made RGB for RAW), floats;
  // every kind of output.
  const struct {
    const char* name;
    Planes planes;
    std::int32_t newW;
    OutputChoice output;
  } cases[] = {
      {"rgb8 kro", {25000, 30, {0, 1, 2}}, 2400, OutputChoice::Kro},
      {"rgba8 kro", {10500, 300, {0, 1, 2, 3}}, 5000, OutputChoice::Kro},
      {"rgb8 jpeg", {10500, 300, {0, 1, 2}}, 5000, OutputChoice::Jpeg},
      {"grey16 tif",
       {100000, 30, {0}, SampleType::U16},
       12000,
       OutputChoice::TifDeflate},
      {"grey8 png", {20001, 3, {0}}, 5000, OutputChoice::Png},
      {"float tif",
       {25000, 30, {0, 1, 2}, SampleType::F32},
       2400,
       OutputChoice::Tif},
      {"cmyk8 raw",
       {25000, 30, {0, 1, 2, 3}, SampleType::U8, 5},
       2400,
       OutputChoice::Raw},
      {"cmyk16 psd",
       {10500, 300, {0, 1, 2, 3}, SampleType::U16, 5},
       5000,
       OutputChoice::Psd},
      {"rgb8 ptif", {25000, 30, {0, 1, 2}}, 2400, OutputChoice::Ptif},
  };
  for (const auto& c : cases)
    for (bool fast : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fast ? " fast" : " slow"));
      TempDir src;
      const std::string input = src.File("pic.tif");
      c.planes.Write(input);
      std::vector<std::uint8_t> outputs[2];
      for (bool tileFiles : {true, false}) {
        TempDir dst;
        ASSERT_TRUE(Load(input)) << ui.LastText();
        hooks.Descriptions.clear();
        auto params = Params(c.newW, fast, c.output);
        params.OutputFolder = dst.Dir();
        params.TileFiles = tileFiles;
        pipeline.DoResize(params);
        ASSERT_FALSE(engine.Aborted) << ui.LastText();
        const std::vector<std::string> files = Files(dst);
        ASSERT_EQ(files.size(), 1u);
        outputs[tileFiles] = ReadBytes(dst.File(files.front()));
        // The pick is one step; tiles read in place leave out every
        // split and copy of an image (the inputs are plain TIFFs).
        if (!tileFiles && fast) {
          EXPECT_EQ(hooks.Descriptions, std::vector<std::string>{"Step 4/4"});
        } else if (!tileFiles) {
          EXPECT_EQ(std::count(hooks.Descriptions.begin(),
                               hooks.Descriptions.end(), "Step 1/4"),
                    0);
        }
      }
      EXPECT_FALSE(outputs[0].empty());
      EXPECT_TRUE(outputs[0] == outputs[1]) << "the outputs differ";
    }
}

TEST_F(ResizeRun, FloatsIntoAnOutputOfIntegersAreRefusedBeforeAnyPass) {
  test::TiffSpec spec;
  spec.Width = 10500;
  spec.Height = 2;
  spec.Bits = 32;
  spec.SampleFormat = 3;  // IEEE floating point
  const std::string input = in.File("hdr.tif");
  test::WriteTiff(input, spec);
  for (OutputChoice choice :
       {OutputChoice::Raw, OutputChoice::Kro, OutputChoice::Psd}) {
    SCOPED_TRACE(OutputChoiceOf(choice).CliName);
    ASSERT_TRUE(Load(input));
    hooks.Descriptions.clear();
    pipeline.DoResize(Params(5000, false, choice));
    EXPECT_TRUE(engine.Aborted);
    EXPECT_EQ(ui.LastText(),
              "Floating-point images can only be written as TIFF");
    EXPECT_TRUE(hooks.Descriptions.empty());
    EXPECT_TRUE(Files(out).empty());
    EXPECT_EQ(Files(in), std::vector<std::string>{"hdr.tif"});
  }
}

TEST_F(ResizeRun, OneTileIsResizedOnceAndTheInputStays) {
  // pano_10500X300.raw: one tile; divider 2.1 → 5000 × 143.
  const std::string input = in.File("pano_10500X300.raw");
  WriteBytes(input, MakePixels(10500, 300, 3, 8));
  ASSERT_TRUE(Load(input));
  const auto params = Params(5000, false);
  pipeline.DoResize(params);
  EXPECT_FALSE(engine.Aborted) << ui.LastText();
  ExpectCleanEnd(input, {"pano_10500X300.raw"});
  EXPECT_EQ(Files(out), std::vector<std::string>{"pano_5000X143.raw"});
  EXPECT_EQ(ReadBytes(out.File("pano_5000X143.raw")).size(), 5000u * 143u * 3u);
  EXPECT_EQ(hooks.Descriptions, std::vector<std::string>{"Step 4/4"});
}

TEST_F(ResizeRun, InputsAWorkerCannotReadAreReadInPlaceOrWrittenAsRawFirst) {
  // The same picture as a size-named RAW, a plain TIFF and an LZW TIFF:
  // all give the same pixels. The plain TIFF's rows are read in place; the
  // compressed one goes through a RAW copy in the temporary folder.
  const auto pixels = MakePixels(10500, 300, 3, 8);
  const std::string raw = in.File("pano_10500X300.raw");
  WriteBytes(raw, pixels);
  ASSERT_TRUE(Load(raw));
  TempDir rawOut;
  auto params = Params(5000, false, OutputChoice::Tif);
  params.OutputFolder = rawOut.Dir();
  pipeline.DoResize(params);
  ASSERT_FALSE(engine.Aborted) << ui.LastText();
  const test::TiffImage fromRaw = test::ReadTiff(rawOut.File("pano.tif"));

  const struct {
    int compression;
    std::vector<std::string> steps;
  } cases[] = {{1, {"Step 4/4"}}, {5, {"Step 1/4", "Step 4/4"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compression);
    fs::remove_all(out.Path() / "pano.tif");
    const std::string tif = in.File("pano.tif");
    test::TiffSpec spec;
    spec.Width = 10500;
    spec.Height = 300;
    spec.Compression = c.compression;
    test::WriteTiff(tif, spec, pixels);
    ASSERT_TRUE(Load(tif));
    hooks.Descriptions.clear();
    pipeline.DoResize(Params(5000, false, OutputChoice::Tif));
    ASSERT_FALSE(engine.Aborted) << ui.LastText();
    EXPECT_EQ(hooks.Descriptions, c.steps);
    EXPECT_EQ(Files(out), std::vector<std::string>{"pano.tif"});
    const test::TiffImage fromTif = test::ReadTiff(out.File("pano.tif"));
    EXPECT_EQ(fromTif.Width, 5000u);
    EXPECT_EQ(fromTif.Height, 143u);
    EXPECT_EQ(fromTif.Pixels, fromRaw.Pixels);
    EXPECT_FALSE(fs::exists(out.File(TResizePipeline::kTempDirName)));
    EXPECT_EQ(engine.InInfo.FileName, tif);
  }
}

TEST_F(ResizeRun, SixteenBitImagesResizeAtSixteenBits) {
  // The same picture at 8 bits and at 16 (v × 257), through a tiled pass
  // and through a single worker.
  const struct {
    std::uint32_t w, h;
    std::int32_t newW;
  } cases[] = {{25000, 40, 1200}, {10500, 300, 5000}};
  for (const auto& c : cases) {
    const auto px8 = MakePixels(c.w, c.h, 3, 8);
    std::vector<std::uint8_t> px16(px8.size() * 2);
    for (std::size_t i = 0; i < px8.size(); ++i) {
      const unsigned v = px8[i] * 257u;
      px16[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
      px16[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    std::vector<std::uint8_t> results[2];
    for (int bits : {8, 16}) {
      TempDir src, dst;
      const std::string name =
          "p_" + std::to_string(c.w) + "X" + std::to_string(c.h) + ".raw";
      WriteBytes(src.File(name), bits == 8 ? px8 : px16);
      ASSERT_TRUE(Load(src.File(name)));
      ASSERT_EQ(engine.InInfo.Bits, bits);
      auto params = Params(c.newW, false);
      params.OutputFolder = dst.Dir();
      pipeline.DoResize(params);
      ASSERT_FALSE(engine.Aborted) << ui.LastText();
      const auto files = Files(dst);
      ASSERT_EQ(files.size(), 1u);
      results[bits == 16] = ReadBytes(dst.File(files[0]));
    }
    ASSERT_EQ(results[1].size(), results[0].size() * 2);
    int worst = 0;
    for (std::size_t i = 0; i < results[0].size(); ++i) {
      const int v16 = results[1][2 * i] | (results[1][2 * i + 1] << 8);
      const int diff =
          static_cast<int>(std::lround(v16 / 257.0)) - results[0][i];
      worst = std::max(worst, std::abs(diff));
    }
    EXPECT_LE(worst, 1) << c.w;
  }
}

TEST_F(ResizeRun, ThreePassesWhoseTileNamesRecur) {
  // Pass 1 halves three tiles to 5000 x 10; pass 2 cuts the merged 15000 x 10
  // into 10000 + 5000, so its tile (2, 1) has the name of a resized tile of
  // pass 1, which is deleted in between.
  const std::string input = in.File("p_30000X20.raw");
  WriteBytes(input, MakePixels(30000, 20, 3, 8));
  ASSERT_TRUE(Load(input));
  const TResizeParams params = Params(7000, false);
  const TResizePlan plan =
      PlanResize(30000, 20, params.NewW, params.NewH, false);
  ASSERT_EQ(plan.Passes.size(), 2u);
  EXPECT_EQ(plan.Passes[0].Divider, 2.0L);
  EXPECT_EQ(plan.Passes[1].Grid.Cols, 2u);
  pipeline.DoResize(params);
  ASSERT_FALSE(engine.Aborted)
      << (hooks.Errors.empty() ? ui.LastText() : hooks.Errors[0]);
  ExpectCleanEnd(input, {"p_30000X20.raw"});
  const std::string name = "p_" + std::to_string(plan.OutW) + "X" +
                           std::to_string(plan.OutH) + ".raw";
  EXPECT_EQ(Files(out), std::vector<std::string>{name});
  EXPECT_EQ(ReadBytes(out.File(name)).size(),
            std::size_t{plan.OutW} * plan.OutH * 3);
}

TEST_F(ResizeRun, SeveralWorkersAtOnceGiveTheSameResultAndStopTogether) {
  // Two passes of three and two tiles, on one to five workers at a time:
  // the same file, and each tile of a pass counted once when it starts and
  // once when it is collected.
  const std::string input = in.File("p_30000X20.raw");
  WriteBytes(input, MakePixels(30000, 20, 3, 8));
  std::vector<std::uint8_t> first;
  for (int cores : {1, 2, 3, 5}) {
    SCOPED_TRACE(cores);
    ASSERT_TRUE(Load(input));
    TempDir dst;
    auto params = Params(7000, false);
    params.OutputFolder = dst.Dir();
    params.NumOfCores = cores;
    std::vector<std::vector<std::int32_t>> steps;
    hooks.OnProgress = [&](std::int32_t current) {
      if (hooks.Descriptions.back() != "Step 2/4") return;
      if (current == 1) steps.emplace_back();
      steps.back().push_back(current);
    };
    pipeline.DoResize(params);
    ASSERT_FALSE(engine.Aborted) << ui.LastText();
    const auto files = Files(dst);
    ASSERT_EQ(files.size(), 1u);
    const auto bytes = ReadBytes(dst.File(files[0]));
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
    const std::vector<std::vector<std::int32_t>> expected = {{1, 2, 3, 4, 5, 6},
                                                             {1, 2, 3, 4}};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(Files(in), std::vector<std::string>{"p_30000X20.raw"});
    EXPECT_FALSE(fs::exists(dst.File(TResizePipeline::kTempDirName)));
  }

  // An abort once all three tiles of the first pass have started waits for
  // the three workers and leaves nothing behind.
  ASSERT_TRUE(Load(input));
  TempDir dst;
  auto params = Params(7000, false);
  params.OutputFolder = dst.Dir();
  params.NumOfCores = 3;
  hooks.OnProgress = [this](std::int32_t current) {
    if (hooks.Descriptions.back() == "Step 2/4" && current == 3)
      engine.Aborted = true;
  };
  hooks.Statuses.clear();
  pipeline.DoResize(params);
  EXPECT_TRUE(engine.Aborted);
  EXPECT_EQ(hooks.Statuses.back(), "Killing processes...");
  EXPECT_TRUE(Files(dst).empty());
  EXPECT_EQ(Files(in), std::vector<std::string>{"p_30000X20.raw"});
  EXPECT_EQ(engine.InInfo.FileName, input);
}

TEST_F(ResizeRun, AWiderTargetGivesACopyAtTheInputSize) {
  const std::string input = in.File("wide_12000X30.raw");
  const auto pixels = MakePixels(12000, 30, 3, 8);
  WriteBytes(input, pixels);
  ASSERT_TRUE(Load(input));
  pipeline.DoResize(Params(20000, false));
  EXPECT_FALSE(engine.Aborted);
  EXPECT_EQ(ReadBytes(out.File("wide_12000X30.raw")), pixels);
  ExpectCleanEnd(input, {"wide_12000X30.raw"});
}

TEST_F(ResizeRun, RefusalsChangeNothing) {
  WriteBytes(in.File("small_9999X20.raw"), MakePixels(9999, 20, 3, 8));
  WriteBytes(in.File("ok_10000X2.raw"), MakePixels(10000, 2, 3, 8));
  // A file where the temporary folder should go.
  TempDir blocked;
  WriteBytes(blocked.File(TResizePipeline::kTempDirName), {1});
  fs::create_directory(in.Path() / "sub");

  struct Case {
    const char* name;
    std::string file;
    bool validInput;
    std::string folder;
    OutputChoice output;
    std::string message;
    bool dialog;
  } cases[] = {
      {"missing", in.File("gone_20000X2.raw"), false, out.Dir(),
       OutputChoice::Raw, "File not found or bad file!", false},
      {"same folder and type", in.File("ok_10000X2.raw"), true, "",
       OutputChoice::Raw, "Cannot overwrite input file", true},
      {"same folder spelled otherwise", in.File("ok_10000X2.raw"), true,
       in.Dir() + "sub/../", OutputChoice::Raw, "Cannot overwrite input file",
       true},
      {"too small", in.File("small_9999X20.raw"), true, out.Dir(),
       OutputChoice::Tif, "Width and height of the input file must be > 10000",
       true},
      {"no temp folder", in.File("ok_10000X2.raw"), true, blocked.Dir(),
       OutputChoice::Tif,
       "Cannot create the temporary directory " + blocked.Dir() +
           TResizePipeline::kTempDirName + "/",
       true},
  };
  for (const Case& c : cases) {
    engine.Aborted = false;
    ui.Messages.clear();
    hooks.Errors.clear();
    engine.InInfo = TFileInfo{};
    engine.InInfo.FileName = c.file;
    if (c.validInput) {
      ASSERT_TRUE(Load(c.file)) << c.name;
    }
    const TFileInfo before = engine.InInfo;
    auto params = Params(5000, false, c.output);
    params.OutputFolder = c.folder;
    pipeline.DoResize(params);
    EXPECT_TRUE(engine.Aborted) << c.name;
    if (c.dialog) {
      ASSERT_EQ(ui.Messages.size(), 1u) << c.name;
      EXPECT_EQ(ui.Messages[0].Text, c.message);
      EXPECT_TRUE(ui.Messages[0].IsDialog);
      EXPECT_EQ(ui.Messages[0].Icon, MsgIcon::Error);
    } else {
      EXPECT_EQ(hooks.Errors, std::vector<std::string>{c.message}) << c.name;
    }
    EXPECT_EQ(engine.InInfo.FileName, before.FileName);
    EXPECT_EQ(disabled, 0) << c.name;
    EXPECT_FALSE(fs::exists(out.File(TResizePipeline::kTempDirName)));
    EXPECT_FALSE(fs::exists(in.File(TResizePipeline::kTempDirName)));
  }
  EXPECT_TRUE(Files(out).empty());
  // 10000 on one side is enough.
  engine.Aborted = false;
  ASSERT_TRUE(Load(in.File("ok_10000X2.raw")));
  pipeline.DoResize(Params(5000, true, OutputChoice::Tif));
  EXPECT_FALSE(engine.Aborted);
}

TEST_F(ResizeRun, AbortWhileResizingCleansUpEverything) {
  const std::string input = in.File("pano_25000X40.raw");
  const auto pixels = MakePixels(25000, 40, 3, 8);
  WriteBytes(input, pixels);
  ASSERT_TRUE(Load(input));
  // Abort right after the second worker has started: it is still running
  // and is waited for.
  hooks.OnProgress = [this](std::int32_t current) {
    if (hooks.Descriptions.back() == "Step 2/4" && current == 3)
      engine.Aborted = true;
  };
  auto params = Params(2400, true);
  params.TileFiles = true;
  pipeline.DoResize(params);
  EXPECT_TRUE(engine.Aborted);
  EXPECT_NE(std::find(hooks.Statuses.begin(), hooks.Statuses.end(),
                      "Killing processes..."),
            hooks.Statuses.end());
  EXPECT_TRUE(hooks.Errors.empty());
  EXPECT_TRUE(Files(out).empty());  // temporary folder gone, no output
  ExpectCleanEnd(input, {"pano_25000X40.raw"});
  EXPECT_EQ(ReadBytes(input), pixels);
  EXPECT_EQ(engine.InInfo.Width, 25000u);
}

TEST_F(ResizeRun, AbortWhileSplittingCleansUpEverything) {
  const std::string input = in.File("pano_25000X40.raw");
  WriteBytes(input, MakePixels(25000, 40, 3, 8));
  ASSERT_TRUE(Load(input));
  hooks.OnProgress = [this](std::int32_t) {
    if (hooks.Descriptions.back() == "Step 1/4") engine.Aborted = true;
  };
  auto params = Params(2400, false);
  params.TileFiles = true;  // a RAW input is otherwise read in place
  pipeline.DoResize(params);
  EXPECT_TRUE(engine.Aborted);
  EXPECT_TRUE(Files(out).empty());
  ExpectCleanEnd(input, {"pano_25000X40.raw"});
}

TEST_F(ResizeRun, AFailingTileIsReportedAndCleanedUp) {
  // Divider 10 on a 25000 × 5 image: the tiles shrink to nothing in height.
  const std::string input = in.File("thin_25000X5.raw");
  WriteBytes(input, MakePixels(25000, 5, 3, 8));
  ASSERT_TRUE(Load(input));
  pipeline.DoResize(Params(2400, true));
  EXPECT_TRUE(engine.Aborted);
  EXPECT_EQ(hooks.Errors, std::vector<std::string>{"Error resizing the image"});
  EXPECT_TRUE(Files(out).empty());
  ExpectCleanEnd(input, {"thin_25000X5.raw"});
}

}  // namespace
}  // namespace trelvi
