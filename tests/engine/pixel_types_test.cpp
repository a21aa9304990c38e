/*
 * Checks that inputs of every pixel type are read as the program that wrote them meant. An
 * embedded Python script writes each file, its expected rows and a line of cases.txt into a
 * temporary folder. WriteCases parses that list into Case values. The test then describes each
 * file, compares its format and description line, and compares all rows from ReadAllRows with the
 * expected bytes, exactly or within a per-case tolerance.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/image_input.h"
#include "support/fixtures.h"
#include "ui/pixel_info.h"

// Inputs of every pixel type, each written by a program of its own
// (tifffile, Pillow, libvips, ImageMagick, psd-tools), read back row by row
// and compared to the pixels that program was given, turned into the rows
// the engine promises: grey 0 black, palettes as RGB of each entry's high
// byte, ink 0 for none, half floats widened, associated alpha
// un-premultiplied.
namespace trelvi {
namespace {

using test::TempDir;

// Writes every case into the folder: <name>.<ext>, <name>.rows (the rows
// expected in memory, the machine's order) and a line of cases.txt:
// "<file> <model> <sample> <alpha> <pixels line>".
constexpr const char* kWriter = R"PY(
import os, sys, subprocess
import numpy as np
import tifffile
from PIL import Image
from psd_tools import PSDImage

out = sys.argv[1]
rng = np.random.default_rng(26)
H, W = 7, 37
lines = []

def case(name, expect, model, alpha, line, tolerance=0):
    sample = {np.dtype('uint8'): 'u8', np.dtype('uint16'): 'u16',
              np.dtype('float32'): 'f32'}[expect.dtype]
    np.ascontiguousarray(expect).tofile(os.path.join(out, name + '.rows'))
    lines.append('%s %s %s %d %d %s' % (name, model, sample, alpha, tolerance,
                                        line))

def tif(name, data, expect, model, alpha, line, **kw):
    tifffile.imwrite(os.path.join(out, name), data, **kw)
    case(name, expect, model, alpha, line)

u8 = lambda *s: rng.integers(0, 256, s, dtype=np.uint8)
u16 = lambda *s: rng.integers(0, 65536, s, dtype=np.uint16)

g = u16(H, W)
tif('grey16be.tif', g, g, 'grey', 0, 'Grey, 16-bit', byteorder='>',
    photometric='minisblack')
tif('grey16white.tif', g, 65535 - g, 'grey', 0, 'Grey, 16-bit',
    photometric='miniswhite')
g8 = u8(H, W)
tif('grey8tiled.tif', g8, g8, 'grey', 0, 'Grey, 8-bit',
    photometric='minisblack', tile=(16, 16), compression='zlib')
b = rng.integers(0, 2, (H, W)).astype(bool)
tif('bilevel.tif', b, np.where(b, 0, 255).astype(np.uint8), 'grey', 0,
    'Bilevel, 1-bit', photometric='miniswhite')
ga = u8(H, W, 2)
tif('greyalpha.tif', ga, ga, 'grey', 1, 'Grey with alpha, 8-bit',
    photometric='minisblack', extrasamples=['unassalpha'])

# Associated alpha: colour x 255 / alpha, rounded, capped; 0 where alpha 0.
pre = u8(H, W, 4)
pre[0, :4, 3] = [0, 1, 128, 255]
a = pre[..., 3:].astype(np.int64)
un = np.where(a == 0, 0, np.minimum(255, (pre[..., :3].astype(np.int64) * 255 + a // 2) //
                                     np.maximum(a, 1)))
want = np.concatenate([un, a], axis=2).astype(np.uint8)
tif('premultiplied.tif', pre, want, 'rgb', 1, 'RGB with alpha, 8-bit',
    photometric='rgb', extrasamples=['assocalpha'])

idx = u8(H, W)
cmap = u16(3, 256)
tif('palette.tif', idx, (cmap[:, idx] >> 8).transpose(1, 2, 0).astype(np.uint8),
    'rgb', 0, 'Palette, 8-bit', photometric='palette', colormap=cmap)

c = u8(H, W, 4)
tif('cmyk8.tif', c, c, 'cmyk', 0, 'CMYK, 8-bit', photometric='separated')
c16 = u16(H, W, 5)
tif('cmyka16.tif', c16.transpose(2, 0, 1), c16, 'cmyk', 1, 'CMYK with alpha, 16-bit',
    photometric='separated', extrasamples=['unassalpha'], planarconfig='separate')

f = rng.random((H, W, 3), dtype=np.float32) * 2 - 0.5
tif('rgbf32.tif', f, f, 'rgb', 1 * 0, 'RGB, 32-bit floating point',
    photometric='rgb', compression='zlib')
fa = rng.random((H, W, 2), dtype=np.float32)
tif('greyalphaf32.tif', fa, fa, 'grey', 1,
    'Grey with alpha, 32-bit floating point', photometric='minisblack',
    extrasamples=['unassalpha'])
h = (rng.random((H, W, 4)) * 4 - 1).astype(np.float16)
tif('rgbaf16.tif', h, h.astype(np.float32), 'rgb', 1,
    'RGB with alpha, 16-bit floating point', photometric='rgb',
    extrasamples=['unassalpha'])

# libvips writes the floating-point predictor.
fg = rng.random((H, W), dtype=np.float32)
tifffile.imwrite(os.path.join(out, 'plain.tif'), fg, photometric='minisblack')
subprocess.run(['vips', 'tiffsave', os.path.join(out, 'plain.tif'),
                os.path.join(out, 'predicted.tif'), '--compression', 'deflate',
                '--predictor', 'float'], check=True)
case('predicted.tif', fg, 'grey', 0, 'Grey, 32-bit floating point')

# ImageMagick packs 4-bit grey.
g4 = (u8(H, W) >> 4) * 17
Image.fromarray(g4, 'L').save(os.path.join(out, 'g8.png'))
subprocess.run(['convert', os.path.join(out, 'g8.png'), '-depth', '4',
                '-type', 'Grayscale', '-compress', 'LZW',
                os.path.join(out, 'grey4.tif')], check=True)
case('grey4.tif', g4, 'grey', 0, 'Grey, 4-bit')

# YCbCr: Pillow's JPEG-compressed file, and libtiff's copy of it without
# compression (subsampled YCbCr as stored), each against Pillow's reading.
rgb = np.repeat(np.repeat(u8(4, 19, 3), 2, axis=0), 2, axis=1)[:H, :W]
Image.fromarray(rgb).save(os.path.join(out, 'ycbcrjpeg.tif'),
                          compression='jpeg')
case('ycbcrjpeg.tif',
     np.asarray(Image.open(os.path.join(out, 'ycbcrjpeg.tif')).convert('RGB')),
     'rgb', 0, 'RGB, 8-bit')
subprocess.run(['tiffcp', '-c', 'none', os.path.join(out, 'ycbcrjpeg.tif'),
                os.path.join(out, 'ycbcrraw.tif')], check=True)
case('ycbcrraw.tif',
     np.asarray(Image.open(os.path.join(out, 'ycbcrraw.tif')).convert('RGB')),
     'rgb', 0, 'RGB, 8-bit')

# psd-tools writes greyscale, RGB and CMYK documents; what it reads of
# them is the oracle (its writer stores CMYK as given, its reader and ours
# take the file's ink as inverted, as the format has it).
for mode, model, line, shape in [('L', 'grey', 'Grey, 8-bit', (H, W)),
                                 ('RGB', 'rgb', 'RGB, 8-bit', (H, W, 3)),
                                 ('CMYK', 'cmyk', 'CMYK, 8-bit', (H, W, 4))]:
    path = os.path.join(out, mode + '.psd')
    PSDImage.frompil(Image.fromarray(u8(*shape), mode)).save(path)
    case(mode + '.psd', np.asarray(PSDImage.open(path).topil()), model, 0,
         line)

# ImageMagick's RGBA document marks its merged transparency; psd-tools
# shows its colours un-blended from white.
rgba = u8(H, W, 4)
rgba[0, :3, 3] = [0, 1, 255]
Image.fromarray(rgba, 'RGBA').save(os.path.join(out, 'rgba.png'))
subprocess.run(['convert', os.path.join(out, 'rgba.png'),
                os.path.join(out, 'transparent.psd')], check=True)
# psd-tools truncates where the rule rounds, and keeps the colour of
# pixels without alpha, which the rule makes 0.
shown = np.asarray(PSDImage.open(os.path.join(out, 'transparent.psd')).topil())
shown = np.where(shown[..., 3:] == 0, [0, 0, 0, 0], shown).astype(np.uint8)
case('transparent.psd', shown, 'rgb', 1, 'RGB with alpha, 8-bit', 1)

open(os.path.join(out, 'cases.txt'), 'w').write('\n'.join(lines) + '\n')
)PY";

// One file to check: its full path, the description line it must be given, the pixel format
// expected and the allowed difference.
struct Case {
  std::string File, Line;
  PixelFormat Format;
  // This is the largest absolute difference allowed per byte. Only the transparent PSD case sets
  // 1; all others must match exactly.
  int Tolerance = 0;  // in 8-bit samples
};

// Each list line is read as file, model, sample, alpha flag, tolerance, and then the description
// line as the rest.
std::vector<Case> WriteCases(const TempDir& dir) {
  std::ofstream(dir.File("writer.py")) << kWriter;
  const std::string command = "/usr/bin/python3 " + dir.File("writer.py") +
                              " " + dir.Dir() + " >" + dir.File("log") +
                              " 2>&1";
  // The script's output goes to the log; a failure reports only the log's size. EXPECT lets the
  // test go on, and an empty list then fails the count check.
  EXPECT_EQ(std::system(command.c_str()), 0)
      << test::ReadBytes(dir.File("log")).size();
  std::vector<Case> cases;
  std::ifstream list(dir.File("cases.txt"));
  std::string text;
  // For example, "cmyka16.tif cmyk u16 1 0 CMYK with alpha, 16-bit" gives Cmyk, U16, alpha,
  // tolerance 0 and the line "CMYK with alpha, 16-bit".
  while (std::getline(list, text)) {
    std::istringstream in(text);
    std::string file, model, sample;
    int alpha = 0, tolerance = 0;
    in >> file >> model >> sample >> alpha >> tolerance;
    std::string line;
    // The description holds spaces, so it is taken as the rest of the line after skipping leading
    // whitespace.
    std::getline(in >> std::ws, line);
    PixelFormat f;
    // Any model other than grey or rgb is taken as Cmyk, and any sample other than u8 or u16 as
    // F32.
    f.Model = model == "grey"  ? ColorModel::Grey
              : model == "rgb" ? ColorModel::Rgb
                               : ColorModel::Cmyk;
    f.Sample = sample == "u8"    ? SampleType::U8
               : sample == "u16" ? SampleType::U16
                                 : SampleType::F32;
    f.Alpha = alpha != 0;
    // The path is stored whole; the expected rows are found by adding ".rows" to it.
    cases.push_back({dir.File(file), line, f, tolerance});
  }
  return cases;
}

// Rows are read top to bottom and joined, RowBytes each. Failures are EXPECTs, so a bad row still
// adds bytes and shows up in the comparison.
std::vector<std::uint8_t> ReadAllRows(const TFileInfo& info) {
  ImageInput in;
  EXPECT_FALSE(in.Open(info));
  std::vector<std::uint8_t> rows;
  for (std::uint32_t y = 0; y < info.Height; ++y) {
    EXPECT_EQ(in.ReadRow(y), in.RowBytes()) << y;
    rows.insert(rows.end(), in.Row(), in.Row() + in.RowBytes());
  }
  return rows;
}

TEST(PixelTypes, EveryTypeReadsAsItsWriterWroteIt) {
  TempDir dir;
  const std::vector<Case> cases = WriteCases(dir);
  // The script writes 20 cases: 12 TIFFs from arrays, the predicted, 4-bit and two YCbCr TIFFs,
  // three PSDs and the transparent PSD.
  ASSERT_EQ(cases.size(), 20u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    TFileInfo info;
    info.FileName = c.File;
    const Error e = DescribeFile(info);
    ASSERT_TRUE(info.ImageIsOk) << e.Message;
    EXPECT_EQ(info.Format, c.Format) << FormatName(info.Format);
    EXPECT_EQ(rules::PixelsDescription(info), c.Line);
    const std::vector<std::uint8_t> got = ReadAllRows(info);
    const std::vector<std::uint8_t> want = test::ReadBytes(c.File + ".rows");
    if (c.Tolerance == 0) {
      EXPECT_EQ(got, want);
      continue;
    }
    ASSERT_EQ(got.size(), want.size());
    // The bytes are promoted to int before subtracting, so a negative difference is measured
    // correctly. For example, 200 against 201 gives 1, within a tolerance of 1.
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_LE(std::abs(got[i] - want[i]), c.Tolerance) << "byte " << i;
  }
}

}  // namespace
}  // namespace trelvi
