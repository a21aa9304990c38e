#include "engine/formats/jpeg/jpeg_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/formats/jpeg/jpeg_markers.h"
#include "engine/formats/jpeg/jpeg_unit.h"
#include "engine/formats/row_prefetch.h"
#include "engine/utils.h"

// jpeglib.h needs stdio's FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace trelvi::jpeg {

namespace {

// Bytes read from the file at a time.
constexpr std::size_t kInputBuffer = 1 << 16;

// Read through a descriptor into a buffer of our own, so that the end of
// the file is noticed: libjpeg would otherwise decode grey rows in place
// of the missing data and call the image whole.
struct FileSource {
  jpeg_source_mgr Pub{};
  int Fd = -1;
  std::unique_ptr<std::uint8_t[]> Buffer;
  // The decoder wanted bytes past the end of the file (or a read failed).
  bool Ended = false;
};

FileSource& SourceOf(j_decompress_ptr d) {
  // Pub is the first member: libjpeg hands back the address it was given.
  return *reinterpret_cast<FileSource*>(d->src);
}

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr d) {
  FileSource& s = SourceOf(d);
  ssize_t n;
  do {
    n = read(s.Fd, s.Buffer.get(), kInputBuffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // An end of image in place of what is missing lets libjpeg stop; the
    // flag tells the rows since then from real ones.
    s.Ended = true;
    s.Buffer[0] = 0xFF;
    s.Buffer[1] = JPEG_EOI;
    n = 2;
  }
  s.Pub.next_input_byte = s.Buffer.get();
  s.Pub.bytes_in_buffer = static_cast<std::size_t>(n);
  return TRUE;
}

void SkipInput(j_decompress_ptr d, long count) {
  if (count <= 0) return;
  FileSource& s = SourceOf(d);
  const auto bytes = static_cast<std::size_t>(count);
  if (bytes <= s.Pub.bytes_in_buffer) {
    s.Pub.next_input_byte += bytes;
    s.Pub.bytes_in_buffer -= bytes;
    return;
  }
  const off_t beyond = static_cast<off_t>(bytes - s.Pub.bytes_in_buffer);
  s.Pub.bytes_in_buffer = 0;
  // A place past the end is found out by the next read.
  if (lseek(s.Fd, beyond, SEEK_CUR) < 0) s.Ended = true;
}

void TermSource(j_decompress_ptr) {}

// libjpeg-turbo with its defaults, as Pillow and libvips decode: the
// accurate integer inverse DCT and smooth chroma upsampling.
class Decoder {
 public:
  Decoder() = default;
  ~Decoder() {
    if (created_) jpeg_destroy_decompress(&info_);
    if (src_.Fd >= 0) close(src_.Fd);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool Open(const std::string& fileName) {
    src_.Fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (src_.Fd < 0) return false;
    src_.Buffer.reset(new (std::nothrow) std::uint8_t[kInputBuffer]);
    if (!src_.Buffer) return false;
    info_.err = jpeg_std_error(&err_);
    err_.error_exit = OnError;
    err_.emit_message = OnMessage;
    info_.client_data = this;
    if (setjmp(jump_)) return false;
    jpeg_create_decompress(&info_);
    created_ = true;
    info_.client_data = this;
    src_.Pub.init_source = InitSource;
    src_.Pub.fill_input_buffer = FillInput;
    src_.Pub.skip_input_data = SkipInput;
    src_.Pub.resync_to_restart = jpeg_resync_to_restart;
    src_.Pub.term_source = TermSource;
    info_.src = &src_.Pub;
    // Only the coefficient buffer of a multi-scan file is allocated as a
    // whole image; past the bound libjpeg fails instead of allocating.
    info_.mem->max_memory_to_use = static_cast<long>(kMaxCoefficientBytes);
    return true;
  }

  // From the start of the file: the header up to the first scan.
  bool ReadHeader() {
    if (!created_) return false;
    if (setjmp(jump_)) return false;
    jpeg_abort_decompress(&info_);
    if (lseek(src_.Fd, 0, SEEK_SET) != 0) return false;
    src_.Pub.bytes_in_buffer = 0;
    src_.Pub.next_input_byte = nullptr;
    src_.Ended = false;
    corrupt_ = false;
    return jpeg_read_header(&info_, TRUE) == JPEG_HEADER_OK && !src_.Ended;
  }

  // The pixel format rows are decoded to, and whether CMYK samples come
  // inverted (Adobe's convention); none for a colour space not read.
  std::optional<PixelFormat> Format(bool& inverted) const {
    inverted = false;
    switch (info_.jpeg_color_space) {
      case JCS_GRAYSCALE:
        return kGrey8;
      case JCS_YCbCr:
      case JCS_RGB:
        return kRgb8;
      case JCS_CMYK:
      case JCS_YCCK:
        inverted = info_.saw_Adobe_marker;
        return kCmyk8;
      default:
        return std::nullopt;
    }
  }

  // What a multi-scan file's coefficients take (each component's blocks,
  // rounded up to whole MCUs, as libjpeg allocates them); 0 for a file
  // decoded a row of blocks at a time.
  std::uint64_t CoefficientBytes() const {
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info_)))
      return 0;
    std::uint64_t total = 0;
    for (int c = 0; c < info_.num_components; ++c) {
      const jpeg_component_info& comp = info_.comp_info[c];
      const auto roundUp = [](std::uint64_t v, std::uint64_t m) {
        return m == 0 ? v : (v + m - 1) / m * m;
      };
      total += roundUp(comp.width_in_blocks, comp.h_samp_factor) *
               roundUp(comp.height_in_blocks, comp.v_samp_factor) *
               sizeof(JBLOCK);
    }
    return total;
  }

  // Decodes at 1/denominator of the image's size (1, 2, 4 or 8) through
  // libjpeg-turbo's reduced inverse DCT; set before Start.
  void SetScale(unsigned denominator) { scale_ = denominator; }

  // The size of the image decoded at 1/denominator, as libjpeg-turbo makes
  // it (each side rounded up); after ReadHeader.
  std::pair<std::uint32_t, std::uint32_t> ScaledSize(unsigned denominator) {
    return {
        static_cast<std::uint32_t>(
            (std::uint64_t{info_.image_width} + denominator - 1) / denominator),
        static_cast<std::uint32_t>(
            (std::uint64_t{info_.image_height} + denominator - 1) /
            denominator)};
  }

  // Starts decoding after ReadHeader, of columns [first, first + count)
  // and those libjpeg-turbo must add; all of them when count is 0.
  bool Start(std::uint32_t first, std::uint32_t count) {
    if (setjmp(jump_)) return false;
    info_.scale_num = 1;
    info_.scale_denom = scale_;
    switch (info_.jpeg_color_space) {
      case JCS_GRAYSCALE:
        info_.out_color_space = JCS_GRAYSCALE;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        info_.out_color_space = JCS_CMYK;
        break;
      default:
        info_.out_color_space = JCS_EXT_RGB;
        break;
    }
    jpeg_start_decompress(&info_);
    outX_ = 0;
    outWidth_ = info_.output_width;
    if (count > 0 && count < info_.output_width) {
      // A column's chroma is upsampled from its neighbours': cut where
      // libjpeg-turbo narrows the decoding, the edge columns would be
      // upsampled as an image's edge. A whole MCU more on each side keeps
      // the columns asked for as the whole image has them.
      const std::uint32_t margin =
          static_cast<std::uint32_t>(info_.max_h_samp_factor) * DCTSIZE;
      const std::uint32_t x = first > margin ? first - margin : 0;
      const std::uint64_t end = std::min<std::uint64_t>(
          info_.output_width, std::uint64_t{first} + count + margin);
      JDIMENSION xoffset = x;
      JDIMENSION width = static_cast<JDIMENSION>(end - x);
      if (width < info_.output_width) {
        jpeg_crop_scanline(&info_, &xoffset, &width);
        outX_ = xoffset;
        outWidth_ = width;
      }
    }
    return !Damaged();
  }

  bool Skip(std::uint32_t rows) {
    if (setjmp(jump_)) return false;
    return jpeg_skip_scanlines(&info_, rows) == rows && !Damaged();
  }

  bool Read(std::uint8_t* into) {
    if (setjmp(jump_)) return false;
    JSAMPROW row = into;
    return jpeg_read_scanlines(&info_, &row, 1) == 1 && !Damaged();
  }

  const jpeg_decompress_struct& Info() const { return info_; }
  std::uint32_t OutX() const { return outX_; }
  std::uint32_t OutWidth() const { return outWidth_; }
  const char* Message() const { return message_; }

 private:
  // Rows decoded past the end of the file, or over data libjpeg found
  // damaged, are not the image's.
  bool Damaged() const { return src_.Ended || corrupt_; }

  [[noreturn]] static void OnError(j_common_ptr info) {
    auto* self = static_cast<Decoder*>(info->client_data);
    (*info->err->format_message)(info, self->message_);
    std::longjmp(self->jump_, 1);
  }

  // Warnings are never printed; those that say the data are damaged fail
  // the rows decoded from them.
  static void OnMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    auto* self = static_cast<Decoder*>(info->client_data);
    switch (info->err->msg_code) {
      case JWRN_HIT_MARKER:
      case JWRN_JPEG_EOF:
      case JWRN_MUST_RESYNC:
      case JWRN_HUFF_BAD_CODE:
        self->corrupt_ = true;
        break;
      default:
        break;
    }
  }

  jpeg_decompress_struct info_{};
  jpeg_error_mgr err_{};
  FileSource src_;
  std::jmp_buf jump_;
  char message_[JMSG_LENGTH_MAX] = {};
  bool created_ = false;
  bool corrupt_ = false;
  unsigned scale_ = 1;
  std::uint32_t outX_ = 0, outWidth_ = 0;
};

class JpegRowReader : public ImageReader {
 public:
  JpegRowReader(std::unique_ptr<Decoder> decoder, const PixelFormat& format,
                bool inverted, std::uint32_t width, std::uint32_t height)
      : decoder_(std::move(decoder)),
        pixelBytes_(format.PixelBytes()),
        inverted_(inverted),
        width_(width),
        height_(height) {}

  void SetColumns(std::uint32_t first, std::uint32_t count) override {
    if (first >= width_) return;
    count = std::min(count, width_ - first);
    if (count == width_) count = 0;  // the whole row
    if (first == first_ && count == count_) return;
    first_ = count == 0 ? 0 : first;
    count_ = count;
    started_ = false;  // decoded from the start again, narrowed
  }

  const JpegDecodeCounts& Counts() const { return counts_; }

  std::uint32_t ReadRow(std::uint32_t row, std::uint8_t* buffer,
                        std::uint32_t rowBytes) override {
    if (!buffer || failed_ || row >= height_ ||
        rowBytes != std::uint64_t{width_} * pixelBytes_)
      return 0;
    if (!started_ || row < next_) {
      if (!decoder_->ReadHeader() || !decoder_->Start(first_, count_))
        return Fail();
      started_ = true;
      next_ = 0;
      if (decoder_->OutWidth() != width_) {
        try {
          scratch_.resize(std::size_t{decoder_->OutWidth()} * pixelBytes_);
        } catch (const std::bad_alloc&) {
          return Fail();
        }
      }
    }
    // Rows above are skipped, not decoded: a crop far down a large file
    // costs little more than reading through it.
    if (row > next_ && !decoder_->Skip(row - next_)) return Fail();
    next_ = row;
    const bool narrowed = decoder_->OutWidth() != width_;
    if (!decoder_->Read(narrowed ? scratch_.data() : buffer)) return Fail();
    ++next_;
    ++counts_.RowsDecoded;
    counts_.WidestRow = std::max(counts_.WidestRow, decoder_->OutWidth());
    std::uint8_t* pixels = buffer;
    std::size_t bytes = rowBytes;
    if (narrowed) {
      // The columns asked for, where a whole row has them; the rest black.
      std::memset(buffer, 0, rowBytes);
      const std::size_t skip =
          std::size_t{first_ - decoder_->OutX()} * pixelBytes_;
      bytes = std::size_t{count_} * pixelBytes_;
      pixels = buffer + std::size_t{first_} * pixelBytes_;
      std::memcpy(pixels, scratch_.data() + skip, bytes);
    }
    // Adobe stores CMYK inverted (255 is no ink); in memory 0 is no ink.
    if (inverted_)
      for (std::size_t i = 0; i < bytes; ++i)
        pixels[i] = static_cast<std::uint8_t>(255 - pixels[i]);
    return rowBytes;
  }

 private:
  std::uint32_t Fail() {
    failed_ = true;
    return 0;
  }

  std::unique_ptr<Decoder> decoder_;
  unsigned pixelBytes_;
  bool inverted_;
  std::uint32_t width_, height_;
  std::uint32_t first_ = 0, count_ = 0;  // count 0: whole rows
  bool started_ = false;
  bool failed_ = false;
  std::uint32_t next_ = 0;             // the row the decoder delivers next
  std::vector<std::uint8_t> scratch_;  // a narrowed row
  JpegDecodeCounts counts_;
};

}  // namespace

JpegDecodeCounts DecodeCounts(const ImageReader& reader) {
  const ImageReader* inner = &reader;
  if (const auto* ahead = dynamic_cast<const PrefetchingReader*>(inner))
    inner = &ahead->Inner();
  const auto* jpeg = dynamic_cast<const JpegRowReader*>(inner);
  return jpeg ? jpeg->Counts() : JpegDecodeCounts{};
}

namespace {

// The markers, read through a buffer of the file's first bytes.
bool ReadMarkers(const std::string& fileName, JpegFrame& frame,
                 ImageMetadata& metadata) {
  std::FILE* f = std::fopen(fileName.c_str(), "rbe");
  if (!f) return false;
  const bool ok =
      ReadJpegMarkers([f](std::uint8_t* into,
                          std::size_t n) { return std::fread(into, 1, n, f); },
                      frame, metadata);
  std::fclose(f);
  return ok;
}

}  // namespace

Error DescribeJpeg(TFileInfo& info) {
  info.ImageIsOk = false;
  info.Metadata.reset();
  info.FileSize = FileSizeByName(info.FileName);
  info.ImageType = FileType::JPEG;
  info.ImageTypeDesc = "JPEG";
  info.IsLsb = false;

  JpegFrame frame;
  auto metadata = std::make_shared<ImageMetadata>();
  if (!ReadMarkers(info.FileName, frame, *metadata))
    return Error::Refused("Read file error");
  info.Width = frame.Width;
  info.Height = frame.Height;
  info.Bits = static_cast<std::uint8_t>(frame.Precision);
  info.Channels = static_cast<std::uint8_t>(frame.Components);
  if (frame.Process == 3 || frame.Process == 7 || frame.Process == 11 ||
      frame.Process == 15)
    return Error::Refused(
        "Lossless JPEG images cannot be read; save the image as a baseline "
        "JPEG");
  if (frame.Precision != 8)
    return Error::Refused(std::to_string(frame.Precision) +
                          "-bit JPEG images cannot be read; only 8-bit "
                          "samples are");
  if (frame.Width == 0 || frame.Height == 0)
    return Error::Refused("Height or Width = 0");

  Decoder decoder;
  if (!decoder.Open(info.FileName) || !decoder.ReadHeader())
    return Error::Refused("Read file error");
  bool inverted = false;
  const std::optional<PixelFormat> format = decoder.Format(inverted);
  if (!format) return Error::Refused("The JPEG's colour space cannot be read");
  if (decoder.CoefficientBytes() > kMaxCoefficientBytes)
    return Error::Refused(
        "This progressive JPEG needs more than 1 GiB of memory to be read; "
        "save it as a baseline JPEG");
  info.SetFormat(*format);
  if (!metadata->Empty() || !metadata->Dropped.empty())
    info.Metadata = std::move(metadata);
  info.ImageIsOk = true;
  return {};
}

std::unique_ptr<ImageReader> OpenJpegReader(const TFileInfo& info) {
  auto decoder = std::make_unique<Decoder>();
  if (!decoder->Open(info.FileName) || !decoder->ReadHeader()) return nullptr;
  bool inverted = false;
  const std::optional<PixelFormat> format = decoder->Format(inverted);
  // The file changed since it was described: not the image described.
  if (!format || *format != info.Format ||
      decoder->Info().image_width != info.Width ||
      decoder->Info().image_height != info.Height)
    return nullptr;
  return std::make_unique<JpegRowReader>(std::move(decoder), *format, inverted,
                                         info.Width, info.Height);
}

std::unique_ptr<ImageReader> OpenScaledJpegReader(const TFileInfo& info,
                                                  std::uint32_t minLongSide,
                                                  ImageDescription& reduced) {
  auto decoder = std::make_unique<Decoder>();
  if (!decoder->Open(info.FileName) || !decoder->ReadHeader()) return nullptr;
  bool inverted = false;
  const std::optional<PixelFormat> format = decoder->Format(inverted);
  if (!format || *format != info.Format ||
      decoder->Info().image_width != info.Width ||
      decoder->Info().image_height != info.Height)
    return nullptr;
  // The smallest scale still at least the size asked: 1/8 first.
  for (unsigned denominator : {8u, 4u, 2u}) {
    const auto [width, height] = decoder->ScaledSize(denominator);
    if (std::max(width, height) < minLongSide) continue;
    decoder->SetScale(denominator);
    reduced = ImageDescription{};
    reduced.Width = width;
    reduced.Height = height;
    reduced.Format = *format;
    reduced.Metadata = info.Metadata;
    return std::make_unique<JpegRowReader>(std::move(decoder), *format,
                                           inverted, width, height);
  }
  return nullptr;
}

}  // namespace trelvi::jpeg
