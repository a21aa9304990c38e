/*
 * Routes the PNG format's entry points to the row reader and writer. Recognition compares the
 * file's head with the signature, while description and writer creation pass straight through.
 * Opening a reader wraps the PNG row reader in a prefetching reader sized by the image's height
 * and row bytes.
 */
#include "engine/formats/png/png_unit.h"

#include <cstring>

#include "engine/formats/png/png_chunks.h"
#include "engine/formats/png/png_reader.h"
#include "engine/formats/png/png_writer.h"
#include "engine/formats/row_prefetch.h"

namespace trelvi::png {

bool Recognizes(const std::uint8_t* head, std::size_t size) {
  // A head shorter than the signature is refused before memcmp reads past it.
  return size >= sizeof kSignature &&
         std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

Error Describe(TFileInfo& info, const DescribeHints&) {
  return DescribePng(info);
}

std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info) {
  std::unique_ptr<ImageReader> reader = OpenPngReader(info);
  // Failure stays null, so no prefetching thread starts.
  if (!reader) return nullptr;
  // Inflated on a thread of its own while the operation uses the rows.
  return std::make_unique<PrefetchingReader>(
      std::move(reader), info.Height,
      static_cast<std::uint32_t>(info.RowBytes()));
}

OutputName NameOutput(const OutputRequest& request) {
  return OutputName{request.BaseName + ".png", false};
}

std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options) {
  return CreatePngWriter(options);
}

}  // namespace trelvi::png
