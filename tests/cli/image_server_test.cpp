// Pyramidal TIFFs as an image server serves them: IIPImage's server, run
// on 127.0.0.1 through FastCGI, answers IIIF requests for a file. Its
// info.json must name the image's size, its tiles and one scale factor per
// level, and the tiles it cuts (from the level that covers the size asked)
// must carry the image's pixels. Each row of the table makes a pyramid of
// the same picture its own way; the checks are the same for all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/iip_server.h"
#include "support/oracles.h"

namespace trelvi {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::Quote;
using test::TempDir;

// The picture every pyramid is made of: its sides halve to whole numbers
// twice, so that libvips' rounding down and a rounding up agree on the
// levels' sizes.
constexpr std::uint32_t kWidth = 1000, kHeight = 700;

struct Size {
  std::uint32_t W, H;
  bool operator==(const Size&) const = default;
};

// One way to make a pyramidal TIFF of a picture, and what a server should
// find in it.
struct PyramidRow {
  const char* Name;
  // Writes the pyramid of the PPM `picture` to `tif`; false when it could
  // not.
  std::function<bool(const std::string& picture, const std::string& tif)> Make;
  std::uint32_t TileSize;
  // Every level's size, the image's first.
  std::vector<Size> Levels;
};

bool Vips(const std::string& picture, const std::string& tif,
          const std::string& options) {
  return test::Shell("vips tiffsave " + Quote(picture) + " " + Quote(tif) +
                     " --tile --pyramid " + options) == 0;
}

// Smooth gradients with a disc and a bar of sharp edges, and a little
// noise: the server's JPEG tiles (4:2:0) keep such a picture well, so that
// a wrong tile or a wrong level shows as a fall far below the bound.
Bytes Picture() {
  Bytes px(std::size_t{kWidth} * kHeight * 3);
  std::uint32_t noise = 7;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        noise = noise * 1103515245u + 12345u;
        const double fx = double(x) / kWidth, fy = double(y) / kHeight;
        double v =
            128 + 100 * std::sin(5.0 * fx + 2.0 * c) * std::cos(3.0 * fy - c);
        const double dx = fx - 0.3, dy = fy - 0.55;
        if (dx * dx + dy * dy < 0.03) v = 50 + 70 * c;
        if (x >= 640 && x < 700) v = 220 - 60 * c;
        v += double((noise >> 16) % 5) - 2;
        px[i++] =
            static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      }
  return px;
}

// The rows: libvips' pyramids, and the program's own `-f ptif` output.
std::vector<PyramidRow> Rows() {
  return {
      {"libvips, JPEG tiles of 256",
       [](const std::string& p, const std::string& t) {
         return Vips(p, t,
                     "--compression jpeg --Q 90 --tile-width 256 "
                     "--tile-height 256");
       },
       256,
       {{1000, 700}, {500, 350}, {250, 175}}},
      {"libvips, Deflate tiles of 128",
       [](const std::string& p, const std::string& t) {
         return Vips(p, t,
                     "--compression deflate --tile-width 128 "
                     "--tile-height 128");
       },
       128,
       {{1000, 700}, {500, 350}, {250, 175}, {125, 87}}},
      // Ours rounds a level's odd side up where libvips rounds it down.
      {"ours, JPEG tiles of 256",
       [](const std::string& p, const std::string& t) {
         return test::MakeOwnPyramid(TRELVI_CLI_PATH, p, t, "");
       },
       256,
       {{1000, 700}, {500, 350}, {250, 175}}},
      {"ours, Deflate tiles of 128",
       [](const std::string& p, const std::string& t) {
         return test::MakeOwnPyramid(TRELVI_CLI_PATH, p, t,
                                     "--tile-codec deflate --tile-size 128");
       },
       128,
       {{1000, 700}, {500, 350}, {250, 175}, {125, 88}}},
  };
}

// What info.json says, through Python's json module: width, height, the
// first tile size and its scale factors, the sizes listed.
struct Info {
  std::uint32_t Width = 0, Height = 0, TileWidth = 0, TileHeight = 0;
  std::vector<int> ScaleFactors;
  std::vector<Size> Sizes;
};

bool ParseInfo(const TempDir& dir, const std::string& json, Info& info) {
  const std::string file = dir.File("info.json");
  test::WriteBytes(file, Bytes(json.begin(), json.end()));
  const char* script = R"(
import json, sys
i = json.load(open(sys.argv[1]))
t = i['tiles'][0]
print(i['width'], i['height'], t['width'], t.get('height', t['width']))
print(' '.join(str(s) for s in t['scaleFactors']))
print(' '.join('%dx%d' % (s['width'], s['height']) for s in i.get('sizes', [])))
)";
  const std::string out = test::RunPython(script, {file});
  if (out.rfind("FAILED", 0) == 0) return false;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  first >> info.Width >> info.Height >> info.TileWidth >> info.TileHeight;
  std::getline(lines, line);
  std::istringstream factors(line);
  for (int f; factors >> f;) info.ScaleFactors.push_back(f);
  std::getline(lines, line);
  std::istringstream sizes(line);
  for (std::string s; sizes >> s;) {
    Size size{};
    if (std::sscanf(s.c_str(), "%ux%u", &size.W, &size.H) == 2)
      info.Sizes.push_back(size);
  }
  return true;
}

// The picture's region (x, y, w, h) brought down by `factor`, each pixel
// the mean of the factor x factor block under it: what a level holds there.
Bytes Reduced(const Bytes& rgb, std::uint32_t x, std::uint32_t y,
              std::uint32_t w, std::uint32_t h, std::uint32_t factor) {
  const std::uint32_t ow = w / factor, oh = h / factor;
  Bytes out;
  for (std::uint32_t oy = 0; oy < oh; ++oy)
    for (std::uint32_t ox = 0; ox < ow; ++ox)
      for (int c = 0; c < 3; ++c) {
        unsigned sum = 0;
        for (std::uint32_t j = 0; j < factor; ++j)
          for (std::uint32_t i = 0; i < factor; ++i)
            sum += rgb[((std::size_t{y} + oy * factor + j) * kWidth + x +
                        ox * factor + i) *
                           3 +
                       c];
        out.push_back(static_cast<std::uint8_t>((sum + factor * factor / 2) /
                                                (factor * factor)));
      }
  return out;
}

// Serves `tif` (any file making the pyramid of the picture) and checks what
// the server makes of it.
void CheckServed(const TempDir& dir, const std::string& tif,
                 const PyramidRow& row, const Bytes& picture) {
  TempDir logs;
  test::IipServer server(fs::path(tif).parent_path().string(),
                         logs.Path().string());
  ASSERT_TRUE(server.Started()) << server.Log();
  const std::string id = "/" + fs::path(tif).filename().string();

  const test::FcgiResponse info = server.Iiif(id + "/info.json");
  ASSERT_EQ(info.Status, 200) << info.Body << server.Log();
  Info parsed;
  ASSERT_TRUE(ParseInfo(dir, info.Body, parsed)) << info.Body;
  EXPECT_EQ(parsed.Width, kWidth);
  EXPECT_EQ(parsed.Height, kHeight);
  EXPECT_EQ(parsed.TileWidth, row.TileSize);
  EXPECT_EQ(parsed.TileHeight, row.TileSize);
  std::vector<int> factors;
  for (std::size_t i = 0; i < row.Levels.size(); ++i) factors.push_back(1 << i);
  EXPECT_EQ(parsed.ScaleFactors, factors) << info.Body;
  // The reduced levels, smallest first, as their directories say.
  std::vector<Size> reduced(row.Levels.rbegin(), row.Levels.rend() - 1);
  EXPECT_EQ(parsed.Sizes, reduced) << info.Body;

  const struct {
    const char* What;
    std::uint32_t X, Y, W, H, Factor;
  } tiles[] = {
      {"a level-0 tile", 0, 0, 256, 256, 1},
      {"the bottom-right corner", 768, 512, 232, 188, 1},
      {"a tile of level 1", 256, 0, 512, 512, 2},
      {"the whole image from level 2", 0, 0, kWidth, kHeight, 4},
  };
  for (const auto& t : tiles) {
    SCOPED_TRACE(t.What);
    const std::string region =
        t.W == kWidth && t.H == kHeight
            ? std::string("full")
            : std::to_string(t.X) + "," + std::to_string(t.Y) + "," +
                  std::to_string(t.W) + "," + std::to_string(t.H);
    const test::FcgiResponse tile =
        server.Iiif(id + "/" + region + "/" + std::to_string(t.W / t.Factor) +
                    ",/0/default.jpg");
    ASSERT_EQ(tile.Status, 200) << tile.Body << server.Log();
    EXPECT_EQ(tile.ContentType, "image/jpeg");
    const std::string jpg = dir.File("tile.jpg");
    test::WriteBytes(jpg, Bytes(tile.Body.begin(), tile.Body.end()));
    const Bytes got = test::PillowPixels(jpg, "RGB");
    const Bytes want = Reduced(picture, t.X, t.Y, t.W, t.H, t.Factor);
    ASSERT_EQ(got.size(), want.size()) << "not a tile of the size asked";
    EXPECT_GE(test::Psnr(got, want), 30.0);
  }
  // A file that is not there is an error, not an empty answer.
  EXPECT_NE(server.Iiif("/missing.tif/info.json").Status, 200);
}

TEST(ImageServer, IipImageServesThePyramidsSizeLevelsAndPixels) {
  if (const std::string missing = test::IipServerMissing(); !missing.empty())
    GTEST_SKIP() << missing;
  if (test::PillowPython().empty() || !test::HaveCommand("vips"))
    GTEST_SKIP() << "Pillow or vips missing";
  TempDir dir;
  const Bytes picture = Picture();
  const std::string ppm = dir.File("picture.ppm");
  test::WritePnm(ppm, kWidth, kHeight, 3, picture);
  for (const PyramidRow& row : Rows()) {
    SCOPED_TRACE(row.Name);
    TempDir served;
    const std::string tif = served.File("pyramid.tif");
    ASSERT_TRUE(row.Make(ppm, tif));
    CheckServed(dir, tif, row, picture);
  }
}

TEST(ImageServer, FastCgiOutputIsSplitIntoStatusHeadersAndBody) {
  const struct {
    std::string Output;
    int Status;
    std::string Type, Body;
  } cases[] = {
      {"Content-Type: image/jpeg\r\nContent-Length: 3\r\n\r\n\xFF\xD8\xFF", 200,
       "image/jpeg", "\xFF\xD8\xFF"},
      {"Status: 400 Bad Request\r\nServer: iipsrv/1.1\r\n\r\nIIIF: no", 400, "",
       "IIIF: no"},
      {"Content-Type: application/ld+json\n\n{\r\n\r\n}", 200,
       "application/ld+json", "{\r\n\r\n}"},
      {"no headers at all", 0, "", "no headers at all"},
  };
  for (const auto& c : cases) {
    const test::FcgiResponse r = test::ParseFcgiOutput(c.Output);
    EXPECT_EQ(r.Status, c.Status) << c.Output;
    EXPECT_EQ(r.ContentType, c.Type) << c.Output;
    EXPECT_EQ(r.Body, c.Body) << c.Output;
  }
}

}  // namespace
}  // namespace trelvi
