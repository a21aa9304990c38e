/*
 * Builds a small CMYK output profile with Little CMS, writes it and the embedded Python checks
 * into a temporary directory, and runs the checks once against the built command line. The script
 * makes its own TIFF inputs, drives the command line over them into one output folder, and checks
 * every result with readers other than the program's. Each failed check only adds a line to a
 * list, so one run reports every failure; the script prints the list and exits 1 when it is not
 * empty. The C++ side needs only that exit status and shows the script's log when it is not zero.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

// Every output of the command line for inputs of every pixel type, checked
// by independent readers: tifffile (TIFF), psd-tools (PSD), numpy (RAW,
// KRO), Pillow (CMYK made RGB, without and with a profile through its
// Little CMS binding) and the refusals with their words.
namespace trelvi {
namespace {

using test::TempDir;

// Takes the command line, the output folder and the profile's path as its three arguments. Every
// run adds -q, -y and -o out, so each output lands in that folder under its input's stem, which
// the checks then open by name. The inputs are random but seeded, so every run sees the same
// pixels, 9 rows by 23 columns. The profile goes into only one input, cp.tif, so that the other
// CMYK checks stay without a profile.
constexpr const char* kChecks = R"PY(
import os, subprocess, sys
import numpy as np
import tifffile
from PIL import Image, ImageCms
from psd_tools import PSDImage

cli, out, profile = sys.argv[1], sys.argv[2], sys.argv[3]
rng = np.random.default_rng(2026)
H, W = 9, 23
failures = []

def run(*args):
    return subprocess.run([cli] + list(args) + ['-q', '-y', '-o', out],
                          capture_output=True, text=True)

def expect(ok, what):
    if not ok:
        failures.append(what)

def src(name, data, **kw):
    path = os.path.join(out, 'in', name)
    tifffile.imwrite(path, data, **kw)
    return path

def tiff_out(path):
    # Decompressed by libtiff, predictors undone, for tifffile to read.
    plain = path + '.plain.tif'
    subprocess.run(['tiffcp', '-c', 'none', path, plain], check=True)
    with tifffile.TiffFile(plain) as t:
        page = t.pages[0]
        return page.asarray(), page.photometric, page.tags

os.makedirs(os.path.join(out, 'in'))
g16 = rng.integers(0, 65536, (H, W), dtype=np.uint16)
c8 = rng.integers(0, 256, (H, W, 4), dtype=np.uint8)
c16 = rng.integers(0, 65536, (H, W, 4), dtype=np.uint16)
fa = (rng.random((H, W, 4), dtype=np.float32) * 3 - 1)
ga = rng.integers(0, 256, (H, W, 2), dtype=np.uint8)
inputs = {
    'g16': src('g16.tif', g16, photometric='minisblack'),
    'c8': src('c8.tif', c8, photometric='separated'),
    'c16': src('c16.tif', c16, photometric='separated'),
    'fa': src('fa.tif', fa, photometric='rgb', extrasamples=['unassalpha']),
    'ga': src('ga.tif', ga, photometric='minisblack',
              extrasamples=['unassalpha']),
}

# TIFF, every codec: the model, depth and floats kept, alpha dropped.
tiffs = [('g16', g16, 'MINISBLACK'), ('c8', c8, 'SEPARATED'),
         ('c16', c16, 'SEPARATED'), ('fa', fa[..., :3], 'RGB'),
         ('ga', ga[..., 0], 'MINISBLACK')]
for codec in ['tif', 'tif-lzw', 'tif-deflate', 'tif-zstd']:
    for name, want, photometric in tiffs:
        r = run('convert', inputs[name], '-f', codec)
        expect(r.returncode == 0, '%s %s: %s' % (codec, name, r.stderr))
        got, photo, tags = tiff_out(os.path.join(out, name + '.tif'))
        expect(photo.name == photometric, '%s %s photometric %s' %
               (codec, name, photo.name))
        expect(got.dtype == want.dtype and np.array_equal(got, want),
               '%s %s pixels' % (codec, name))
        if name == 'fa':
            predictor = tiffcp = tifffile.TiffFile(
                os.path.join(out, name + '.tif')).pages[0].predictor
            expect(predictor == (3 if codec in ('tif-deflate', 'tif-zstd')
                                 else 1), '%s predictor %s' % (codec, predictor))
        if name.startswith('c'):
            expect(tags['InkSet'].value == 1, 'InkSet')

# PSD: greyscale and CMYK documents at the input's depth.
for name, want, mode in [('g16', g16, 1), ('c8', c8, 4), ('c16', c16, 4)]:
    r = run('convert', inputs[name], '-f', 'psd')
    expect(r.returncode == 0, 'psd %s: %s' % (name, r.stderr))
    psd = PSDImage.open(os.path.join(out, name + '.psd'))
    expect(int(psd.color_mode) == mode and psd.depth == want.dtype.itemsize * 8,
           'psd %s mode %s depth %s' % (name, psd.color_mode, psd.depth))
    got = psd.numpy()  # 0..1 as stored: ink inverted
    if mode == 4:
        got = 1 - got
    expect(np.allclose(got.reshape(want.shape) * np.iinfo(want.dtype).max,
                       want, atol=0.5), 'psd %s pixels' % name)

# RAW and KRO: grey repeated into R, G and B; KRO keeps grey's alpha.
r = run('convert', inputs['ga'], '-f', 'raw')
raw = np.fromfile(os.path.join(out, 'ga_%dX%d.raw' % (W, H)), np.uint8)
expect(np.array_equal(raw.reshape(H, W, 3),
                      np.repeat(ga[..., :1], 3, axis=2)), 'raw of grey')
r = run('convert', inputs['ga'], '-f', 'kro')
kro = np.fromfile(os.path.join(out, 'ga.kro'), np.uint8)[20:]
expect(np.array_equal(kro.reshape(H, W, 4),
                      ga[..., [0, 0, 0, 1]]), 'kro of grey with alpha')

# CMYK to RGB without a profile: Pillow's conversion at 8 bits, the same
# rule at 16.
r = run('convert', inputs['c8'], '-f', 'raw')
raw = np.fromfile(os.path.join(out, 'c8_%dX%d.raw' % (W, H)), np.uint8)
pillow = np.asarray(Image.fromarray(c8, 'CMYK').convert('RGB'))
expect(np.array_equal(raw.reshape(H, W, 3), pillow), 'cmyk to rgb as Pillow')
r = run('convert', inputs['c16'], '-f', 'raw')
raw = np.fromfile(os.path.join(out, 'c16_%dX%d.raw' % (W, H)), '<u2')
c = c16.astype(np.int64)
rule = ((65535 - c[..., :3]) * (65535 - c[..., 3:]) + 32767) // 65535
expect(np.array_equal(raw.reshape(H, W, 3), rule), 'cmyk 16 to rgb')

# With the file's profile: Little CMS, perceptual, to sRGB; within 2 of
# Pillow's Little CMS. The pyramid's tiles carry no profile then.
icc = open(profile, 'rb').read()
path = src('cp.tif', c8, photometric='separated',
           extratags=[(34675, 7, len(icc), icc, True)])
r = run('convert', path, '-f', 'raw')
raw = np.fromfile(os.path.join(out, 'cp_%dX%d.raw' % (W, H)), np.uint8)
cms = np.asarray(ImageCms.profileToProfile(
    Image.fromarray(c8, 'CMYK'), ImageCms.ImageCmsProfile(profile),
    ImageCms.createProfile('sRGB'), renderingIntent=0, outputMode='RGB'))
diff = np.abs(raw.reshape(H, W, 3).astype(int) - cms.astype(int)).max()
expect(diff <= 2, 'cmyk through the profile: off by %d' % diff)
expect(not np.array_equal(raw.reshape(H, W, 3), pillow),
       'the profile was not used')
r = run('pyramid', path, '--tile-format', 'png')
tile = Image.open(os.path.join(out, 'cp_files', '5', '0_0.png'))
expect('icc_profile' not in tile.info, 'tile keeps the CMYK profile')
expect(np.abs(np.asarray(tile.convert('RGB')).astype(int) -
              cms.astype(int)).max() <= 2, 'tile pixels')

# Floats go to TIFF only, refused before anything is written.
for fmt, ext in [('raw', '_%dX%d.raw' % (W, H)), ('kro', '.kro'),
                 ('psd', '.psd')]:
    r = run('convert', inputs['fa'], '-f', fmt)
    expect(r.returncode == 1, 'float to %s exit %d' % (fmt, r.returncode))
    expect('Floating-point images can only be written as TIFF' in r.stderr,
           'float to %s: %s' % (fmt, r.stderr))
    expect(not os.path.exists(os.path.join(out, 'fa' + ext)),
           'float to %s wrote a file' % fmt)

# Merge: tiles of one model and sample kind join, keeping them; others are
# refused by name.
def tiles(name, *pair, **kw):
    os.makedirs(os.path.join(out, name))
    paths = []
    for col, data in enumerate(pair, 1):
        path = os.path.join(out, name, 't_%dX%d_x%dy1.tif' % (data.shape[1], H,
                                                           col))
        tifffile.imwrite(path, data, **kw['k%d' % col])
        paths.append(path)
    return paths
left, right = g16[:, :10], g16[:, 10:]
grey = dict(photometric='minisblack')
paths = tiles('grey', left, right, k1=grey, k2=grey)
r = run('merge', *paths)
got, photo, _ = tiff_out(os.path.join(out, 't.tif'))
expect(r.returncode == 0 and np.array_equal(got, g16), 'merge of grey')
for name, second, kw in [
        ('rgb', np.repeat(right[..., None], 3, axis=2), dict(photometric='rgb')),
        ('float', right.astype(np.float32), grey)]:
    paths = tiles(name, left, second, k1=grey, k2=kw)
    r = run('merge', *paths)
    expect(r.returncode == 1 and 'The tiles differ in colour model or sample '
           'type' in r.stderr, 'merge of grey and %s: %s' % (name, r.stderr))

print('\n'.join(failures))
sys.exit(1 if failures else 0)
)PY";

// A small CMYK output profile of Little CMS's own making: ink darkens the
// light of its colour, black all of it.
std::vector<std::uint8_t> MakeCmykProfile() {
  // The profile is built tag by tag on an empty placeholder: a version, a class, CMYK as the data
  // space and Lab as the connection space, then one device-to-Lab table and a description.
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);  // a lut16 holds the table alone
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  // Four channels in and three out: CMYK in, Lab out.
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 4, 3);
  // Nine grid points on each of the four inputs, so 9^4 = 6561 nodes, each holding three 16-bit
  // outputs filled by the sampler below.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  // The sampler is called once per grid node with that node's inputs as 16-bit values, and it must
  // return nonzero for the sampling to go on.
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> int {
        const double c = in[0] / 65535.0, m = in[1] / 65535.0,
                     y = in[2] / 65535.0, k = in[3] / 65535.0;
        cmsCIELab lab;
        // Worked values: with no ink L is 100; with k = 1 it is 0 whatever the other inks; with c
        // = m = y = 1 and k = 0 it is 100 x 0.25 = 25.
        lab.L = 100.0 * (1 - k) * (1 - 0.25 * (c + m + y));
        // Magenta alone gives a = 60 and b = -12; yellow alone gives a = -18 and b = 60.
        lab.a = 60.0 * (m - c * 0.5 - y * 0.3);
        lab.b = 60.0 * (y - c * 0.6 - m * 0.2);
        // The float Lab is stored in Little CMS's 16-bit Lab encoding, the form the 16-bit table
        // holds.
        cmsFloat2LabEncoded(out, &lab);
        return 1;
      },
      nullptr, 0);
  cmsPipelineInsertStage(pipe, cmsAT_BEGIN, clut);
  // AToB0 is the device-to-PCS table for the perceptual intent, and the script converts with
  // renderingIntent=0, so Pillow's Little CMS and the program both read this same table.
  cmsWriteTag(p, cmsSigAToB0Tag, pipe);
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", "Test CMYK");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  // The local pipeline is freed only once it has been written into the profile.
  cmsPipelineFree(pipe);
  cmsUInt32Number size = 0;
  // Two passes: with a null buffer the first call only sets `size`, and the second fills a buffer
  // of exactly that size.
  cmsSaveProfileToMem(p, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  // The returned vector holds its own copy of the bytes, so closing the profile here leaves the
  // caller nothing to free.
  cmsCloseProfile(p);
  return bytes;
}

// The whole check runs as one subprocess, so a single failing output marks this one test. The log
// then lists each failure by name.
TEST(PixelOutputs, EveryTypeThroughEveryOutputAgainstIndependentReaders) {
  TempDir dir;
  // Written as cmyk.icc and passed to the script as its third argument, the file that cp.tif
  // embeds and that Pillow converts through.
  test::WriteBytes(dir.File("cmyk.icc"), MakeCmykProfile());
  std::ofstream(dir.File("checks.py")) << kChecks;
  // The script only creates out/in itself, so the output folder must already exist.
  std::filesystem::create_directories(dir.Path() / "out");
  // TRELVI_CLI_PATH is a string literal, joined to the spaces around it by literal concatenation.
  // Both of the script's outputs go to the log.
  const std::string command = "/usr/bin/python3 " + dir.File("checks.py") +
                              " " TRELVI_CLI_PATH " " + dir.File("out") + " " +
                              dir.File("cmyk.icc") + " >" + dir.File("log") +
                              " 2>&1";
  // std::system returns the shell's wait status, not the script's exit code. It is zero only when
  // the script exits 0, so a crash and a list of failures both count as failure.
  const int code = std::system(command.c_str());
  const std::vector<std::uint8_t> log = test::ReadBytes(dir.File("log"));
  // On failure the log holds the script's failure lines, or a Python traceback when the script
  // stopped before printing them.
  EXPECT_EQ(code, 0) << std::string(log.begin(), log.end());
}

}  // namespace
}  // namespace trelvi
