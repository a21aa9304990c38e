#include "engine/formats/png/png_unit.h"

#include <cstring>

#include "engine/formats/png/png_chunks.h"
#include "engine/formats/png/png_reader.h"
#include "engine/formats/png/png_writer.h"

namespace trelvi::png {

bool Recognizes(const std::uint8_t* head, std::size_t size) {
  return size >= sizeof kSignature &&
         std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

Error Describe(TFileInfo& info, const DescribeHints&) {
  return DescribePng(info);
}

std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info) {
  return OpenPngReader(info);
}

OutputName NameOutput(const OutputRequest& request) {
  return OutputName{request.BaseName + ".png", false};
}

std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options) {
  return CreatePngWriter(options);
}

}  // namespace trelvi::png
