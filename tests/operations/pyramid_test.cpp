/*
 * Tests the Deep Zoom pieces beneath PyramidImage: the layout arithmetic, the 16- to 8-bit
 * converter, DeepZoomTiles fed by a RowPyramid, JpegRowStream, JpegIccSegments and the viewer
 * page. Reference levels come from HalveReference applied from the full image down. ForEachTile
 * walks the tile names each level must hold and hands each file, with the reference crop it must
 * show, to a check. The checks decode the file with libpng or TurboJPEG, or encode the crop whole
 * with JpegEncoder and compare bytes. Build wires options into a DeepZoomRun, pushes every row and
 * returns Finish's error with the count of tiles written.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/formats/jpeg/jpeg_encoder.h"
#include "engine/formats/jpeg/jpeg_icc.h"
#include "engine/formats/jpeg/jpeg_row_stream.h"
#include "engine/pyramid/row_pyramid.h"
#include "engine/row_converter.h"
#include "operations/pyramid/deep_zoom_tiles.h"
#include "operations/pyramid/dzi_layout.h"
#include "operations/pyramid/viewer_page.h"
#include "support/fault_injection.h"
#include "support/fixtures.h"

namespace trelvi::test {
namespace {

using namespace trelvi::pyramid;
namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// Interleaved 8-bit samples, row after row with no padding; At points at pixel (x, y), which must
// lie inside the image.
struct Image {
  std::uint64_t Width = 0, Height = 0;
  int Channels = 3;
  Bytes Pixels;
  const std::uint8_t* At(std::uint64_t x, std::uint64_t y) const {
    return Pixels.data() + (y * Width + x) * Channels;
  }
};

// Each sample is the low byte of the next generator output, so one seed always yields the same
// image.
Image RandomImage(std::uint64_t w, std::uint64_t h, int channels,
                  unsigned seed) {
  Image img{w, h, channels, Bytes(w * h * channels)};
  std::mt19937 gen(seed);
  for (auto& v : img.Pixels) v = static_cast<std::uint8_t>(gen());
  return img;
}

// Smooth shapes with a little grain, as in a photograph; JPEG's error on
// it is what a user sees, unlike on noise.
Image PhotoLikeImage(std::uint64_t w, std::uint64_t h, int channels) {
  // The fixed seed 7 makes every size reproducible between runs.
  Image img{w, h, channels, Bytes(w * h * channels)};
  std::mt19937 gen(7);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // Detail in brightness, colour changing slowly, as in photographs
        // (and as chroma subsampling assumes).
        const double v = 128 + 60 * std::sin(x * 0.03) +
                         40 * std::cos(y * 0.021) +
                         20 * std::sin((x + y) * 0.004 + 2 * c) +
                         static_cast<int>(gen() % 7) - 3;
        // Clamped to 0..255, then truncated by the cast, so 255.7 becomes 255 and -3 becomes 0.
        img.Pixels[(y * w + x) * channels + c] =
            static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
  return img;
}

// The level below, by the definition: the mean of the pixels of each 2 x 2
// block that exist, rounded to nearest with halves up.
Image HalveReference(const Image& in) {
  // Odd sizes round up: 37 becomes 19, and the last output column then draws on one input column,
  // so its means use n = 2, or 1 in the corner.
  Image out{(in.Width + 1) / 2, (in.Height + 1) / 2, in.Channels, {}};
  out.Pixels.resize(out.Width * out.Height * out.Channels);
  for (std::uint64_t y = 0; y < out.Height; ++y)
    for (std::uint64_t x = 0; x < out.Width; ++x)
      for (int c = 0; c < in.Channels; ++c) {
        unsigned sum = 0, n = 0;
        for (std::uint64_t yy = 2 * y; yy < std::min(2 * y + 2, in.Height);
             ++yy)
          for (std::uint64_t xx = 2 * x; xx < std::min(2 * x + 2, in.Width);
               ++xx) {
            sum += in.At(xx, yy)[c];
            ++n;
          }
        // (sum + n / 2) / n rounds halves up: four samples summing 6 give (6 + 2) / 4 = 2 for 1.5,
        // summing 5 give 7 / 4 = 1 for 1.25; two summing 3 give 2.
        out.Pixels[(y * out.Width + x) * out.Channels + c] =
            static_cast<std::uint8_t>((sum + n / 2) / n);
      }
  return out;
}

// Every level, indexed by level number.
std::vector<Image> ReferenceLevels(const Image& img) {
  // The last index holds the full image and each lower index halves the one above, so index 0 is
  // the 1 x 1 level when LevelCount is right.
  std::vector<Image> levels(LevelCount(img.Width, img.Height));
  levels.back() = img;
  for (int l = static_cast<int>(levels.size()) - 2; l >= 0; --l)
    levels[l] = HalveReference(levels[l + 1]);
  return levels;
}

// Spans are half-open, Begin included and End not; the crop keeps `channels` samples of each
// pixel, packed with no padding.
Image Crop(const Image& img, Span xs, Span ys, int channels) {
  Image out{xs.Length(), ys.Length(), channels, {}};
  for (std::uint64_t y = ys.Begin; y < ys.End; ++y)
    for (std::uint64_t x = xs.Begin; x < xs.End; ++x)
      for (int c = 0; c < channels; ++c) out.Pixels.push_back(img.At(x, y)[c]);
  return out;
}

struct PngErr {
  // The jump target OnPngError returns to; DecodePng owns it and sets it with setjmp.
  std::jmp_buf Jump;
};
[[noreturn]] void OnPngError(png_structp png, png_const_charp) {
  // libpng's error handler must not return, so it leaves by longjmp to the point DecodePng set.
  std::longjmp(static_cast<PngErr*>(png_get_error_ptr(png))->Jump, 1);
}

struct ReadCursor {
  const Bytes* Data;
  std::size_t Pos = 0;
};
// Feeds libpng from a byte vector; a request past the end raises a libpng error, which jumps out
// instead of reading beyond the data.
void ReadFromBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* cur = static_cast<ReadCursor*>(png_get_io_ptr(png));
  if (cur->Pos + n > cur->Data->size()) png_error(png, "short");
  std::memcpy(out, cur->Data->data() + cur->Pos, n);
  cur->Pos += n;
}

// A PNG file's pixels as stored (8-bit, its own channel count) and its
// embedded profile. Width 0 when it cannot be read.
struct DecodedPng {
  Image Img;
  Bytes Icc;
};
DecodedPng DecodePng(const Bytes& file) {
  DecodedPng result;
  PngErr err;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, OnPngError, nullptr);
  png_infop info = png_create_info_struct(png);
  ReadCursor cur{&file};
  // Any libpng error, a short file or a depth other than 8 among them, lands here: the structs are
  // freed and an empty result, width 0, is returned.
  if (setjmp(err.Jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_set_read_fn(png, &cur, ReadFromBytes);
  png_read_info(png, info);
  const auto w = png_get_image_width(png, info);
  const auto h = png_get_image_height(png, info);
  const int channels = png_get_channels(png, info);
  // Tiles must be 8-bit; a 16-bit file counts as unreadable.
  if (png_get_bit_depth(png, info) != 8) png_error(png, "depth");
  png_charp name;
  int compression;
  png_bytep profile;
  png_uint_32 length;
  // Set only when the file has an iCCP chunk, so a tile without a profile leaves Icc empty.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length))
    result.Icc.assign(profile, profile + length);
  result.Img = {w, h, channels, Bytes(std::size_t{w} * h * channels)};
  // No transforms are set, so rows come out in the file's own layout: 1 channel for grey, 2 for
  // grey with alpha, 3 or 4 for colour.
  for (png_uint_32 y = 0; y < h; ++y)
    png_read_row(png, result.Img.Pixels.data() + std::size_t{y} * w * channels,
                 nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

struct DecodedJpeg {
  Image Img;  // RGB, or grey for a grey JPEG
  int Subsampling = -1;
  int Components = 0;  // as the frame header says
  Bytes Icc;           // reassembled from the APP2 segments
  bool IccChunksValid = true;
};
DecodedJpeg DecodeJpeg(const Bytes& file) {
  DecodedJpeg result;
  // The markers before the scan: frame header and profile chunks.
  std::vector<Bytes> chunks;
  // Starts after the 2-byte start marker; each segment is FF, its marker and a big-endian length
  // that counts itself but not those two bytes, so the next one begins at pos + 2 + len.
  std::size_t pos = 2;
  while (pos + 4 <= file.size() && file[pos] == 0xFF) {
    const int marker = file[pos + 1];
    const std::size_t len = (std::size_t{file[pos + 2]} << 8) | file[pos + 3];
    // After the start of scan comes compressed data, not markers, so the walk stops.
    if (marker == 0xDA) break;
    // Baseline, extended and progressive frame headers: the component count sits 9 bytes in.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
      result.Components = file[pos + 9];
    // A profile chunk: the 12-byte identifier at pos + 4, its sequence number and chunk count at
    // pos + 16 and pos + 17, and len - 16 data bytes from pos + 18 to the segment's end.
    if (marker == 0xE2 && len >= 16 &&
        std::memcmp(&file[pos + 4], "ICC_PROFILE\0", 12) == 0) {
      const int seq = file[pos + 16], count = file[pos + 17];
      // The first chunk seen fixes the count; a later chunk with another count, a sequence number
      // outside 1..count or more than 65519 data bytes marks the profile invalid.
      if (chunks.empty()) chunks.resize(count);
      if (seq < 1 || seq > static_cast<int>(chunks.size()) ||
          count != static_cast<int>(chunks.size()) || len - 16 > 65519)
        result.IccChunksValid = false;
      else
        chunks[seq - 1].assign(file.begin() + pos + 18,
                               file.begin() + pos + 2 + len);
    }
    pos += 2 + len;
  }
  // Chunks are joined in sequence order whatever order they arrived in; a slot still empty means
  // that chunk never came.
  for (const Bytes& c : chunks) {
    if (c.empty()) result.IccChunksValid = false;
    result.Icc.insert(result.Icc.end(), c.begin(), c.end());
  }
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &subsamp,
                          &colorspace) == 0) {
    // Grey JPEGs decode to 1 channel and all others to RGB; a failed decode leaves Img empty and
    // Subsampling -1.
    const int channels = subsamp == TJSAMP_GRAY ? 1 : 3;
    Image img{std::uint64_t(w), std::uint64_t(h), channels,
              Bytes(std::size_t(w) * h * channels)};
    // A pitch of 0 asks TurboJPEG for rows packed at width times pixel size.
    if (tjDecompress2(tj, file.data(), file.size(), img.Pixels.data(), w, 0, h,
                      channels == 1 ? TJPF_GRAY : TJPF_RGB, 0) == 0) {
      result.Img = std::move(img);
      result.Subsampling = subsamp;
    }
  }
  tjDestroy(tj);
  return result;
}

// Equal images give 99 rather than dividing by zero; otherwise a mean squared error of 1 gives 10
// log10(65025), about 48.1 dB. b must hold at least as many samples as a.
double Psnr(const Image& a, const Image& b) {
  double se = 0;
  for (std::size_t i = 0; i < a.Pixels.size(); ++i) {
    const double d = double(a.Pixels[i]) - b.Pixels[i];
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.Pixels.size() / se);
}

Image DropAlphaChannel(const Image& img) {
  // Keeps the first 3 of 4 or the first 1 of 2 channels; other counts pass through unchanged.
  const int out = img.Channels == 4 ? 3 : img.Channels == 2 ? 1 : img.Channels;
  Image r{img.Width, img.Height, out, {}};
  for (std::size_t p = 0; p < img.Width * img.Height; ++p)
    for (int c = 0; c < out; ++c)
      r.Pixels.push_back(img.Pixels[p * img.Channels + c]);
  return r;
}

// A profile libpng accepts: a header whose size and signatures are right
// and an empty tag table, padded to `size` bytes.
Bytes MakeIccProfile(std::size_t size) {
  // Bytes from 132 on take their index's low byte, so the chunks of a split profile differ and one
  // put in the wrong place changes the result.
  Bytes p(size);
  for (std::size_t i = 132; i < size; ++i) p[i] = static_cast<std::uint8_t>(i);
  // The size goes big-endian into the first four bytes.
  p[0] = size >> 24, p[1] = size >> 16, p[2] = size >> 8, p[3] = size;
  std::memcpy(&p[8], "\x02\x10\x00\x00", 4);  // version 2.1
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], "RGB ", 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  // D50 illuminant, as the format requires.
  std::memcpy(&p[68], "\x00\x00\xf6\xd6\x00\x01\x00\x00\x00\x00\xd3\x2d", 12);
  return p;  // tag count at 128 stays 0
}

// The tiles fed by the engine's pyramid, wired as PyramidImage wires them.
struct DeepZoomRun {
  // Tiles is declared first, so it is built before Pyramid, which keeps a pointer to it, and
  // destroyed after it.
  DeepZoomTiles Tiles;
  RowPyramid Pyramid;
  DeepZoomRun(const DeepZoomOptions& o, std::uint64_t width,
              std::uint64_t height, int channels)
      : Tiles(o), Pyramid(width, height, TilePixelFormat(channels), {&Tiles}) {}
};

// Result is the Start or Finish error; Tiles is the count DeepZoomTiles reports as written.
struct BuildResult {
  Error Result;
  std::uint64_t Tiles = 0;
};

BuildResult Build(const Image& img, const DeepZoomOptions& base,
                  const fs::path& dir) {
  DeepZoomOptions o = base;
  o.TilesDir = dir.string();
  DeepZoomRun run(o, img.Width, img.Height, img.Channels);
  // A refused Start returns at once with Tiles 0.
  if (Error e = run.Pyramid.Start()) return {e};
  // Feeding stops at the first refused row; Finish still runs, and its error is what the caller
  // sees.
  for (std::uint64_t y = 0; y < img.Height; ++y)
    if (run.Pyramid.PushRow(img.At(0, y))) break;
  BuildResult r{run.Pyramid.Finish(), run.Tiles.TilesWritten()};
  return r;
}

// Every level folder holds exactly the expected tile names; calls `check`
// with each tile's file and the reference pixels it must show.
template <typename Check>
void ForEachTile(const Image& img, const DeepZoomOptions& o,
                 const fs::path& dir, Check check) {
  // The folder must hold one subfolder per reference level, and each level's file names must equal
  // the set TilePath gives for its grid.
  const std::vector<Image> levels = ReferenceLevels(img);
  const std::string ext = FormatExtension(o.Encoding.Format);
  std::set<std::string> levelDirs;
  for (const auto& e : fs::directory_iterator(dir))
    levelDirs.insert(e.path().filename().string());
  ASSERT_EQ(levelDirs.size(), levels.size());
  for (int l = 0; l < static_cast<int>(levels.size()); ++l) {
    const Image& level = levels[l];
    // Grid size per level is the length divided by the tile size, rounded up: 100 at tile 16 gives
    // 7 columns.
    const std::uint64_t cols = TileCount(level.Width, o.TileSize);
    const std::uint64_t rows = TileCount(level.Height, o.TileSize);
    std::set<std::string> expected, found;
    for (const auto& e : fs::directory_iterator(dir / std::to_string(l)))
      found.insert(std::to_string(l) + "/" + e.path().filename().string());
    for (std::uint64_t r = 0; r < rows; ++r)
      for (std::uint64_t c = 0; c < cols; ++c) {
        const std::string name = TilePath(l, c, r, ext);
        expected.insert(name);
        // The pixels a tile must show include the overlap on its inner sides, as TileSpan gives
        // them.
        const Span xs = TileSpan(level.Width, o.TileSize, o.Overlap, c);
        const Span ys = TileSpan(level.Height, o.TileSize, o.Overlap, r);
        SCOPED_TRACE(name);
        // check gets the tile file's bytes and the reference crop at the level's channel count.
        check(ReadBytes((dir / name).string()),
              Crop(level, xs, ys, level.Channels));
      }
    EXPECT_EQ(found, expected) << "level " << l;
  }
}

TEST(DziLayout, LevelsHalveRoundingUpDownToOnePixel) {
  struct Case {
    std::uint64_t W, H;
    int Levels;
  };
  // Levels number ceil(log2(max(W, H))) + 1: 30000 needs 2^15 = 32768, so 16 levels; 1024 gives 11
  // and 1025 gives 12.
  for (const Case& c : std::vector<Case>{{30000, 20000, 16},
                                         {1, 1, 1},
                                         {2, 1, 2},
                                         {1, 1000, 11},
                                         {1024, 3, 11},
                                         {1025, 3, 12},
                                         {150000, 7, 19},
                                         {255, 256, 9}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    EXPECT_EQ(LevelCount(c.W, c.H), c.Levels);
    EXPECT_EQ(LevelSize(c.W, c.H, c.Levels - 1), (Size{c.W, c.H}));
    EXPECT_EQ(LevelSize(c.W, c.H, 0), (Size{1, 1}));
    // Each lower level is the one above halved and rounded up, as the reference halving also does.
    for (int l = c.Levels - 1; l > 0; --l) {
      const Size above = LevelSize(c.W, c.H, l);
      EXPECT_EQ(LevelSize(c.W, c.H, l - 1),
                (Size{(above.Width + 1) / 2, (above.Height + 1) / 2}));
    }
  }
  EXPECT_EQ(LevelSize(30000, 20000, 14), (Size{15000, 10000}));
  // Level 8 of 30000 x 20000 lies 7 halvings below full size: 30000 goes 15000, 7500, 3750, 1875,
  // 938, 469, 235, and 20000 ends at 157.
  EXPECT_EQ(LevelSize(30000, 20000, 8), (Size{235, 157}));
  EXPECT_EQ(LevelSize(30000, 20000, 1), (Size{2, 2}));
  // 1000 halved 5 times, rounding up: 500, 250, 125, 63, 32.
  EXPECT_EQ(LevelSize(1, 1000, 5), (Size{1, 32}));
}

TEST(DziLayout, TileSpansCarryOverlapOnInnerSidesOnly) {
  struct Case {
    std::uint64_t Length;
    std::uint32_t Tile, Overlap;
    std::vector<Span> Spans;
  };
  // Tile i spans i x Tile - Overlap up to (i + 1) x Tile + Overlap, clipped to 0 and Length: for
  // 600/254/1 the middle tile is 253..509 and the last 507..600.
  const std::vector<Case> cases = {
      {600, 254, 1, {{0, 255}, {253, 509}, {507, 600}}},
      {508, 254, 1, {{0, 255}, {253, 508}}},
      {254, 254, 1, {{0, 254}}},
      {255, 254, 1, {{0, 255}, {253, 255}}},
      {1, 254, 1, {{0, 1}}},
      {508, 254, 0, {{0, 254}, {254, 508}}},
      {130, 64, 3, {{0, 67}, {61, 130}, {125, 130}}},
      {129, 64, 16, {{0, 80}, {48, 129}, {112, 129}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Length) + "/" + std::to_string(c.Tile) + "/" +
                 std::to_string(c.Overlap));
    // The tile count is Length / Tile rounded up; 255 at 254 gives 2, the second {253, 255}
    // holding one pixel of its own and one of overlap.
    ASSERT_EQ(TileCount(c.Length, c.Tile), c.Spans.size());
    for (std::size_t i = 0; i < c.Spans.size(); ++i)
      EXPECT_EQ(TileSpan(c.Length, c.Tile, c.Overlap, i), c.Spans[i]) << i;
  }
}

TEST(DziLayout, DescriptorAndTileNames) {
  EXPECT_EQ(Descriptor("jpg", 1, 254, 30000, 20000),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" "
            "Format=\"jpg\" Overlap=\"1\" TileSize=\"254\">\n"
            "<Size Width=\"30000\" Height=\"20000\"/>\n"
            "</Image>\n");
  EXPECT_EQ(Descriptor("png", 0, 512, 150000, 7),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" "
            "Format=\"png\" Overlap=\"0\" TileSize=\"512\">\n"
            "<Size Width=\"150000\" Height=\"7\"/>\n"
            "</Image>\n");
  // Tile paths are level/column_row.extension.
  EXPECT_EQ(TilePath(15, 117, 3, "jpg"), "15/117_3.jpg");
}

// 16-bit inputs become the tiles' 8 bits through the engine's converter
// before the halving.
TEST(TileSamples, SixteenBitsRoundToNearestForEveryValue) {
  // Each 16-bit value v fills all three channels of pixel v, so all 65536 values are checked.
  std::vector<std::uint16_t> in(3 * 65536);
  for (std::size_t v = 0; v < in.size(); ++v) in[v] = std::uint16_t(v / 3);
  Bytes out(in.size());
  const auto convert = RowConverter::Between(kRgb16, kRgb8);
  ASSERT_TRUE(convert);
  convert->Convert(reinterpret_cast<const std::uint8_t*>(in.data()), out.data(),
                   65536);
  for (std::size_t v = 0; v < in.size(); ++v)
    ASSERT_EQ(out[v], std::lround((v / 3) / 257.0)) << v;
}

// PNG tiles are lossless, so every tile of every level must equal the
// reference halving exactly: this checks the means, the bands, the overlap
// and the edges together.
TEST(DeepZoomTiles, PngTilesEqualTheReferenceLevels) {
  struct Case {
    std::uint64_t W, H;
    int Channels;
    std::uint32_t Tile, Overlap;
  };
  // The cases include a tile larger than the image, one-pixel rows and columns, each channel count
  // from 1 to 4 and overlap equal to the tile size.
  for (const Case& c : std::vector<Case>{{1, 1, 3, 254, 1},
                                         {1, 37, 3, 8, 1},
                                         {37, 1, 4, 8, 2},
                                         {100, 77, 3, 16, 1},
                                         {65, 130, 4, 16, 0},
                                         {33, 33, 1, 8, 3},
                                         {50, 21, 2, 8, 1},
                                         {64, 64, 3, 8, 8},
                                         {257, 9, 3, 64, 1}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + "x" +
                 std::to_string(c.Channels) + " tile " +
                 std::to_string(c.Tile) + "/" + std::to_string(c.Overlap));
    TempDir dir;
    // A seed derived from the size gives each case its own reproducible noise.
    const Image img = RandomImage(c.W, c.H, c.Channels,
                                  static_cast<unsigned>(c.W * 31 + c.H));
    DeepZoomOptions o;
    o.TileSize = c.Tile;
    o.Overlap = c.Overlap;
    o.Encoding.Format = TileFormat::Png;
    o.Threads = 2;
    const BuildResult r = Build(img, o, dir.Path());
    ASSERT_FALSE(r.Result) << r.Result.Message;
    std::uint64_t tiles = 0;
    ForEachTile(img, o, dir.Path(), [&](const Bytes& file, const Image& want) {
      ++tiles;
      const DecodedPng got = DecodePng(file);
      ASSERT_EQ(got.Img.Channels, want.Channels);
      ASSERT_EQ(got.Img.Width, want.Width);
      ASSERT_EQ(got.Img.Height, want.Height);
      EXPECT_TRUE(got.Img.Pixels == want.Pixels);
      // No profile was set, so no iCCP chunk may appear.
      EXPECT_TRUE(got.Icc.empty());
    });
    // The builder's own count must equal the number of tiles visited.
    EXPECT_EQ(r.Tiles, tiles);
  }
}

TEST(DeepZoomTiles, JpegTilesAreCloseToTheLevelsAndDropAlpha) {
  struct Case {
    int Channels, Quality, Subsampling;
  };
  // Expected subsampling per case: 4:4:4 at quality 90, 4:2:0 at 85, and grey for 1 or 2 channels.
  for (const Case& c : std::vector<Case>{{3, 90, TJSAMP_444},
                                         {4, 90, TJSAMP_444},
                                         {3, 85, TJSAMP_420},
                                         {1, 90, TJSAMP_GRAY},
                                         {2, 90, TJSAMP_GRAY}}) {
    SCOPED_TRACE(std::to_string(c.Channels) + " channels q" +
                 std::to_string(c.Quality));
    TempDir dir;
    const Image img = PhotoLikeImage(300, 200, c.Channels);
    DeepZoomOptions o;
    o.TileSize = 64;
    o.Overlap = 1;
    // The format stays at its default, which the decode below reads as JPEG.
    o.Encoding.Quality = c.Quality;
    const BuildResult r = Build(img, o, dir.Path());
    ASSERT_FALSE(r.Result) << r.Result.Message;
    ForEachTile(img, o, dir.Path(), [&](const Bytes& file, const Image& want) {
      const DecodedJpeg got = DecodeJpeg(file);
      // The reference drops alpha, which a JPEG tile cannot hold, before comparing.
      const Image opaque = DropAlphaChannel(want);
      ASSERT_EQ(got.Img.Width, want.Width);
      ASSERT_EQ(got.Img.Height, want.Height);
      EXPECT_EQ(got.Components, opaque.Channels);
      EXPECT_EQ(got.Subsampling, c.Subsampling);
      ASSERT_EQ(got.Img.Channels, opaque.Channels);
      // Tiles smaller than one 8 x 8 block (the top levels' 2 x 1, 3 x 2)
      // lose more to subsampled chroma; they are a few pixels of a
      // thumbnail.
      const bool block = want.Width >= 8 && want.Height >= 8;
      EXPECT_GE(Psnr(got.Img, opaque), block ? 35.0 : 30.0);
    });
  }
}

// JPEG tiles are fed to their compressors a row at a time as the levels
// fill. Each must be the very file TurboJPEG makes of the whole tile cut
// from the reference level: that checks the means, the rows each tile
// takes (overlap rows shared with the tile above included), the edges and
// the encoder's settings at once.
TEST(DeepZoomTiles, JpegTilesAreTheWholeTileEncodesOfTheReferenceLevels) {
  struct Case {
    std::uint64_t W, H;
    int Channels;
    std::uint32_t Tile, Overlap;
    int Quality;
    bool Profile;
  };
  // The shapes of the PNG test, with varied quality and two runs with a 70000-byte profile, more
  // than one chunk of 65519 bytes holds.
  for (const Case& c : std::vector<Case>{{1, 1, 3, 254, 1, 90, false},
                                         {1, 37, 3, 8, 1, 90, false},
                                         {37, 1, 4, 8, 2, 90, true},
                                         {100, 77, 3, 16, 1, 85, false},
                                         {65, 130, 4, 16, 0, 90, false},
                                         {33, 33, 1, 8, 3, 90, false},
                                         {50, 21, 2, 8, 1, 97, false},
                                         {64, 64, 3, 8, 8, 90, false},
                                         {70, 300, 3, 16, 5, 75, true},
                                         {257, 9, 3, 64, 1, 90, false}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + "x" +
                 std::to_string(c.Channels) + " tile " +
                 std::to_string(c.Tile) + "/" + std::to_string(c.Overlap) +
                 " q" + std::to_string(c.Quality));
    TempDir dir;
    const Image img = PhotoLikeImage(c.W, c.H, c.Channels);
    DeepZoomOptions o;
    o.TileSize = c.Tile;
    o.Overlap = c.Overlap;
    o.Encoding.Quality = c.Quality;
    if (c.Profile) o.Encoding.IccProfile = MakeIccProfile(70000);
    o.Threads = 3;
    const BuildResult r = Build(img, o, dir.Path());
    ASSERT_FALSE(r.Result) << r.Result.Message;
    // One encoder, sized for the widest tile, the tile plus overlap on both sides, serves every
    // tile in turn; Bytes() gives the last encode.
    JpegEncoder whole(JpegTileSettings(o.Encoding), c.Tile + 2 * c.Overlap,
                      c.Channels);
    std::uint64_t tiles = 0;
    ForEachTile(img, o, dir.Path(), [&](const Bytes& file, const Image& want) {
      ++tiles;
      std::string error;
      ASSERT_TRUE(whole.Encode(want.Pixels.data(),
                               static_cast<std::uint32_t>(want.Width),
                               static_cast<std::uint32_t>(want.Height),
                               want.Width * want.Channels, error))
          << error;
      // Byte-for-byte equality: the file built a row at a time must be exactly the whole-tile
      // encode.
      EXPECT_TRUE(file == whole.Bytes());
    });
    EXPECT_EQ(r.Tiles, tiles);
  }
}

// Another output of the same pyramid, here one that keeps the middle
// levels' rows in places of its own and spoils each once it is taken (as
// a ring filled again would), does not change a tile: the tiles then get
// rows that are not in their own slots and must copy them.
class SpoilingOutput : public PyramidOutput {
 public:
  // Returns the same fixed range whatever the image size.
  PyramidLevelRange Levels(std::uint64_t, std::uint64_t) const override {
    return {0, 3};
  }
  Error Start(const PyramidShape& shape) override {
    // One row buffer per level kept, sized to that level's width times the pixel size; levels past
    // the shape's count are skipped.
    for (int k = 0; k <= 3 && k < static_cast<int>(shape.Levels.size()); ++k)
      slots_.emplace_back(shape.Levels[k].Width * shape.Format.PixelBytes());
    return {};
  }
  std::uint8_t* RowSlot(int level, std::uint64_t) override {
    // Every row of a level is placed in the same buffer.
    return slots_[level].data();
  }
  Error Row(int level, std::uint64_t, const std::uint8_t*) override {
    // Once a row has been taken it is overwritten with 0x5A bytes, so any other output still
    // reading that buffer would see them.
    std::memset(slots_[level].data(), 0x5A, slots_[level].size());
    ++Rows;
    return {};
  }
  Error Finish() override { return {}; }
  void Cancel() override {}
  // Rows received over all kept levels.
  std::uint64_t Rows = 0;

 private:
  std::vector<Bytes> slots_;
};

TEST(DeepZoomTiles, AnotherOutputOfThePyramidChangesNoTile) {
  for (TileFormat format : {TileFormat::Jpeg, TileFormat::Png}) {
    SCOPED_TRACE(FormatExtension(format));
    TempDir dir;
    const Image img = PhotoLikeImage(150, 97, 4);
    DeepZoomOptions o;
    o.TileSize = 32;
    o.Overlap = 2;
    o.Encoding.Format = format;
    // The tiles alone give the reference for the shared run.
    ASSERT_FALSE(Build(img, o, dir.Path() / "alone").Result);
    o.TilesDir = (dir.Path() / "beside").string();
    SpoilingOutput other;
    DeepZoomTiles tiles(o);
    RowPyramid pyramid(img.Width, img.Height, TilePixelFormat(4),
                       {&other, &tiles});
    ASSERT_FALSE(pyramid.Start());
    for (std::uint64_t y = 0; y < img.Height; ++y)
      ASSERT_FALSE(pyramid.PushRow(img.At(0, y)));
    ASSERT_FALSE(pyramid.Finish());
    // 184 rows: 97, 49, 25 and 13 are the heights of the four largest levels of 150 x 97, each
    // halving rounded up.
    EXPECT_EQ(other.Rows, 97u + 49 + 25 + 13);
    std::uint64_t compared = 0;
    for (const auto& e :
         fs::recursive_directory_iterator(dir.Path() / "alone")) {
      if (!e.is_regular_file()) continue;
      const fs::path rel = fs::relative(e.path(), dir.Path() / "alone");
      EXPECT_TRUE(ReadBytes(e.path().string()) ==
                  ReadBytes((dir.Path() / "beside" / rel).string()))
          << rel;
      ++compared;
    }
    // Every tile of the reference run was compared and the shared run wrote as many; more than 30
    // means several levels took part.
    EXPECT_EQ(compared, tiles.TilesWritten());
    EXPECT_GT(compared, 30u);
  }
}

// A tile that does not get its last row leaves no file behind, whether it
// is dropped or its stream goes away.
TEST(JpegRowStream, AnUnfinishedTileLeavesNoFile) {
  TempDir dir;
  // Noise, so that the rows fill the output buffer before the tile ends.
  const Image img = RandomImage(300, 40, 3, 5);
  std::string error;
  {
    JpegRowStream stream(JpegSettings{}, 3);
    // Start is given the full 300 x 40 size, but only 39 rows follow.
    ASSERT_TRUE(stream.Start(300, 40, dir.File("a.jpg"), error)) << error;
    for (int y = 0; y < 39; ++y)
      ASSERT_TRUE(stream.WriteRow(img.At(0, y), error)) << error;
    EXPECT_TRUE(stream.Active());
    // The file already exists mid-tile, so Abort must remove it.
    EXPECT_TRUE(fs::exists(dir.File("a.jpg")));
    stream.Abort();
    EXPECT_FALSE(fs::exists(dir.File("a.jpg")));
    // The stream serves the next tile as if new.
    ASSERT_TRUE(stream.Start(300, 40, dir.File("b.jpg"), error)) << error;
    for (int y = 0; y < 40; ++y)
      ASSERT_TRUE(stream.WriteRow(img.At(0, y), error)) << error;
    // After its last row the stream is no longer active and refuses another row.
    EXPECT_FALSE(stream.Active());
    EXPECT_FALSE(stream.WriteRow(img.At(0, 0), error));
    // c.jpg is left one row short, then the stream is destroyed at the block's end.
    ASSERT_TRUE(stream.Start(300, 40, dir.File("c.jpg"), error)) << error;
    for (int y = 0; y < 39; ++y)
      ASSERT_TRUE(stream.WriteRow(img.At(0, y), error)) << error;
  }
  EXPECT_FALSE(fs::exists(dir.File("c.jpg")));
  // The finished tile decodes at full size.
  const DecodedJpeg b = DecodeJpeg(ReadBytes(dir.File("b.jpg")));
  EXPECT_EQ(b.Img.Width, 300u);
  EXPECT_EQ(b.Img.Height, 40u);
}

TEST(DeepZoomTiles, EveryTileCarriesTheColourProfile) {
  // Over two JPEG segments' worth, so the chunking shows.
  const Bytes icc = MakeIccProfile(140000);
  for (TileFormat format : {TileFormat::Jpeg, TileFormat::Png}) {
    SCOPED_TRACE(FormatExtension(format));
    TempDir dir;
    const Image img = PhotoLikeImage(70, 40, 3);
    DeepZoomOptions o;
    o.TileSize = 32;
    o.Encoding.Format = format;
    o.Encoding.IccProfile = icc;
    ASSERT_FALSE(Build(img, o, dir.Path()).Result);
    ForEachTile(img, o, dir.Path(), [&](const Bytes& file, const Image& want) {
      if (format == TileFormat::Png) {
        const DecodedPng got = DecodePng(file);
        EXPECT_TRUE(got.Icc == icc);
        // PNG is lossless, so the pixels must match exactly too.
        EXPECT_TRUE(got.Img.Pixels == want.Pixels);
      } else {
        const DecodedJpeg got = DecodeJpeg(file);
        EXPECT_TRUE(got.IccChunksValid);
        EXPECT_TRUE(got.Icc == icc);
        // JPEG pixels need only be close, 35 dB or better.
        EXPECT_GE(Psnr(got.Img, want), 35.0);
      }
    });
  }
}

TEST(JpegIccSegments, SplitsIn65519ByteChunksUpTo255) {
  Bytes segments;
  // An empty profile writes no segment and succeeds.
  EXPECT_TRUE(JpegIccSegments({}, segments));
  EXPECT_TRUE(segments.empty());
  const Bytes icc = MakeIccProfile(65519 + 1);
  ASSERT_TRUE(JpegIccSegments(icc, segments));
  // Each segment adds 18 bytes: FF E2, 2 length bytes, the 12-byte identifier, the sequence number
  // and the count.
  ASSERT_EQ(segments.size(), 2 * 18 + icc.size());
  // First segment: full length 65535, chunk 1 of 2.
  EXPECT_EQ(Bytes(segments.begin(), segments.begin() + 4),
            (Bytes{0xFF, 0xE2, 0xFF, 0xFF}));
  EXPECT_EQ(segments[16], 1);
  EXPECT_EQ(segments[17], 2);
  // The second segment starts after the first's 2 marker bytes and its 65535 counted bytes.
  const std::size_t second = 2 + 65535;
  EXPECT_EQ(Bytes(segments.begin() + second, segments.begin() + second + 4),
            (Bytes{0xFF, 0xE2, 0x00, 0x11}));  // 2 + 12 + 2 + 1
  EXPECT_EQ(segments[second + 16], 2);
  EXPECT_EQ(segments.back(), icc.back());
  // The chunk count is one byte, so 255 chunks is the most: 255 x 65519 bytes fit and one more
  // does not.
  EXPECT_TRUE(JpegIccSegments(Bytes(255 * 65519), segments));
  EXPECT_FALSE(JpegIccSegments(Bytes(255 * 65519 + 1), segments));
}

TEST(DeepZoomTiles, RowsMissingOrExtraAreFailures) {
  const Image img = RandomImage(20, 10, 3, 1);
  DeepZoomOptions o;
  o.TileSize = 8;
  {
    // Nine of ten rows: Finish must report the missing row.
    TempDir dir;
    o.TilesDir = dir.Path().string();
    DeepZoomRun b(o, 20, 10, 3);
    ASSERT_FALSE(b.Pyramid.Start());
    for (int y = 0; y < 9; ++y) ASSERT_FALSE(b.Pyramid.PushRow(img.At(0, y)));
    EXPECT_TRUE(b.Pyramid.Finish());
  }
  {
    // All ten rows, then an eleventh: that push and Finish both fail.
    TempDir dir;
    o.TilesDir = dir.Path().string();
    DeepZoomRun b(o, 20, 10, 3);
    ASSERT_FALSE(b.Pyramid.Start());
    for (int y = 0; y < 10; ++y) ASSERT_FALSE(b.Pyramid.PushRow(img.At(0, y)));
    EXPECT_TRUE(b.Pyramid.PushRow(img.At(0, 0)));
    EXPECT_TRUE(b.Pyramid.Finish());
  }
  {
    // After Cancel the pyramid takes no more rows and Finish fails.
    TempDir dir;
    o.TilesDir = dir.Path().string();
    DeepZoomRun b(o, 20, 10, 3);
    ASSERT_FALSE(b.Pyramid.Start());
    for (int y = 0; y < 5; ++y) ASSERT_FALSE(b.Pyramid.PushRow(img.At(0, y)));
    b.Pyramid.Cancel();
    EXPECT_TRUE(b.Pyramid.PushRow(img.At(0, 5)));
    EXPECT_TRUE(b.Pyramid.Finish());
  }
}

// Refused before any row or tile: options out of range, rows the tiles
// cannot hold (16 bits, CMYK, five channels), a folder that cannot be made.
TEST(DeepZoomTiles, RejectsBadOptionsAndUnmakeableFolders) {
  TempDir dir;
  // A plain file, so that a tile folder below it cannot be made.
  WriteBytes(dir.File("plain"), {1});
  struct Case {
    DeepZoomOptions Options;
    std::uint64_t Width = 10, Height = 10;
    PixelFormat Format = kRgb8;
  };
  Case good;
  good.Options.TilesDir = dir.File("ok");
  // Nine copies of a case that starts, each changed in one way: zero width, a CMYK format, overlap
  // 300, quality 0, a profile one byte over what JpegIccSegments accepts, a folder under a file,
  // tile size 0, 16-bit RGB or CMYK without the flag set.
  std::vector<Case> bad(9, good);
  bad[0].Width = 0;
  bad[1].Format = {SampleType::U8, ColorModel::Cmyk, true};
  bad[2].Options.Overlap = 300;
  bad[3].Options.Encoding.Quality = 0;
  bad[4].Options.Encoding.IccProfile.resize(255 * 65519 + 1);
  bad[5].Options.TilesDir = dir.File("plain") + "/sub";
  bad[6].Options.TileSize = 0;
  bad[7].Format = kRgb16;
  bad[8].Format = {SampleType::U8, ColorModel::Cmyk, false};
  for (std::size_t i = 0; i < bad.size(); ++i) {
    DeepZoomTiles tiles(bad[i].Options);
    RowPyramid b(bad[i].Width, bad[i].Height, bad[i].Format, {&tiles});
    const Error error = b.Start();
    EXPECT_TRUE(error) << i;
    EXPECT_FALSE(error.Message.empty()) << i;
    // 60 bytes hold one 10-pixel row at up to 6 bytes a pixel, so the pointer passed has room for
    // a row of any of these formats.
    EXPECT_TRUE(b.PushRow(Bytes(60).data())) << i;
  }
  // The unchanged case must start, so each failure above comes from its one change.
  DeepZoomTiles tiles(good.Options);
  RowPyramid b(good.Width, good.Height, good.Format, {&tiles});
  EXPECT_FALSE(b.Start());
}

// A disk that takes no more bytes: the builder must say so, stop taking
// rows, and leave no half-written tile behind.
TEST(DeepZoomTiles, FullDiskIsReportedAndLeavesNoPartialTile) {
  for (TileFormat format : {TileFormat::Jpeg, TileFormat::Png}) {
    SCOPED_TRACE(FormatExtension(format));
    TempDir dir;
    const Image img = PhotoLikeImage(200, 300, 3);
    // Write failures are injected in a child process so they never reach the parent; the child
    // reports through its exit code, 10 to 13 naming the step that went wrong.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DeepZoomOptions o;
      o.TileSize = 64;
      o.Encoding.Format = format;
      o.TilesDir = dir.Path().string();
      DeepZoomRun b(o, img.Width, img.Height, 3);
      // _exit leaves the child without running the test framework's exit handlers.
      if (b.Pyramid.Start()) _exit(10);
      FailWritesFromNowOn();
      std::uint64_t y = 0;
      while (y < img.Height && !b.Pyramid.PushRow(img.At(0, y))) ++y;
      const Error r = b.Pyramid.Finish();
      if (!r) _exit(11);
      if (r.Message.find("Cannot write") == std::string::npos) _exit(12);
      // The reader was held back: rows stopped being taken.
      if (y == img.Height) _exit(13);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0 means Finish reported a write error and rows stopped before the last.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // No regular file may remain anywhere under the tile folder.
    for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
      EXPECT_FALSE(e.is_regular_file()) << e.path();
  }
}

TEST(ViewerPage, ShowsThePyramidInlineWithTheScriptBesideIt) {
  // The name holds a quote and angle brackets so escaping shows: HTML entities in the title,
  // percent-encoding in the URL.
  const std::string page = ViewerPage("my pic\"<1>", "png", 2, 510, 30000, 7);
  EXPECT_NE(page.find("<script src=\"openseadragon.min.js\"></script>"),
            std::string::npos);
  EXPECT_NE(page.find("<title>my pic&quot;&lt;1&gt;</title>"),
            std::string::npos);
  // The tile folder as a relative URL: nothing that ends the string or the
  // script, nor '#' or '?' that would end the path.
  EXPECT_NE(page.find("Url: \"my%20pic%22%3C1%3E_files/\""), std::string::npos);
  // The options appear as quoted strings.
  for (const char* part :
       {"Format: \"png\"", "Overlap: \"2\"", "TileSize: \"510\"",
        "Size: { Width: \"30000\", Height: \"7\" }"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
}

TEST(ViewerPage, WritesThePageAndCopiesTheScript) {
  TempDir dir;
  // The script holds a 0 and a 255 byte, so a copy that handled it as text would show.
  const Bytes script = {'v', 'a', 'r', ' ', 'x', ';', 0, 255};
  WriteBytes(dir.File("osd.js"), script);
  fs::create_directories(dir.Path() / "out");
  const std::string out = (dir.Path() / "out").string();
  std::string error;
  ASSERT_TRUE(WriteViewerPage(out, "pic", "<page>", dir.File("osd.js"), error))
      << error;
  EXPECT_EQ(ReadBytes(out + "/pic.html"),
            (Bytes{'<', 'p', 'a', 'g', 'e', '>'}));
  EXPECT_EQ(ReadBytes(out + "/openseadragon.min.js"), script);

  // A missing script: no page, and the script an earlier page uses stays.
  EXPECT_FALSE(
      WriteViewerPage(out, "other", "<page>", dir.File("none.js"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(out + "/other.html"));
  EXPECT_EQ(ReadBytes(out + "/openseadragon.min.js"), script);
}

}  // namespace
}  // namespace trelvi::test
