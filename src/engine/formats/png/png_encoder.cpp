#include "engine/formats/png/png_encoder.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/write_all.h"

namespace trelvi {

namespace {

int PngColorType(int channels) {
  switch (channels) {
    case 1:
      return PNG_COLOR_TYPE_GRAY;
    case 2:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3:
      return PNG_COLOR_TYPE_RGB;
    default:
      return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  // The buffer was reserved for an image stored without compression, so
  // this does not reallocate in practice; if it must and cannot, libpng
  // reports the failure through its error handler rather than by an
  // exception crossing its C frames.
  if (out->capacity() - out->size() < length) {
    try {
      out->reserve(out->size() + length + out->size() / 2);
    } catch (const std::bad_alloc&) {
      png_error(png, "out of memory");
    }
  }
  out->insert(out->end(), data, data + length);
}

void PngFlush(png_structp) {}

struct PngErrorState {
  std::jmp_buf Jump;
  char Message[200];
};

[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->Message, sizeof state->Message, "%s", message);
  std::longjmp(state->Jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// libpng and zlib take a few hundred kilobytes per image. From malloc,
// each image's blocks would be fresh pages, zeroed by the kernel, thousands
// of faults per second for a pyramid's tiles; from this arena, reset per
// image, they are the same warm pages every time. What does not fit goes
// to malloc.
void* PngAlloc(png_structp png, png_alloc_size_t size) {
  auto* arena = static_cast<PngArena*>(png_get_mem_ptr(png));
  const std::size_t rounded = (size + 15) & ~std::size_t{15};
  if (rounded >= size && arena->Size - arena->Used >= rounded) {
    void* p = arena->Base + arena->Used;
    arena->Used += rounded;
    return p;
  }
  return std::malloc(size);
}

void PngFree(png_structp png, png_voidp ptr) {
  auto* arena = static_cast<PngArena*>(png_get_mem_ptr(png));
  const auto* p = static_cast<const std::uint8_t*>(ptr);
  if (p >= arena->Base && p < arena->Base + arena->Size) return;
  std::free(ptr);
}

}  // namespace

std::size_t PngEncoder::ArenaBytes(const PngSettings& settings,
                                   std::uint32_t maxSide, int channels) {
  // zlib's window, hash chains and pending output (about 300 KB at any
  // level), libpng's row buffers, and the profile compressed.
  return (1 << 20) + std::size_t{maxSide} * channels * 8 +
         settings.IccProfile.size() * 2;
}

PngEncoder::PngEncoder(const PngSettings& settings, std::uint32_t maxSide,
                       int channels)
    : settings_(settings), channels_(channels), maxSide_(maxSide) {
  const std::size_t pixels = std::size_t{maxSide} * maxSide;
  // Rows stored raw plus the filter byte, zlib's block overhead and the
  // chunks around them: an image never needs more.
  out_.reserve(pixels * channels_ + maxSide * 64 + 1024 +
               settings_.IccProfile.size() * 2);
  arena_.Size = ArenaBytes(settings_, maxSide, channels_);
  arena_.Memory.reset(new (std::nothrow) std::uint8_t[arena_.Size]);
  arena_.Base = arena_.Memory.get();
  if (!arena_.Base) arena_.Size = 0;
}

PngEncoder::~PngEncoder() = default;

bool PngEncoder::Encode(const std::uint8_t* pixels, std::uint32_t width,
                        std::uint32_t height, std::size_t stride,
                        std::string& error) {
  encoded_ = false;
  if (width == 0 || height == 0 || width > maxSide_ || height > maxSide_) {
    error = "tile size out of range";
    return false;
  }
  out_.clear();
  PngErrorState state;
  state.Message[0] = 0;
  arena_.Used = 0;
  png_structp png =
      png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &state, PngError,
                                PngWarning, &arena_, PngAlloc, PngFree);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    error = "cannot start the PNG encoder";
    return false;
  }
  if (setjmp(state.Jump)) {
    png_destroy_write_struct(&png, &info);
    error = std::string("PNG encoder: ") + state.Message;
    return false;
  }
  png_set_write_fn(png, &out_, PngWrite, PngFlush);
  // A profile libpng finds fault with is its judgement to keep or drop, not
  // a reason to stop the whole output.
  png_set_benign_errors(png, 1);
  png_set_compression_level(png, settings_.Level);
  // One fixed filter: choosing per row costs five filter passes for a few
  // percent of size; "up" suits photographs at fast zlib levels.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, width, height, 8, PngColorType(channels_),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (!settings_.IccProfile.empty())
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE,
                 settings_.IccProfile.data(),
                 static_cast<png_uint_32>(settings_.IccProfile.size()));
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, pixels + y * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  encoded_ = true;
  return true;
}

std::vector<std::uint8_t> PngEncoder::Bytes() const {
  if (!encoded_) return {};
  return out_;
}

bool PngEncoder::Write(const std::string& path, std::string& error) const {
  iovec piece{const_cast<std::uint8_t*>(out_.data()), out_.size()};
  return WriteFilePieces(path, &piece, encoded_ ? 1 : 0, error);
}

}  // namespace trelvi
