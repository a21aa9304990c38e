// A GeoTIFF stays on the map through every operation, read back by GDAL as
// GIS software reads it: inputs made by GDAL (a north-up image with
// PixelIsArea and with PixelIsPoint, both as pixel size and tiepoint, and a
// rotated one as a matrix), then a crop in every TIFF codec and as a
// pyramid, every tile of a split, the merge of those tiles (striped and
// pyramidal) and a resize must have the geotransform
// the input's predicts, and keep its coordinate system, nodata value, raster
// type and GDAL metadata.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "resize/resize_pipeline.h"
#include "support/fixtures.h"
#include "support/hook_recorder.h"
#include "support/scripted_ui.h"

namespace trelvi {
namespace {

using test::TempDir;

// Makes inputs (make PATH,W,H,KIND ...) and describes files (read FILE ...),
// one line each: path|geotransform|EPSG code|nodata|raster type|the SOURCE
// metadata item|compression|width height.
const char* const kGdalScript = R"PY(
import sys
from osgeo import gdal, osr
gdal.UseExceptions()

TRANSFORMS = {
    'area': (500000.5, 0.25, 0.0, 5400000.25, 0.0, -0.5),
    'point': (500000.5, 0.25, 0.0, 5400000.25, 0.0, -0.5),
    'matrix': (500000.0, 0.2, 0.05, 5400000.0, 0.04, -0.3),
}

def make(path, w, h, kind):
    ds = gdal.GetDriverByName('GTiff').Create(path, w, h, 3, gdal.GDT_Byte)
    ds.SetGeoTransform(TRANSFORMS[kind])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetProjection(srs.ExportToWkt())
    if kind == 'point':
        ds.SetMetadataItem('AREA_OR_POINT', 'Point')
    ds.SetMetadataItem('SOURCE', 'trelvi test')
    for b in range(1, 4):
        band = ds.GetRasterBand(b)
        band.SetNoDataValue(7)
        band.Fill(20 * b)
    ds = None

def read(path):
    ds = gdal.Open(path)
    gt = ds.GetGeoTransform(can_return_null=True)
    srs = ds.GetSpatialRef()
    fields = [
        path,
        ' '.join(repr(v) for v in gt) if gt else '',
        (srs.GetAuthorityCode(None) or '') if srs else '',
        repr(ds.GetRasterBand(1).GetNoDataValue()),
        ds.GetMetadataItem('AREA_OR_POINT') or '',
        ds.GetMetadataItem('SOURCE') or '',
        ds.GetMetadataItem('COMPRESSION', 'IMAGE_STRUCTURE') or 'NONE',
        '%d %d' % (ds.RasterXSize, ds.RasterYSize),
    ]
    print('|'.join(fields))

if sys.argv[1] == 'make':
    for spec in sys.argv[2:]:
        path, w, h, kind = spec.split(',')
        make(path, int(w), int(h), kind)
else:
    for path in sys.argv[2:]:
        read(path)
)PY";

bool HaveGdal() {
  return std::system(
             "/usr/bin/python3 -c 'from osgeo import gdal' "
             ">/dev/null 2>&1") == 0;
}

struct GdalView {
  std::array<double, 6> Gt{};
  std::string Epsg, NoData, RasterType, Source, Compression;
  std::uint32_t W = 0, H = 0;
};

// Runs the script in dir; its output by line.
std::vector<std::string> RunGdal(const TempDir& dir,
                                 const std::vector<std::string>& args) {
  std::ofstream(dir.File("gdal.py")) << kGdalScript;
  std::string command = "/usr/bin/python3 " + dir.File("gdal.py");
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >" + dir.File("gdal.out") + " 2>" + dir.File("gdal.err");
  const int code = std::system(command.c_str());
  const std::vector<std::uint8_t> err = test::ReadBytes(dir.File("gdal.err"));
  EXPECT_EQ(code, 0) << std::string(err.begin(), err.end());
  const std::vector<std::uint8_t> bytes = test::ReadBytes(dir.File("gdal.out"));
  std::istringstream out(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

std::map<std::string, GdalView> ReadWithGdal(
    const TempDir& dir, const std::vector<std::string>& files) {
  std::vector<std::string> args = {"read"};
  args.insert(args.end(), files.begin(), files.end());
  std::map<std::string, GdalView> views;
  for (const std::string& line : RunGdal(dir, args)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string one; std::getline(fields, one, '|');) f.push_back(one);
    if (f.size() != 8) {
      ADD_FAILURE() << "GDAL said: " << line;
      continue;
    }
    GdalView v;
    std::istringstream gt(f[1]);
    for (double& g : v.Gt) gt >> g;
    v.Epsg = f[2];
    v.NoData = f[3];
    v.RasterType = f[4];
    v.Source = f[5];
    v.Compression = f[6];
    std::istringstream(f[7]) >> v.W >> v.H;
    views[f[0]] = v;
  }
  EXPECT_EQ(views.size(), files.size());
  return views;
}

// The geotransform of the input's pixels from (x, y) on, and of the input
// resampled by rx × ry.
std::array<double, 6> Moved(const std::array<double, 6>& g, double x,
                            double y) {
  return {g[0] + x * g[1] + y * g[2], g[1], g[2],
          g[3] + x * g[4] + y * g[5], g[4], g[5]};
}
std::array<double, 6> Scaled(const std::array<double, 6>& g, double rx,
                             double ry) {
  return {g[0], g[1] * rx, g[2] * ry, g[3], g[4] * rx, g[5] * ry};
}

// What GDAL reads of an output against what the input predicts.
void ExpectOnTheMap(const GdalView& out, const GdalView& in,
                    const std::array<double, 6>& gt) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out.Gt[i], gt[i], 1e-7) << i;
  EXPECT_EQ(out.Epsg, "32633");
  EXPECT_EQ(out.NoData, "7.0");
  EXPECT_EQ(out.RasterType, in.RasterType);
  EXPECT_EQ(out.Source, "trelvi test");
}

struct Engine {
  test::ScriptedUi ui;
  TTrelvi e{ui};
  test::HookRecorder hooks{e};
  Engine() { e.InitEngine(); }
  bool Load(const std::string& file) {
    e.InInfo = TFileInfo{};
    e.InInfo.FileName = file;
    e.ReadInputInfo(false);
    return e.InInfo.ImageIsOk;
  }
};

const char* const kKinds[] = {"area", "point", "matrix"};

struct Codec {
  OutputChoice Choice;
  const char* Gdal;  // GDAL's name of its compression
};
const Codec kCodecs[] = {{OutputChoice::Tif, "NONE"},
                         {OutputChoice::TifLzw, "LZW"},
                         {OutputChoice::TifDeflate, "DEFLATE"},
                         {OutputChoice::TifZstd, "ZSTD"},
                         {OutputChoice::Ptif, "YCbCr JPEG"}};
// The pyramidal TIFF, whose first directory carries the georeferencing.
const Codec& kPyramid = kCodecs[4];

// Crops in every codec, splits into four tiles and merges them again; each
// kind of input takes the split and merge through another codec.
TEST(GeoreferenceOutputs, CropSplitAndMergeKeepThePixelsOnTheMap) {
  if (!HaveGdal()) GTEST_SKIP() << "GDAL (python3-gdal) is not installed";
  TempDir in;
  std::vector<std::string> make = {"make"};
  for (const char* kind : kKinds)
    make.push_back(in.File(std::string(kind) + ".tif") + ",40,30," + kind);
  RunGdal(in, make);
  std::vector<std::string> inputs;
  for (const char* kind : kKinds)
    inputs.push_back(in.File(std::string(kind) + ".tif"));
  const std::map<std::string, GdalView> source = ReadWithGdal(in, inputs);

  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    SCOPED_TRACE(kKinds[k]);
    const std::string& input = inputs[k];
    ASSERT_EQ(source.count(input), 1u);
    const GdalView& src = source.at(input);
    ASSERT_EQ(src.RasterType, k == 1 ? "Point" : "Area");
    TempDir out;
    // Each output, its codec and the geotransform it must have.
    struct Expected {
      std::string File;
      const char* Compression;
      std::array<double, 6> Gt;
    };
    std::vector<Expected> expected;

    // A folder per codec: the outputs' names are alike.
    std::vector<std::unique_ptr<TempDir>> crops;
    for (const Codec& codec : kCodecs) {
      const TempDir* folder =
          crops.emplace_back(std::make_unique<TempDir>()).get();
      Engine run;
      ASSERT_TRUE(run.Load(input));
      SetOutputChoice(run.e.Output, codec.Choice);
      run.e.CropImage(7, 5, 21, 13, folder->Dir(), "");
      ASSERT_TRUE(run.hooks.Errors.empty());
      expected.push_back(
          {run.e.OutInfo.FileName, codec.Gdal, Moved(src.Gt, 7, 5)});
    }

    const Codec& tiles = kCodecs[1 + k];
    Engine split;
    ASSERT_TRUE(split.Load(input));
    SetOutputChoice(split.e.Output, tiles.Choice);
    std::vector<std::string> list;
    split.e.SplitImage(25, 20, list, out.Dir(), "");
    ASSERT_EQ(list.size(), 4u);
    for (std::size_t i = 0; i < list.size(); ++i)
      expected.push_back(
          {list[i], tiles.Gdal, Moved(src.Gt, 25.0 * (i % 2), 20.0 * (i / 2))});

    TempDir merged;
    Engine merge;
    SetOutputChoice(merge.e.Output, kCodecs[k].Choice);
    merge.e.MergeTiles(2, 2, list, merged.Dir(), "");
    ASSERT_TRUE(merge.hooks.Errors.empty());
    expected.push_back({merge.e.OutInfo.FileName, kCodecs[k].Gdal, src.Gt});

    // The same split and merge as pyramids.
    TempDir pyramidTiles, pyramidMerged;
    Engine splitPyramid;
    ASSERT_TRUE(splitPyramid.Load(input));
    SetOutputChoice(splitPyramid.e.Output, kPyramid.Choice);
    std::vector<std::string> pyramids;
    splitPyramid.e.SplitImage(25, 20, pyramids, pyramidTiles.Dir(), "");
    ASSERT_EQ(pyramids.size(), 4u);
    for (std::size_t i = 0; i < pyramids.size(); ++i)
      expected.push_back({pyramids[i], kPyramid.Gdal,
                          Moved(src.Gt, 25.0 * (i % 2), 20.0 * (i / 2))});
    Engine mergePyramid;
    SetOutputChoice(mergePyramid.e.Output, kPyramid.Choice);
    mergePyramid.e.MergeTiles(2, 2, pyramids, pyramidMerged.Dir(), "");
    ASSERT_TRUE(mergePyramid.hooks.Errors.empty());
    expected.push_back(
        {mergePyramid.e.OutInfo.FileName, kPyramid.Gdal, src.Gt});

    std::vector<std::string> files;
    for (const Expected& e : expected) files.push_back(e.File);
    const std::map<std::string, GdalView> read = ReadWithGdal(out, files);
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.File);
      ASSERT_EQ(read.count(e.File), 1u);
      ExpectOnTheMap(read.at(e.File), src, e.Gt);
      EXPECT_EQ(read.at(e.File).Compression, e.Compression);
    }
  }
}

// One side above 10000 makes a resize; only its final output is a TIFF,
// whose pixel is larger by the ratio of the sizes, its corner where the
// input's was.
TEST(GeoreferenceOutputs, ResizeScalesThePixelAndKeepsTheCorner) {
  if (!HaveGdal()) GTEST_SKIP() << "GDAL (python3-gdal) is not installed";
  constexpr std::uint32_t kW = 10001, kH = 240;
  TempDir in;
  std::vector<std::string> make = {"make"};
  std::vector<std::string> inputs;
  for (const char* kind : kKinds) {
    inputs.push_back(in.File(std::string(kind) + ".tif"));
    make.push_back(inputs.back() + "," + std::to_string(kW) + "," +
                   std::to_string(kH) + "," + kind);
  }
  RunGdal(in, make);
  const std::map<std::string, GdalView> source = ReadWithGdal(in, inputs);

  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    SCOPED_TRACE(kKinds[k]);
    TempDir out;
    Engine run;
    ASSERT_TRUE(run.Load(inputs[k]));
    TResizeParams p;
    p.NewW = 500;
    p.NewH = 12;
    p.FastMethod = true;
    p.OutputFolder = out.Dir();
    p.Output = kCodecs[k + 1].Choice;
    p.Scale.Threads = 1;
    TResizePipeline pipeline(run.e);
    pipeline.PollInterval = std::chrono::milliseconds(1);
    pipeline.DoResize(p);
    ASSERT_FALSE(run.e.Aborted) << testing::PrintToString(run.hooks.Errors);

    const std::string file = run.e.OutInfo.FileName;
    const GdalView resized = ReadWithGdal(out, {file}).at(file);
    ASSERT_LT(resized.W, kW);
    ASSERT_LT(resized.H, kH);
    const GdalView& src = source.at(inputs[k]);
    ExpectOnTheMap(resized, src,
                   Scaled(src.Gt, static_cast<double>(kW) / resized.W,
                          static_cast<double>(kH) / resized.H));
    EXPECT_EQ(resized.Compression, kCodecs[k + 1].Gdal);
  }

  // A pyramid's first directory, resized from the rotated input.
  TempDir out;
  Engine run;
  ASSERT_TRUE(run.Load(inputs[2]));
  TResizeParams p;
  p.NewW = 500;
  p.NewH = 12;
  p.FastMethod = true;
  p.OutputFolder = out.Dir();
  p.Output = kPyramid.Choice;
  p.Scale.Threads = 1;
  TResizePipeline pipeline(run.e);
  pipeline.PollInterval = std::chrono::milliseconds(1);
  pipeline.DoResize(p);
  ASSERT_FALSE(run.e.Aborted) << testing::PrintToString(run.hooks.Errors);
  const std::string file = run.e.OutInfo.FileName;
  const GdalView resized = ReadWithGdal(out, {file}).at(file);
  const GdalView& src = source.at(inputs[2]);
  ExpectOnTheMap(resized, src,
                 Scaled(src.Gt, static_cast<double>(kW) / resized.W,
                        static_cast<double>(kH) / resized.H));
  EXPECT_EQ(resized.Compression, kPyramid.Gdal);
}

}  // namespace
}  // namespace trelvi
