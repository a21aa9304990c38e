// A GeoTIFF's georeferencing: how it moves with a crop and a resize (every
// pixel kept stays on its map point; a resize keeps the outer corner).

#include "engine/georeference.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/image_metadata.h"

namespace trelvi {
namespace {

// A key directory holding GTRasterTypeGeoKey with the given value, a model
// type and a projected CRS (UTM 33 N) whose citation is in the ASCII params.
std::vector<std::uint16_t> Keys(std::uint16_t rasterType) {
  return {1, 1,          0,    4,     1024, 0, 1,    1, 1025, 0,
          1, rasterType, 1026, 34737, 8,    0, 3072, 0, 1,    32633};
}

GeoReference ScaleAndTiepoint(std::uint16_t rasterType) {
  GeoReference g;
  g.PixelScale = {0.5, 0.25, 0};
  g.Tiepoints = {0, 0, 0, 500000, 5400000, 0};
  g.GeoKeys = Keys(rasterType);
  return g;
}

// Where raster point (u, v) lies on the map, (u, v) counted from the
// image's outer corner in pixels, whatever the raster type: the test's own
// reading of the tags, as GeoTIFF defines them.
std::pair<double, double> ModelOf(const GeoReference& g, double u, double v) {
  const double off = g.PixelIsPoint() ? 0.5 : 0;
  const double i = u - off, j = v - off;
  if (g.Transformation.size() == 16) {
    const std::vector<double>& m = g.Transformation;
    return {m[0] * i + m[1] * j + m[3], m[4] * i + m[5] * j + m[7]};
  }
  const std::vector<double>& t = g.Tiepoints;
  const std::vector<double>& s = g.PixelScale;
  return {t[3] + (i - t[0]) * s[0], t[4] - (j - t[1]) * s[1]};
}

void ExpectSamePlace(std::pair<double, double> a, std::pair<double, double> b) {
  EXPECT_NEAR(a.first, b.first, 1e-7);
  EXPECT_NEAR(a.second, b.second, 1e-7);
}

struct MappingCase {
  const char* Name;
  GeoReference Geo;
};

std::vector<MappingCase> Mappings() {
  GeoReference offTiepoint = ScaleAndTiepoint(1);
  offTiepoint.Tiepoints = {10, 4, 0, 500000, 5400000, 7};
  GeoReference rotated;
  rotated.Transformation = {0.2, 0.05, 0, 500000, 0.04, -0.3, 0, 5400000,
                            0,   0,    0, 0,      0,    0,    0, 1};
  GeoReference rotatedPoint = rotated;
  rotatedPoint.GeoKeys = Keys(2);
  return {{"pixel size and tiepoint, PixelIsArea", ScaleAndTiepoint(1)},
          {"pixel size and tiepoint, PixelIsPoint", ScaleAndTiepoint(2)},
          {"no raster type: PixelIsArea",
           [] {
             GeoReference g = ScaleAndTiepoint(1);
             g.GeoKeys.clear();
             return g;
           }()},
          {"tiepoint inside the image", offTiepoint},
          {"rotated by a matrix, PixelIsArea", rotated},
          {"rotated by a matrix, PixelIsPoint", rotatedPoint}};
}

const std::pair<double, double> kSamples[] = {
    {0, 0}, {0.5, 0.5}, {1, 0}, {13, 7}, {20.5, 3.25}};

TEST(GeoReference, CropKeepsEveryPixelWhereItWas) {
  for (const MappingCase& c : Mappings()) {
    SCOPED_TRACE(c.Name);
    for (const auto& [x, y] :
         {std::pair{0u, 0u}, {7u, 5u}, {25u, 0u}, {0u, 20u}, {149999u, 3u}}) {
      const GeoReference cropped = c.Geo.Cropped(x, y);
      EXPECT_EQ(cropped.GeoKeys, c.Geo.GeoKeys);
      EXPECT_EQ(cropped.PixelScale, c.Geo.PixelScale);
      for (const auto& [u, v] : kSamples)
        ExpectSamePlace(ModelOf(cropped, u, v), ModelOf(c.Geo, u + x, v + y));
    }
  }
}

TEST(GeoReference, ResizeScalesThePixelAndKeepsTheCorner) {
  struct Size {
    std::uint32_t W, H, NewW, NewH;
  };
  for (const MappingCase& c : Mappings()) {
    SCOPED_TRACE(c.Name);
    for (const Size& s : {Size{20001, 240, 1000, 12}, Size{40, 30, 80, 45},
                          Size{10, 10, 10, 10}, Size{7, 3, 2, 3}}) {
      const GeoReference scaled = c.Geo.Scaled(s.W, s.H, s.NewW, s.NewH);
      const double rx = static_cast<double>(s.W) / s.NewW;
      const double ry = static_cast<double>(s.H) / s.NewH;
      for (const auto& [u, v] : kSamples)
        ExpectSamePlace(ModelOf(scaled, u, v), ModelOf(c.Geo, u * rx, v * ry));
      if (!c.Geo.PixelScale.empty()) {
        EXPECT_DOUBLE_EQ(scaled.PixelScale[0], c.Geo.PixelScale[0] * rx);
        EXPECT_DOUBLE_EQ(scaled.PixelScale[1], c.Geo.PixelScale[1] * ry);
      }
    }
  }
}

// The tiepoint of a cropped or resized image is at raster (0, 0), exactly
// where the numbers allow it.
TEST(GeoReference, OneTiepointMovesToTheNewOrigin) {
  const GeoReference area = ScaleAndTiepoint(1);
  EXPECT_EQ(area.Cropped(7, 5).Tiepoints,
            (std::vector<double>{0, 0, 0, 500003.5, 5399998.75, 0}));
  // The corner stays: to the bit.
  EXPECT_EQ(area.Scaled(40, 30, 20, 10).Tiepoints, area.Tiepoints);
  EXPECT_EQ(area.Scaled(40, 30, 20, 10).PixelScale,
            (std::vector<double>{1, 0.75, 0}));

  // PixelIsPoint: the first centre moves by half the change of a pixel's
  // size, right and down the raster (down the map).
  const GeoReference point = ScaleAndTiepoint(2);
  const GeoReference halved = point.Scaled(40, 30, 20, 10);
  EXPECT_EQ(halved.Tiepoints,
            (std::vector<double>{0, 0, 0, 500000 + (1 - 0.5) / 2,
                                 5400000 - (0.75 - 0.25) / 2, 0}));
}

// Several tiepoints without a pixel size are control points: each keeps its
// model point, and only its raster position moves.
TEST(GeoReference, ControlPointsMoveInTheRaster) {
  GeoReference g;
  g.Tiepoints = {0, 0, 0, 10, 20, 0, 5, 7, 0, 11, 19, 0};
  EXPECT_EQ(g.Cropped(2, 3).Tiepoints,
            (std::vector<double>{-2, -3, 0, 10, 20, 0, 3, 4, 0, 11, 19, 0}));
  EXPECT_EQ(g.Scaled(10, 10, 5, 20).Tiepoints,
            (std::vector<double>{0, 0, 0, 10, 20, 0, 2.5, 14, 0, 11, 19, 0}));
}

TEST(GeoReference, RasterTypeFromAKeyDirectoryOfAnyShape) {
  struct Case {
    const char* Name;
    std::vector<std::uint16_t> Keys;
    bool Point;
  } cases[] = {
      {"PixelIsPoint", Keys(2), true},
      {"PixelIsArea", Keys(1), false},
      {"no keys", {}, false},
      {"a header cut short", {1, 1, 0}, false},
      {"more keys claimed than held", {1, 1, 0, 900, 1025, 0, 1, 2}, true},
      {"the key past the ones held",
       {1, 1, 0, 900, 1024, 0, 1, 1, 1025, 0},
       false},
      {"a value kept elsewhere", {1, 1, 0, 1, 1025, 34736, 1, 2}, false},
      {"a key past the count",
       {1, 1, 0, 1, 1024, 0, 1, 1, 1025, 0, 1, 2},
       false},
  };
  for (const Case& c : cases) {
    GeoReference g;
    g.GeoKeys = c.Keys;
    EXPECT_EQ(g.PixelIsPoint(), c.Point) << c.Name;
  }
}

TEST(GeoReference, EmptyMapsAndBytes) {
  GeoReference g;
  EXPECT_TRUE(g.Empty());
  EXPECT_FALSE(g.Maps());
  g.GdalNoData = std::string("0", 2);
  EXPECT_FALSE(g.Empty());
  EXPECT_FALSE(g.Maps()) << "nodata alone places nothing";
  g.PixelScale = {1, 1, 0};
  EXPECT_FALSE(g.Maps()) << "a pixel size places nothing";
  g.Tiepoints = {0, 0, 0, 1, 2, 0};
  EXPECT_TRUE(g.Maps());
  EXPECT_EQ(g.Bytes(), 2u + 8 * 9);
  GeoReference matrix;
  matrix.Transformation.assign(16, 1);
  EXPECT_TRUE(matrix.Maps());
}

// An output's metadata is a copy only when its georeference moves: the
// input's stays as it was, and every other output shares it.
TEST(GeoReference, MetadataOfAnOutputIsACopyOnlyWhenItMoves) {
  auto plain = std::make_shared<ImageMetadata>();
  plain->Artist = "A. Surveyor";
  const std::shared_ptr<const ImageMetadata> none = plain;
  EXPECT_EQ(CroppedMetadata(none, 3, 4), none);
  EXPECT_EQ(ScaledMetadata(none, 40, 30, 20, 10), none);
  EXPECT_EQ(CroppedMetadata(nullptr, 3, 4), nullptr);

  auto geo = std::make_shared<ImageMetadata>(*plain);
  geo->Geo = ScaleAndTiepoint(1);
  const std::shared_ptr<const ImageMetadata> input = geo;
  EXPECT_EQ(CroppedMetadata(input, 0, 0), input);
  EXPECT_EQ(ScaledMetadata(input, 40, 30, 40, 30), input);

  const auto cropped = CroppedMetadata(input, 7, 5);
  ASSERT_NE(cropped, input);
  EXPECT_EQ(cropped->Artist, "A. Surveyor");
  EXPECT_EQ(cropped->Geo.Tiepoints, input->Geo.Cropped(7, 5).Tiepoints);
  EXPECT_EQ(input->Geo.Tiepoints, ScaleAndTiepoint(1).Tiepoints);
  const auto scaled = ScaledMetadata(input, 40, 30, 20, 10);
  ASSERT_NE(scaled, input);
  EXPECT_EQ(scaled->Geo.PixelScale, (std::vector<double>{1, 0.75, 0}));
  EXPECT_FALSE(input->Empty());
}

}  // namespace
}  // namespace trelvi
