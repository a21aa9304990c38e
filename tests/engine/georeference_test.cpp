// A GeoTIFF's georeferencing: how it moves with a crop and a resize (every
// pixel kept stays on its map point; a resize keeps the outer corner), and
// how it is read from a TIFF and written into one, in every layout, with
// damaged and oversized tags dropped and named. GDAL reads the outputs of
// the operations in tests/resize/georeference_outputs_test.cpp.

#include "engine/georeference.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/formats/tiff/tiff_metadata.h"
#include "engine/image_metadata.h"
#include "support/fixtures.h"
#include "support/metadata_fixture.h"

namespace trelvi {
namespace {

using test::TempDir;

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

// ---------------------------------------------------------------------------
// Reading and writing

// An ASCII value as TIFF stores it, its terminating zero included.
template <std::size_t N>
std::string WithZero(const char (&text)[N]) {
  return std::string(text, N);
}

// Every tag (a matrix beside the pixel size too, which no writer would do
// but a reader must take), with values whose bits show a writer that
// rounds, pads or turns them: fractions that no binary number holds, ASCII
// with separators and its terminating zero.
GeoReference EveryTag() {
  GeoReference g = ScaleAndTiepoint(2);
  g.PixelScale = {0.1, 1.0 / 3, 0};
  g.Tiepoints = {0.5, 0.5, 0, 512345.678901234, 5412345.1, 0};
  g.Transformation = {0.1, 0, 0, 512345.6, 0, -1.0 / 3, 0, 5412345.1,
                      0,   0, 0, 0,        0, 0,        0, 1};
  g.GeoDoubles = {6378137.0, 298.257223563};
  g.GeoAscii = WithZero("WGS 84 / UTM zone 33N|");
  g.GdalMetadata = WithZero(
      "<GDALMetadata>\n  <Item name=\"SOURCE\">survey</Item>\n"
      "</GDALMetadata>\n");
  g.GdalNoData = WithZero("-9999");
  return g;
}

void ExpectSameGeo(const GeoReference& a, const GeoReference& b) {
  EXPECT_EQ(a.PixelScale, b.PixelScale);
  EXPECT_EQ(a.Tiepoints, b.Tiepoints);
  EXPECT_EQ(a.Transformation, b.Transformation);
  EXPECT_EQ(a.GeoKeys, b.GeoKeys);
  EXPECT_EQ(a.GeoDoubles, b.GeoDoubles);
  EXPECT_EQ(a.GeoAscii, b.GeoAscii);
  EXPECT_EQ(a.GdalMetadata, b.GdalMetadata);
  EXPECT_EQ(a.GdalNoData, b.GdalNoData);
}

// A 4 × 3 RGB image with the metadata, written as an output is.
void WriteImage(const std::string& file, const char* mode,
                const ImageMetadata* m) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* t = TIFFOpen(file.c_str(), mode);
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  if (m) {
    EXPECT_TRUE(WriteTiffMetadata(t, *m, 4, 3));
  }
  std::uint8_t row[12] = {};
  for (std::uint32_t y = 0; y < 3; ++y)
    EXPECT_EQ(TIFFWriteScanline(t, row, y, 0), 1);
  TIFFClose(t);
}

ImageMetadata ReadImage(const std::string& file) {
  TIFF* t = TIFFOpen(file.c_str(), "rm");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  ImageMetadata m = ReadTiffMetadata(t);
  TIFFClose(t);
  return m;
}

TEST(GeoTiffTags, WrittenAndReadBackInEveryLayout) {
  ImageMetadata m;
  m.Artist = "A. Surveyor";
  m.Geo = EveryTag();
  ImageMetadata matrix;
  matrix.Geo.Transformation = {0.2, 0.05, 0, 500000, 0.04, -0.3, 0, 5400000,
                               0,   0,    0, 0,      0,    0,    0, 1};
  matrix.Geo.GeoKeys = Keys(1);
  for (const ImageMetadata* one : {&m, &matrix})
    for (const char* mode : {"wl", "wb", "w8l", "w8b"}) {
      SCOPED_TRACE(mode);
      TempDir dir;
      WriteImage(dir.File("plain.tif"), mode, nullptr);
      WriteImage(dir.File("geo.tif"), mode, one);
      const ImageMetadata back = ReadImage(dir.File("geo.tif"));
      EXPECT_TRUE(back.Dropped.empty());
      EXPECT_EQ(back.Artist, one->Artist);
      ExpectSameGeo(back.Geo, one->Geo);
      // What the tags add is within what BigTIFF is chosen by.
      const std::uint64_t added = test::ReadBytes(dir.File("geo.tif")).size() -
                                  test::ReadBytes(dir.File("plain.tif")).size();
      EXPECT_LE(added, MetadataBytes(*one));
    }
}

// A writer of several directories (a pyramid's) may describe the tags to
// its handle more than once; each tag is still written once.
TEST(GeoTiffTags, WritingTwiceOnOneHandleWritesEachTagOnce) {
  TempDir dir;
  const std::string file = dir.File("twice.tif");
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  EXPECT_TRUE(WriteTiffGeoReference(t, ScaleAndTiepoint(1)));
  EXPECT_TRUE(WriteTiffGeoReference(t, EveryTag()));
  EXPECT_TRUE(WriteTiffGeoReference(t, GeoReference{}));
  std::uint8_t row[4] = {};
  EXPECT_EQ(TIFFWriteScanline(t, row, 0, 0), 1);
  TIFFClose(t);
  const std::vector<std::uint32_t> tags = test::FirstDirectoryTags(file);
  for (std::uint32_t tag :
       {33550u, 33922u, 34264u, 34735u, 34736u, 34737u, 42112u, 42113u})
    EXPECT_EQ(std::count(tags.begin(), tags.end(), tag), 1) << tag;
  ExpectSameGeo(ReadImage(file).Geo, EveryTag());
}

// The entry of tag in a classic little-endian file's first directory.
std::size_t EntryAt(const std::vector<std::uint8_t>& b, std::uint16_t tag) {
  const auto get16 = [&b](std::size_t at) -> std::size_t {
    return b[at] | (b[at + 1] << 8);
  };
  const std::size_t ifd = get16(4) | (get16(6) << 16);
  for (int i = 0, n = get16(ifd); i < n; ++i) {
    const std::size_t at = ifd + 2 + 12 * i;
    if (get16(at) == tag) return at;
  }
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Tags GeoTIFF would not write: all of the georeferencing goes, named once,
// and everything else is kept. Counts are checked against the file before
// anything is allocated for them.
TEST(GeoTiffTags, DamagedTagsDropTheGeoreferencingAndAreNamed) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* Name;
    void (*Patch)(Bytes&);
  } cases[] = {
      {"tiepoints typed LONG",
       [](Bytes& b) { Put16(b, EntryAt(b, 33922) + 2, kTiffLong); }},
      {"tiepoint of seven values",
       [](Bytes& b) { Put32(b, EntryAt(b, 33922) + 4, 7); }},
      {"pixel scale of one value",
       [](Bytes& b) { Put32(b, EntryAt(b, 33550) + 4, 1); }},
      {"transformation of fifteen values",
       [](Bytes& b) { Put32(b, EntryAt(b, 34264) + 4, 15); }},
      {"keys typed LONG",
       [](Bytes& b) { Put16(b, EntryAt(b, 34735) + 2, kTiffLong); }},
      {"more keys claimed than the directory holds",
       [](Bytes& b) { Put16(b, Get32(b, EntryAt(b, 34735) + 8) + 6, 6); }},
      {"2^32 - 1 doubles",
       [](Bytes& b) { Put32(b, EntryAt(b, 34736) + 4, 0xFFFFFFFFu); }},
      {"doubles running past the end of the file",
       [](Bytes& b) {
         Put32(b, EntryAt(b, 34736) + 4,
               static_cast<std::uint32_t>(b.size() / 8));
       }},
      {"ASCII params past the end of the file",
       [](Bytes& b) {
         Put32(b, EntryAt(b, 34737) + 8,
               static_cast<std::uint32_t>(b.size()) - 4);
       }},
      {"nodata typed BYTE",
       [](Bytes& b) { Put16(b, EntryAt(b, 42113) + 2, kTiffByte); }},
      {"GDAL metadata of no bytes",
       [](Bytes& b) { Put32(b, EntryAt(b, 42112) + 4, 0); }},
  };
  ImageMetadata m;
  m.Artist = "A. Surveyor";
  m.Geo = EveryTag();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    WriteImage(dir.File("good.tif"), "wl", &m);
    Bytes b = test::ReadBytes(dir.File("good.tif"));
    c.Patch(b);
    test::WriteBytes(dir.File("bad.tif"), b);
    const ImageMetadata back = ReadImage(dir.File("bad.tif"));
    EXPECT_TRUE(back.Geo.Empty());
    EXPECT_EQ(back.Dropped,
              std::vector<std::string>{"georeferencing (unreadable)"});
    EXPECT_EQ(back.Artist, "A. Surveyor");
    EXPECT_EQ(DroppedWarning(back),
              "Metadata not copied: georeferencing (unreadable)");
  }
}

// The tags' values count together against the bound of a metadata block.
TEST(GeoTiffTags, MoreThanSixteenMebibytesInAllIsDropped) {
  ImageMetadata m;
  m.Geo = ScaleAndTiepoint(1);
  const std::uint64_t rest = m.Geo.Bytes();
  m.Geo.GdalMetadata.assign(kMaxMetadataBlockBytes / 2, 'x');
  m.Geo.GeoAscii.assign(kMaxMetadataBlockBytes / 2 - rest, 'y');
  TempDir dir;
  WriteImage(dir.File("bound.tif"), "wl", &m);
  const ImageMetadata atBound = ReadImage(dir.File("bound.tif"));
  EXPECT_TRUE(atBound.Dropped.empty());
  EXPECT_EQ(atBound.Geo.Bytes(), kMaxMetadataBlockBytes);

  m.Geo.GeoAscii.push_back('y');
  WriteImage(dir.File("above.tif"), "wl", &m);
  const ImageMetadata above = ReadImage(dir.File("above.tif"));
  EXPECT_TRUE(above.Geo.Empty());
  EXPECT_EQ(above.Dropped,
            std::vector<std::string>{"georeferencing (larger than 16 MiB)"});
}

// Values typed FLOAT are read as the numbers they are.
TEST(GeoTiffTags, FloatValuesAreReadAsDoubles) {
  TempDir dir;
  ImageMetadata m;
  m.Geo = ScaleAndTiepoint(1);
  WriteImage(dir.File("in.tif"), "wl", &m);
  std::vector<std::uint8_t> b = test::ReadBytes(dir.File("in.tif"));
  // The pixel scale's three doubles become 0.5f, 0.25f and 0f in place.
  const std::size_t entry = EntryAt(b, 33550);
  Put16(b, entry + 2, kTiffFloat);
  const std::uint32_t at = Get32(b, entry + 8);
  for (const auto& [i, value] : {std::pair{0, 0.5f}, {1, 0.25f}, {2, 0.0f}}) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    Put32(b, at + 4 * i, bits);
  }
  test::WriteBytes(dir.File("float.tif"), b);
  const ImageMetadata back = ReadImage(dir.File("float.tif"));
  EXPECT_TRUE(back.Dropped.empty());
  EXPECT_EQ(back.Geo.PixelScale, (std::vector<double>{0.5, 0.25, 0}));
  EXPECT_EQ(back.Geo.Tiepoints, m.Geo.Tiepoints);
}

}  // namespace
}  // namespace trelvi
