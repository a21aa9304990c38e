// Reads arbitrary bytes as a JPEG: the markers before the first scan, the
// description and rows through libjpeg-turbo, whole or narrowed to a few
// columns, in order and out of it. Whatever the segments claim (sizes,
// chunk numbers, lengths past the end), the reader ends without a crash, a
// leak, a sanitizer report or an allocation beyond what the file and its
// bound justify, and an accepted file is one the engine can work with. The
// first byte decides whether the rest is parsed as markers alone, and
// which columns a crop reads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/formats/jpeg/jpeg_markers.h"
#include "engine/formats/jpeg/jpeg_unit.h"
#include "engine/image_input.h"
#include "fuzz_common.h"

using namespace trelvi;

namespace {

// The metadata read from the markers writes as segments again, each within
// one segment's length.
void FuzzMarkers(const std::uint8_t* data, std::size_t size) {
  jpeg::JpegFrame frame;
  ImageMetadata m;
  jpeg::ReadJpegMarkers(data, size, frame, m);
  if (m.IccProfile.size() > kMaxMetadataBlockBytes)
    fuzz::Fail("a profile past the bound");
  for (const jpeg::JpegSegment& s : jpeg::MetadataSegments(m, 7, 5))
    if (s.Data.size() > 65533) fuzz::Fail("a segment past its length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    FuzzMarkers(data + 1, size - 1);
    return 0;
  }
  const std::string file = (fuzz::ScratchDir() / "in.jpg").string();
  fuzz::WriteFile(file, data + 1, size - 1);
  {
    TFileInfo info;
    info.FileName = file;
    const Error error = DescribeFile(info);
    if (info.ImageIsOk == static_cast<bool>(error))
      fuzz::Fail("acceptance disagrees with the error");
    if (info.ImageIsOk) {
      if (info.Width == 0 || info.Height == 0) fuzz::Fail("accepted 0 side");
      if (info.Format.Sample != SampleType::U8 || info.Format.Alpha)
        fuzz::Fail("accepted pixel format");
      ImageInput in;
      if (!in.Open(info)) {
        // Crops from the first byte: whole rows, or a few columns
        // somewhere in them.
        if (data[0] & 2) {
          const std::uint32_t first = (data[0] >> 2) * info.Width / 64;
          in.SetColumns(first, std::min<std::uint32_t>(info.Width - first,
                                                       1 + (data[0] & 12)));
        }
        // A bounded number of rows: a header may claim 65500 of them.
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
