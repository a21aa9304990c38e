// Reads arbitrary bytes as a PNG: the chunks before the pixels, the
// description and rows (through libpng, or ISA-L and our unfiltering for
// plain files), in order and out of it. Whatever
// the chunks claim (sizes, lengths, compressed profiles and text, CRCs),
// the reader ends without a crash, a leak, a sanitizer report or an
// allocation beyond what the file and its bounds justify, and an accepted
// file is one the engine can work with. The first byte decides whether
// the rest is parsed as chunks alone.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/formats/png/png_chunks.h"
#include "engine/formats/png/png_unit.h"
#include "engine/image_input.h"
#include "fuzz_common.h"

using namespace trelvi;

namespace {

// The metadata read from the chunks writes as chunks again and reads back.
void FuzzChunks(const std::uint8_t* data, std::size_t size) {
  png::PngHeader header;
  ImageMetadata m;
  if (!png::ReadPngChunks(data, size, header, m)) return;
  if (m.IccProfile.size() > kMaxMetadataBlockBytes ||
      m.Xmp.size() > kMaxMetadataBlockBytes)
    fuzz::Fail("a block past the bound");
  const std::vector<std::uint8_t> head = png::PngHead(3, 2, 8, 2, &m);
  png::PngHeader back;
  ImageMetadata again;
  if (!png::ReadPngChunks(head.data(), head.size(), back, again))
    fuzz::Fail("our own chunks do not read");
  if (back.Width != 3 || back.Height != 2 || again.Xmp != m.Xmp ||
      again.IccProfile != m.IccProfile)
    fuzz::Fail("chunk round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    FuzzChunks(data + 1, size - 1);
    return 0;
  }
  const std::string file = (fuzz::ScratchDir() / "in.png").string();
  fuzz::WriteFile(file, data + 1, size - 1);
  {
    TFileInfo info;
    info.FileName = file;
    const Error error = DescribeFile(info);
    if (info.ImageIsOk == static_cast<bool>(error))
      fuzz::Fail("acceptance disagrees with the error");
    if (info.ImageIsOk) {
      if (info.Width == 0 || info.Height == 0) fuzz::Fail("accepted 0 side");
      if (info.Format.Model == ColorModel::Cmyk ||
          info.Format.Sample == SampleType::F32)
        fuzz::Fail("accepted pixel format");
      ImageInput in;
      if (!in.Open(info)) {
        const std::uint32_t rows = std::min<std::uint32_t>(info.Height, 48);
        std::uint32_t y = 0;
        while (y < rows && in.ReadRow(y) == in.RowBytes()) ++y;
        for (std::uint32_t r : {info.Height - 1, info.Height / 2, 0u})
          static_cast<void>(in.ReadRow(r));
        if (in.ReadRow(info.Height) != 0) fuzz::Fail("a row below the image");
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return 0;
}
