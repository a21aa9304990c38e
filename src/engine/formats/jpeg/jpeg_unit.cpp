#include "engine/formats/jpeg/jpeg_unit.h"

#include "engine/formats/jpeg/jpeg_reader.h"
#include "engine/formats/jpeg/jpeg_writer.h"
#include "engine/formats/row_prefetch.h"

namespace trelvi::jpeg {

bool Recognizes(const std::uint8_t* head, std::size_t size) {
  return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

Error Describe(TFileInfo& info, const DescribeHints&) {
  return DescribeJpeg(info);
}

std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info) {
  std::unique_ptr<ImageReader> reader = OpenJpegReader(info);
  if (!reader) return nullptr;
  // Decoded on a thread of its own while the operation uses the rows.
  return std::make_unique<PrefetchingReader>(
      std::move(reader), info.Height,
      static_cast<std::uint32_t>(info.RowBytes()));
}

std::unique_ptr<ImageReader> OpenReduced(const TFileInfo& info,
                                         std::uint32_t minLongSide,
                                         ImageDescription& reduced) {
  // Read by the preview, which reads ahead on a thread of its own.
  return OpenScaledJpegReader(info, minLongSide, reduced);
}

OutputName NameOutput(const OutputRequest& request) {
  return OutputName{request.BaseName + ".jpg", false};
}

Error RefuseImage(const ImageDescription& image) {
  if (image.Width > kMaxSide || image.Height > kMaxSide)
    return Error::Refused("JPEG images are limited to 65500 pixels a side");
  return {};
}

std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options) {
  return CreateJpegWriter(options);
}

}  // namespace trelvi::jpeg
