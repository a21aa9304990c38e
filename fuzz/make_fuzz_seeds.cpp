// Writes the seed corpora of the fuzz targets from files that the program
// itself writes: images converted and split by the engine, the names of the
// tiles, and a saved settings file; and from small TIFFs and PSDs of the
// layouts the engine reads but never writes (palettes, packed and bilevel
// grey, premultiplied alpha, YCbCr, half floats, bitmap, indexed and
// duotone documents, and the refused kinds).
//
//   make_fuzz_seeds <folder>   creates <folder>/<target>/ for every target

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/formats/pix/pix_format.h"
#include "engine/formats/png/png_chunks.h"
#include "engine/formats/psd/psd_format.h"
#include "engine/formats/tiff/tiff_access.h"
#include "engine/image_output.h"
#include "engine/utils.h"
#include "fuzz_common.h"
#include "memory_tiff.h"
#include "operations/trelvi.h"
#include "ui/settings.h"

using namespace trelvi;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int seedCount = 0;

void Seed(const fs::path& folder, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(folder);
  const fs::path name = folder / ("seed-" + std::to_string(++seedCount));
  fuzz::WriteFile(name.string(), bytes.data(), bytes.size());
}

// A RAW picture whose samples differ from pixel to pixel and channel to
// channel, named with its size as the engine names RAW files.
std::string WriteSource(const fs::path& dir, std::uint32_t w, std::uint32_t h,
                        int bits) {
  const std::string name =
      (dir / ("src_" + std::to_string(w) + "X" + std::to_string(h) + ".raw"))
          .string();
  std::vector<std::uint8_t> bytes;
  const int bps = bits / 8;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        for (int b = 0; b < bps; ++b)
          bytes.push_back(
              static_cast<std::uint8_t>(x * 7 + y * 13 + c * 61 + b * 101));
  fuzz::WriteFile(name, bytes.data(), bytes.size());
  return name;
}

bool Describe(TTrelvi& engine, const std::string& file) {
  engine.InInfo = TFileInfo{};
  engine.InInfo.FileName = file;
  engine.ReadInputInfo(false);
  return engine.InInfo.ImageIsOk;
}

// The input converted by the engine into a file of that type in outDir;
// empty when it cannot be.
std::string Convert(const std::string& input, FileType type,
                    const std::string& outDir) {
  TTrelvi engine;
  engine.InitEngine();
  if (!Describe(engine, input)) return {};
  engine.Output.Type = type;
  engine.Output.Codec = Compression::None;
  engine.CropImage(0, 0, static_cast<std::int32_t>(engine.InInfo.Width),
                   static_cast<std::int32_t>(engine.InInfo.Height), outDir, "");
  if (engine.Aborted || !FileExists(engine.OutInfo.FileName)) return {};
  return engine.OutInfo.FileName;
}

// The seeds of the JPEG or PNG target from a file of that format: byte 0
// says how it is read (whole, its markers or chunks alone, for a crop).
void CodecSeeds(const fs::path& seeds, FileType type,
                const std::vector<std::uint8_t>& file) {
  const fs::path folder =
      seeds / (type == FileType::JPEG ? "fuzz_jpeg" : "fuzz_png");
  for (const std::uint8_t mode : {0, 1, 2 | (17 << 2)}) {
    if (type == FileType::PNG && mode > 1) continue;
    std::vector<std::uint8_t> bytes{mode};
    bytes.insert(bytes.end(), file.begin(), file.end());
    Seed(folder, bytes);
  }
}

// Plain PNGs whose rows take each filter type in turn, their stream of
// stored (uncompressed) deflate blocks split over two IDAT chunks: the
// filter bytes and samples lie open to mutation.
void FilteredPngSeeds(const fs::path& seeds) {
  const struct {
    int bits, colorType, channels;
  } layouts[] = {{8, 2, 3}, {16, 6, 4}, {8, 0, 1}, {16, 4, 2}};
  for (const auto& l : layouts) {
    const std::uint32_t w = 7, h = 6;
    const std::size_t n = std::size_t{w} * l.channels * (l.bits / 8);
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < h; ++y) {
      raw.push_back(static_cast<std::uint8_t>(y % 5));
      for (std::size_t i = 0; i < n; ++i)
        raw.push_back(static_cast<std::uint8_t>(i * 13 + y * 7));
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> z(size);
    if (compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()),
                  0) != Z_OK)
      continue;
    z.resize(size);
    std::vector<std::uint8_t> png(std::begin(png::kSignature),
                                  std::end(png::kSignature));
    std::uint8_t ihdr[13] = {0,
                             0,
                             0,
                             w,
                             0,
                             0,
                             0,
                             h,
                             static_cast<std::uint8_t>(l.bits),
                             static_cast<std::uint8_t>(l.colorType),
                             0,
                             0,
                             0};
    png::AppendChunk(png, "IHDR", {{ihdr, sizeof ihdr}});
    const std::size_t half = z.size() / 2;
    png::AppendChunk(png, "IDAT", {{z.data(), half}});
    png::AppendChunk(png, "IDAT", {{z.data() + half, z.size() - half}});
    png::AppendChunk(png, "IEND", {});
    CodecSeeds(seeds, FileType::PNG, png);
  }
}

// The image seed of a file the engine wrote, for both image targets.
void ImageSeed(const fs::path& seeds, const std::string& written) {
  const std::string name = FileNamePart(written);
  const std::string upper = UpperAscii(name);
  fuzz::Kind kind = fuzz::Kind::Tif;
  std::string text;
  if (upper.size() > 4 && upper.substr(upper.size() - 4) == ".KRO") {
    kind = fuzz::Kind::Kro;
  } else if (upper.size() > 4 && upper.substr(upper.size() - 4) == ".PSD") {
    kind = fuzz::Kind::Psd;
    // The reader's own target: byte 0 clear asks for the whole file.
    std::vector<std::uint8_t> psd{0};
    const auto content = ReadAll(written);
    psd.insert(psd.end(), content.begin(), content.end());
    Seed(seeds / "fuzz_psd", psd);
  } else if (upper.size() > 4 && upper.substr(upper.size() - 4) == ".RAW") {
    kind = fuzz::Kind::Raw;
    // The fuzz input names its file "in" + text + ".raw": keep the size
    // suffix (and a tile position, if any) of the written name.
    const std::size_t us = name.find('_');
    text = us == std::string::npos ? "" : name.substr(us, name.size() - us - 4);
  }
  const auto bytes = fuzz::MakeImageInput(kind, text, ReadAll(written));
  Seed(seeds / "fuzz_describe", bytes);
  Seed(seeds / "fuzz_convert", bytes);
}

// A PIX picture of any pixel type, which the engine reads like any input:
// integers that differ from pixel to pixel and channel to channel, floats
// from a little below 0 to a little above 1.
std::string WritePixSource(const fs::path& dir, std::uint32_t w,
                           std::uint32_t h, const PixelFormat& format) {
  const std::string name =
      (dir / ("src_" + std::to_string(w) + "X" + std::to_string(h) + "." +
              pix::ExtensionOf(format)))
          .string();
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (unsigned c = 0; c < format.Channels(); ++c) {
        const std::uint32_t v = x * 7 + y * 13 + c * 61;
        if (format.Sample == SampleType::F32) {
          const float f = static_cast<float>(v % 256) / 200.0f - 0.1f;
          const auto* p = reinterpret_cast<const std::uint8_t*>(&f);
          bytes.insert(bytes.end(), p, p + 4);
        } else {
          bytes.push_back(static_cast<std::uint8_t>(v));
          if (format.Sample == SampleType::U16)
            bytes.push_back(static_cast<std::uint8_t>(v * 3 + 1));
        }
      }
  fuzz::WriteFile(name, bytes.data(), bytes.size());
  return name;
}

// A TIFF written with libtiff, for the layouts the engine reads but never
// writes: set gives its tags, rows are its strips' bytes as stored.
void TiffSeed(const fs::path& seeds, const fs::path& dir, const char* name,
              std::uint32_t w, std::uint32_t h,
              const std::function<void(TIFF*)>& set,
              const std::vector<std::uint8_t>& stored) {
  const std::string file = (dir / name).string();
  TIFF* t = OpenTiff(file, "w");
  if (!t) return;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  set(t);
  TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(stored.data()),
                    static_cast<tmsize_t>(stored.size()));
  TIFFClose(t);
  ImageSeed(seeds, file);
  fs::remove(file);
}

std::vector<std::uint8_t> Ramp(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 29 + 3);
  return bytes;
}

void TiffLayoutSeeds(const fs::path& seeds, const fs::path& dir) {
  constexpr std::uint32_t W = 6, H = 4;
  auto tags = [](int photometric, int bits, int samples, int format = 1) {
    return [=](TIFF* t) {
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
    };
  };
  auto withExtra = [](std::function<void(TIFF*)> base, std::uint16_t extra) {
    return [=](TIFF* t) {
      base(t);
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    };
  };
  // Palettes of 4 and 8 bits, their maps stored as v x 257.
  for (int bits : {4, 8}) {
    std::vector<std::uint16_t> map(3u << bits);
    for (std::size_t i = 0; i < map.size(); ++i)
      map[i] = static_cast<std::uint16_t>((i * 37 % 256) * 257);
    const std::size_t n = std::size_t{1} << bits;
    TiffSeed(
        seeds, dir, "palette.tif", W, H,
        [&](TIFF* t) {
          tags(PHOTOMETRIC_PALETTE, bits, 1)(t);
          TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n,
                       map.data() + 2 * n);
        },
        Ramp((W * bits + 7) / 8 * H));
  }
  // Bilevel and packed grey, black or white at 0.
  for (int bits : {1, 2, 4})
    for (int photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK})
      TiffSeed(seeds, dir, "packed.tif", W, H, tags(photometric, bits, 1),
               Ramp((W * bits + 7) / 8 * H));
  // Premultiplied alpha, grey and RGB.
  TiffSeed(
      seeds, dir, "grey-assoc.tif", W, H,
      withExtra(tags(PHOTOMETRIC_MINISBLACK, 16, 2), EXTRASAMPLE_ASSOCALPHA),
      Ramp(W * H * 4));
  TiffSeed(seeds, dir, "rgba-assoc.tif", W, H,
           withExtra(tags(PHOTOMETRIC_RGB, 8, 4), EXTRASAMPLE_ASSOCALPHA),
           Ramp(W * H * 4));
  // CMYK with alpha, half floats.
  TiffSeed(
      seeds, dir, "cmyka.tif", W, H,
      withExtra(tags(PHOTOMETRIC_SEPARATED, 16, 5), EXTRASAMPLE_UNASSALPHA),
      Ramp(W * H * 10));
  TiffSeed(seeds, dir, "half.tif", W, H,
           tags(PHOTOMETRIC_RGB, 16, 3, SAMPLEFORMAT_IEEEFP), Ramp(W * H * 6));
  // YCbCr, whole and subsampled 2 x 2 (four Y, then Cb and Cr, a block).
  for (int sub : {1, 2})
    TiffSeed(
        seeds, dir, "ycbcr.tif", W, H,
        [&](TIFF* t) {
          tags(PHOTOMETRIC_YCBCR, 8, 3)(t);
          TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, sub, sub);
        },
        Ramp(sub == 1 ? W * H * 3 : W / 2 * H / 2 * 6));
  // What stays refused: signed and 32-bit integers, 64-bit floats, Lab.
  TiffSeed(seeds, dir, "signed.tif", W, H,
           tags(PHOTOMETRIC_MINISBLACK, 16, 1, SAMPLEFORMAT_INT),
           Ramp(W * H * 2));
  TiffSeed(seeds, dir, "int32.tif", W, H, tags(PHOTOMETRIC_MINISBLACK, 32, 1),
           Ramp(W * H * 4));
  TiffSeed(seeds, dir, "double.tif", W, H,
           tags(PHOTOMETRIC_MINISBLACK, 64, 1, SAMPLEFORMAT_IEEEFP),
           Ramp(W * H * 8));
  TiffSeed(seeds, dir, "lab.tif", W, H, tags(PHOTOMETRIC_CIELAB, 8, 3),
           Ramp(W * H * 3));
}

// An uncompressed PSD with no resources and no layers: the modes the
// engine reads but never writes (bitmap, indexed, duotone, 32-bit).
void PsdSeed(const fs::path& seeds, const fs::path& dir, std::uint16_t mode,
             std::uint16_t depth, std::uint16_t channels,
             std::uint32_t modeData) {
  constexpr std::uint32_t W = 5, H = 3;
  std::vector<std::uint8_t> b{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  auto put16 = [&](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v >> 16);
    put16(v & 0xFFFF);
  };
  put16(channels);
  put32(H);
  put32(W);
  put16(depth);
  put16(mode);
  put32(modeData);
  const std::vector<std::uint8_t> data = Ramp(modeData);
  b.insert(b.end(), data.begin(), data.end());
  put32(0);  // resources
  put32(0);  // layers and masks
  put16(0);  // raw composite
  const std::vector<std::uint8_t> planes =
      Ramp((W * depth + 7) / 8 * H * channels);
  b.insert(b.end(), planes.begin(), planes.end());
  const std::string file = (dir / "hand.psd").string();
  fuzz::WriteFile(file, b.data(), b.size());
  ImageSeed(seeds, file);
  fs::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  const fs::path seeds(argv[1]);
  const fs::path work = fuzz::ScratchDir();
  const std::string outDir = (work / "out").string() + "/";
  fs::create_directories(outDir);

  struct Output {
    FileType Type;
    bool Lzw;
    bool Big;
  };
  const Output outputs[] = {{FileType::RAW, false, false},
                            {FileType::KRO4, false, false},
                            {FileType::TIF, false, false},
                            {FileType::TIF, true, false},
                            {FileType::TIF, false, true}};
  // Small pictures, and one whose LZW rows are wide enough to be
  // compressed on several threads.
  const struct {
    std::uint32_t W, H;
  } sizes[] = {{7, 5}, {1, 1}, {33, 3}, {6000, 2}};

  for (const auto& size : sizes)
    for (int bits : {8, 16}) {
      if (size.W == 6000 && bits == 16) continue;
      const std::string source = WriteSource(work, size.W, size.H, bits);
      for (const Output& o : outputs) {
        TTrelvi engine;
        engine.InitEngine();
        if (!Describe(engine, source)) return 1;
        engine.Output.Type = o.Type;
        engine.Output.Codec = o.Lzw ? Compression::Lzw : Compression::None;
        engine.Output.ForceLarge = o.Big;
        engine.CropImage(0, 0, static_cast<std::int32_t>(size.W),
                         static_cast<std::int32_t>(size.H), outDir, "");
        if (engine.Aborted || !FileExists(engine.OutInfo.FileName)) return 1;
        const std::string written = engine.OutInfo.FileName;
        ImageSeed(seeds, written);

        // Every output read back as an input, 4 channels for KRO, then
        // split: the tiles are seeds too, and their names those of the
        // name and selection targets.
        if (size.W <= 33 && !o.Big) {
          TTrelvi again;
          if (!Describe(again, written)) return 1;
          again.Output.Type = o.Type;
          again.Output.Codec = o.Lzw ? Compression::Lzw : Compression::None;
          std::vector<std::string> list;
          const std::string tileDir = (work / "tiles").string() + "/";
          fs::create_directories(tileDir);
          again.SplitImage(4, 2, list, tileDir, "");
          if (again.Aborted) return 1;
          for (const std::string& tile : list) ImageSeed(seeds, tile);
          std::vector<std::uint8_t> names, selection{0};
          for (const std::string& tile : list) {
            names.insert(names.end(), tile.begin(), tile.end());
            names.push_back(0);
            selection.insert(selection.end(), tile.begin(), tile.end());
            selection.push_back('\n');
          }
          if (!selection.empty() && selection.back() == '\n')
            selection.pop_back();
          Seed(seeds / "fuzz_naming", names);
          Seed(seeds / "fuzz_tile_selection", selection);
          selection[0] = 1;  // the same list, dropped on the window
          Seed(seeds / "fuzz_tile_selection", selection);
          fs::remove_all(tileDir);
        }
        fs::remove(written);
      }
      // JPEG (8 bits) and PNG files of the picture: read whole, read for
      // a crop, and their markers or chunks alone.
      for (const FileType type : {FileType::JPEG, FileType::PNG}) {
        if (size.W == 6000 || (type == FileType::JPEG && bits == 16)) continue;
        const std::string written = Convert(source, type, outDir);
        if (written.empty()) return 1;
        CodecSeeds(seeds, type, ReadAll(written));
        fs::remove(written);
      }
      fs::remove(source);
    }

  // Every other pixel type, from PIX sources: grey, grey with alpha, CMYK
  // with and without alpha at 8 and 16 bits, and floats, written as TIFF
  // with each codec (the floating-point predictor for floats) and, for
  // integers, as PSD.
  for (const PixelFormat& format : pix::AllFormats()) {
    if (format.Model == ColorModel::Rgb && format.Sample != SampleType::F32)
      continue;  // the RAW sources above
    const std::string source = WritePixSource(work, 9, 4, format);
    for (OutputChoice choice :
         {OutputChoice::Tif, OutputChoice::TifLzw, OutputChoice::TifDeflate,
          OutputChoice::TifZstd, OutputChoice::Psd}) {
      if (CannotHold(format, OutputChoiceOf(choice).Type)) continue;
      TTrelvi engine;
      engine.InitEngine();
      if (!Describe(engine, source)) return 1;
      SetOutputChoice(engine.Output, choice);
      engine.CropImage(0, 0, 9, 4, outDir, "");
      if (engine.Aborted || !FileExists(engine.OutInfo.FileName)) return 1;
      ImageSeed(seeds, engine.OutInfo.FileName);
      fs::remove(engine.OutInfo.FileName);
    }
    fs::remove(source);
  }
  TiffLayoutSeeds(seeds, work);
  FilteredPngSeeds(seeds);
  PsdSeed(seeds, work, psd::kColorModeBitmap, 1, 1, 0);
  PsdSeed(seeds, work, psd::kColorModeIndexed, 8, 1, 768);
  PsdSeed(seeds, work, psd::kColorModeDuotone, 8, 1, 40);
  PsdSeed(seeds, work, psd::kColorModeGrey, 32, 2, 0);
  PsdSeed(seeds, work, psd::kColorModeRgb, 32, 3, 0);
  PsdSeed(seeds, work, psd::kColorModeCmyk, 16, 5, 0);

  // Settings files as the window saves them.
  for (const SetupValues& values :
       {kFirstRunSetup, SetupValues{-32000, 2147483647, false},
        SetupValues{0, -1, true}}) {
    TSetup setup;
    const std::string ini = (work / "trelvi.ini").string();
    setup.Create(ini);
    if (!setup.Save(values)) return 1;
    Seed(seeds / "fuzz_settings", ReadAll(ini));
    fs::remove(ini);
  }
  // TIFFs carrying every kind of metadata, in each layout; the same
  // metadata in JPEG's segments and PNG's chunks.
  for (const auto& bytes : fuzz::MetadataSeeds()) {
    Seed(seeds / "fuzz_metadata", bytes);
    const std::string tif = (work / "meta.tif").string();
    fuzz::WriteFile(tif, bytes.data(), bytes.size());
    for (const FileType type : {FileType::JPEG, FileType::PNG}) {
      const std::string written = Convert(tif, type, outDir);
      if (!written.empty()) CodecSeeds(seeds, type, ReadAll(written));
      fs::remove(written);
    }
    fs::remove(tif);
  }

  std::printf("%d seeds written to %s\n", seedCount, seeds.string().c_str());
  return 0;
}
