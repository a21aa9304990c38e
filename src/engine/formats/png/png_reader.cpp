#include "engine/formats/png/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/formats/png/png_chunks.h"
#include "engine/formats/png/png_inflate.h"
#include "engine/formats/png/png_unit.h"
#include "engine/row_converter.h"
#include "engine/utils.h"

namespace trelvi::png {

namespace {

// The ancillary chunks libpng would otherwise interpret: their metadata is
// read by ReadPngChunks, and none changes the pixels as they are stored.
constexpr png_byte kIgnoredChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
    "sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
constexpr int kIgnoredChunkCount = 17;

constexpr std::size_t kFileBuffer = std::size_t{1} << 20;
constexpr std::size_t kInflateInput = std::size_t{256} << 10;

[[noreturn]] void OnError(png_structp png, png_const_charp) {
  std::longjmp(*static_cast<std::jmp_buf*>(png_get_error_ptr(png)), 1);
}
void OnWarning(png_structp, png_const_charp) {}

// libpng reading one file, with the expansions that make every PNG one of
// the engine's pixel formats.
class Decoder {
 public:
  Decoder() = default;
  ~Decoder() {
    if (png_) png_destroy_read_struct(&png_, &info_, nullptr);
    if (file_) std::fclose(file_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Opens the file and reads up to its pixels.
  bool Open(const std::string& fileName) {
    file_ = std::fopen(fileName.c_str(), "rbe");
    if (!file_) return false;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &jump_, OnError,
                                  OnWarning);
    if (!png_) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) return false;
    if (setjmp(jump_)) return false;
    // Large reads and large inflate calls: the default 4 KB stdio buffer
    // and 8 KB IDAT pieces cost a system call and an inflate call per few
    // rows of a wide image.
    std::setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
    png_init_io(png_, file_);
    png_set_compression_buffer_size(png_, kInflateInput);
#ifdef PNG_IGNORE_ADLER32
    // Every IDAT chunk's CRC-32, which libpng still checks, covers the very
    // bytes the stream's Adler-32 would check again after inflating them:
    // a tenth of the decoding for no damage it would find that the CRC
    // misses.
    png_set_option(png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                kIgnoredChunkCount);
    png_read_info(png_, info_);
    const int type = png_get_color_type(png_, info_);
    const int depth = png_get_bit_depth(png_, info_);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
      png_set_expand_gray_1_2_4_to_8(png_);
    // Transparency of a palette entry, a grey or an RGB value: alpha.
    if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
    interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
    if (interlaced_) png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    const int channels = png_get_channels(png_, info_);
    const int bits = png_get_bit_depth(png_, info_);
    if (bits != 8 && bits != 16) return false;
    const PixelFormat f{bits == 8 ? SampleType::U8 : SampleType::U16,
                        channels <= 2 ? ColorModel::Grey : ColorModel::Rgb,
                        channels == 2 || channels == 4};
    format_ = f;
    width_ = png_get_image_width(png_, info_);
    height_ = png_get_image_height(png_, info_);
    return png_get_rowbytes(png_, info_) ==
           std::uint64_t{width_} * f.PixelBytes();
  }

  bool Read(std::uint8_t* into) {
    if (setjmp(jump_)) return false;
    png_read_row(png_, into, nullptr);
    return true;
  }

  // An interlaced image, all passes, into rows of rowBytes each.
  bool ReadWhole(std::uint8_t* pixels, std::size_t rowBytes,
                 std::vector<png_bytep>& rows) {
    for (std::uint32_t y = 0; y < height_; ++y)
      rows[y] = pixels + std::size_t{y} * rowBytes;
    if (setjmp(jump_)) return false;
    png_read_image(png_, rows.data());
    return true;
  }

  const PixelFormat& Format() const { return format_; }
  bool Interlaced() const { return interlaced_; }
  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }

 private:
  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::jmp_buf jump_;
  PixelFormat format_;
  bool interlaced_ = false;
  std::uint32_t width_ = 0, height_ = 0;
};

class PngRowReader : public ImageReader {
 public:
  PngRowReader(std::string fileName, std::unique_ptr<Decoder> decoder)
      : fileName_(std::move(fileName)),
        decoder_(std::move(decoder)),
        format_(decoder_->Format()),
        width_(decoder_->Width()),
        height_(decoder_->Height()),
        rowBytes_(std::size_t{width_} * format_.PixelBytes()),
        fromFile_(RowConverter::Between(format_, format_, BigEndianOrder())) {
    if (fromFile_ && fromFile_->IsCopy()) fromFile_.reset();
    OpenFast();
  }

  std::uint32_t ReadRow(std::uint32_t row, std::uint8_t* buffer,
                        std::uint32_t rowBytes) override {
    if (!buffer || failed_ || row >= height_ || rowBytes != rowBytes_) return 0;
    if (interlaced_) {
      std::memcpy(buffer, whole_.get() + std::size_t{row} * rowBytes_,
                  rowBytes_);
    } else {
      if ((!decoder_ && !fast_) || row < next_) {
        next_ = 0;
        if (!OpenFast()) {
          decoder_ = std::make_unique<Decoder>();
          if (!decoder_->Open(fileName_) || decoder_->Format() != format_)
            return Fail();
        }
      }
      if (decoder_ && decoder_->Interlaced()) {
        if (!ReadInterlaced()) return Fail();
        return ReadRow(row, buffer, rowBytes);
      }
      // Every row is inflated and unfiltered, those skipped included.
      for (; next_ < row; ++next_)
        if (!ReadNext(buffer)) return Fail();
      if (!ReadNext(buffer)) return Fail();
      ++next_;
    }
    if (fromFile_) fromFile_->Convert(buffer, buffer, width_);
    return rowBytes;
  }

 private:
  std::uint32_t Fail() {
    failed_ = true;
    return 0;
  }

  // The rows of a plain PNG through the fast inflater instead of libpng.
  bool OpenFast() {
    fast_ = FastRows::Open(fileName_, width_, height_, format_.Channels(),
                           format_.Bits());
    if (fast_) decoder_.reset();
    return fast_ != nullptr;
  }

  bool ReadNext(std::uint8_t* buffer) {
    return fast_ ? fast_->Read(buffer) : decoder_->Read(buffer);
  }

  // Its rows are complete only after the last of the seven passes.
  bool ReadInterlaced() {
    const std::uint64_t bytes = std::uint64_t{rowBytes_} * height_;
    if (bytes > kMaxInterlacedBytes) return false;
    whole_.reset(new (std::nothrow) std::uint8_t[bytes]);
    std::vector<png_bytep> rows;
    try {
      rows.resize(height_);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!whole_ || !decoder_->ReadWhole(whole_.get(), rowBytes_, rows))
      return false;
    decoder_.reset();
    interlaced_ = true;
    return true;
  }

  std::string fileName_;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<FastRows> fast_;
  PixelFormat format_;
  std::uint32_t width_, height_;
  std::size_t rowBytes_;
  std::optional<RowConverter> fromFile_;  // big-endian 16-bit samples
  std::uint32_t next_ = 0;
  bool failed_ = false;
  bool interlaced_ = false;
  std::unique_ptr<std::uint8_t[]> whole_;
};

bool ReadChunks(const std::string& fileName, PngHeader& header,
                ImageMetadata& metadata) {
  std::FILE* f = std::fopen(fileName.c_str(), "rbe");
  if (!f) return false;
  const bool ok = ReadPngChunks(
      [f](std::uint8_t* into, std::size_t n) -> std::size_t {
        if (into) return std::fread(into, 1, n, f);
        return std::fseek(f, static_cast<long>(n), SEEK_CUR) == 0 ? n : 0;
      },
      header, metadata);
  std::fclose(f);
  return ok;
}

}  // namespace

Error DescribePng(TFileInfo& info) {
  info.ImageIsOk = false;
  info.Metadata.reset();
  info.FileSize = FileSizeByName(info.FileName);
  info.ImageType = FileType::PNG;
  info.ImageTypeDesc = "PNG";
  info.IsLsb = false;

  PngHeader header;
  auto metadata = std::make_shared<ImageMetadata>();
  if (!ReadChunks(info.FileName, header, *metadata))
    return Error::Refused("Read file error");
  info.Width = header.Width;
  info.Height = header.Height;
  if (header.Width == 0 || header.Height == 0)
    return Error::Refused("Height or Width = 0");
  // libpng sizes its row buffers from the header: a hostile width is
  // refused before libpng sees it (RGBA at 16 bits is the widest pixel).
  if (std::uint64_t{header.Width} * 8 > kMaxRowBytes)
    return Error::Refused("Read file error");

  Decoder decoder;
  if (!decoder.Open(info.FileName)) return Error::Refused("Read file error");
  info.SetFormat(decoder.Format());
  if (decoder.Interlaced() && info.PixelBytes() > kMaxInterlacedBytes)
    return Error::Refused(
        "This interlaced PNG needs more than 1 GiB of memory to be read; "
        "save it without interlacing");
  if (!metadata->Empty() || !metadata->Dropped.empty())
    info.Metadata = std::move(metadata);
  info.ImageIsOk = true;
  return {};
}

std::unique_ptr<ImageReader> OpenPngReader(const TFileInfo& info) {
  auto decoder = std::make_unique<Decoder>();
  if (!decoder->Open(info.FileName) || decoder->Format() != info.Format ||
      decoder->Width() != info.Width || decoder->Height() != info.Height)
    return nullptr;
  return std::make_unique<PngRowReader>(info.FileName, std::move(decoder));
}

}  // namespace trelvi::png
