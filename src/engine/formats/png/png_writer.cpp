#include "engine/formats/png/png_writer.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/formats/ordered_bands.h"
#include "engine/formats/png/png_chunks.h"
#include "engine/formats/png/png_unit.h"
#include "engine/row_converter.h"
#include "engine/seq_file.h"

namespace trelvi::png {

namespace {

// zlib's window: a block primed with this much of the data before it
// finds every match a single stream would.
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;

struct Settings {
  std::uint32_t Width = 0, Height = 0;
  PixelFormat Format;
  int Level = kDefaultLevel;
  std::size_t RowBytes = 0;  // in memory and in the file, filter byte apart
};

// Deflates blocks: each a raw deflate stream primed with the last 32 KiB
// of the data before it, ended on a byte boundary (a sync flush) unless it
// is the last, which ends the stream. The bands hold each row behind its
// filter byte, 0 (None), as libvips and libspng write by default: a
// predicting filter shrinks photographs by a quarter more but leaves
// deflate two to three times the work at level 6 (its matches multiply),
// which no number of threads makes up for. So a band of 8-bit rows, with
// the rows before it, already is the data as the stream stores it.
class BlockEncoder : public OrderedBands::Encoder {
 public:
  explicit BlockEncoder(const Settings& s) : s_(s) {
    // 16-bit samples are stored most significant byte first.
    toFile_ = RowConverter::Between(s.Format, s.Format, ByteOrder::Native,
                                    BigEndianOrder());
    if (toFile_ && toFile_->IsCopy()) toFile_.reset();
    ok_ = deflateInit2(&z_, s.Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) ==
          Z_OK;
  }
  ~BlockEncoder() override {
    if (ok_) deflateEnd(&z_);
  }

  bool Encode(OrderedBands::Band& band) override {
    if (!ok_) return false;
    const std::size_t stride = band.Stride;
    const std::size_t context = band.Index > 0 ? band.ContextRows : 0;
    // The band with the rows before it as the stream stores them.
    const std::uint8_t* data =
        band.Row(-static_cast<std::int64_t>(context)) - 1;
    const std::size_t bytes = (context + band.Rows) * stride;
    if (toFile_) {
      // The band stays as it is: the next band copies its last rows.
      stored_.resize(bytes);
      for (std::size_t y = 0; y < context + band.Rows; ++y) {
        stored_[y * stride] = 0;
        toFile_->Convert(data + y * stride + 1, stored_.data() + y * stride + 1,
                         s_.Width);
      }
      data = stored_.data();
    }
    const std::uint8_t* own = data + context * stride;
    const std::size_t ownBytes = std::size_t{band.Rows} * stride;
    // ISA-L's checksums equal zlib's, several times faster.
    band.Check = isal_adler32(1, own, ownBytes);

    if (deflateReset(&z_) != Z_OK) return false;
    // The dictionary: what the block before ends with, as it was stored.
    const std::size_t dictionaryBytes = std::min(kWindow, context * stride);
    if (dictionaryBytes > 0 &&
        deflateSetDictionary(&z_, own - dictionaryBytes,
                             static_cast<uInt>(dictionaryBytes)) != Z_OK)
      return false;
    std::vector<std::uint8_t>& out = band.Encoded;
    out.resize(std::max<std::size_t>(
        out.capacity(), deflateBound(&z_, static_cast<uLong>(ownBytes)) + 64));
    z_.next_in = const_cast<std::uint8_t*>(own);
    z_.avail_in = static_cast<uInt>(ownBytes);
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    const int flush = band.Last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      const int status = deflate(&z_, flush);
      if (status == Z_STREAM_ERROR) return false;
      const bool done = band.Last ? status == Z_STREAM_END
                                  : z_.avail_in == 0 && z_.avail_out > 0;
      if (done) break;
      // More output than the bound: grow and go on.
      const std::size_t used = out.size() - z_.avail_out;
      out.resize(out.size() * 2);
      z_.next_out = out.data() + used;
      z_.avail_out = static_cast<uInt>(out.size() - used);
    }
    out.resize(out.size() - z_.avail_out);
    return true;
  }

 private:
  const Settings& s_;
  z_stream z_{};
  bool ok_ = false;
  std::optional<RowConverter> toFile_;
  std::vector<std::uint8_t> stored_;
};

int ColorType(const PixelFormat& f) {
  if (f.Model == ColorModel::Grey) return f.Alpha ? 4 : 0;
  return f.Alpha ? 6 : 2;
}

class PngWriter : public ImageWriter {
 public:
  explicit PngWriter(const Settings& settings) : s_(settings) {}
  ~PngWriter() override { bands_.reset(); }

  bool Open(const std::string& fileName, const ImageMetadata* metadata,
            int threads) {
    file_.Bind(fileName);
    if (!file_.OpenWrite(1 << 16)) return false;
    const std::vector<std::uint8_t> head =
        PngHead(s_.Width, s_.Height, static_cast<int>(s_.Format.Bits()),
                ColorType(s_.Format), metadata);
    if (file_.Write(head.data(), head.size()) != head.size()) return false;
    const std::uint32_t blockRows = PngBlockRows(s_.RowBytes);
    const std::uint32_t context =
        std::min(PngContextRows(s_.RowBytes), std::min(blockRows, s_.Height));
    bands_ = OrderedBands::Create(
        s_.RowBytes, s_.Height, blockRows, context, threads,
        [this] { return std::make_unique<BlockEncoder>(s_); },
        [this](const OrderedBands::Band& band) { return Sink(band); },
        /*rowLead=*/1);
    return bands_ != nullptr;
  }

  bool WriteRow(std::uint32_t, const std::uint8_t* data) override {
    return bands_ && bands_->AddRow(data);
  }

  std::uint8_t* NextRowSlot() override {
    return bands_ ? bands_->NextRow() : nullptr;
  }

  FinishResult Finish() override {
    bool ok = bands_ && bands_->Finish() && ended_;
    bands_.reset();
    static const std::uint8_t kEnd[] = {0,   0,   0,    0,    'I',  'E',
                                        'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (ok && file_.Write(kEnd, sizeof kEnd) != sizeof kEnd) ok = false;
    if (!file_.Close()) ok = false;
    return FinishResult{ok};
  }

 private:
  // Each block is an IDAT chunk: the first with the zlib header before
  // its deflate bytes, the last with the Adler-32 of all the data after.
  bool Sink(const OrderedBands::Band& band) {
    std::uint8_t zlibHead[2] = {0x78, 0};
    // zlib's own header for the level: 32 KiB window, the level's flag,
    // and the check bits that make it a multiple of 31.
    const int flag = s_.Level < 2    ? 0
                     : s_.Level < 6  ? 1
                     : s_.Level == 6 ? 2
                                     : 3;
    zlibHead[1] = static_cast<std::uint8_t>(flag << 6);
    zlibHead[1] = static_cast<std::uint8_t>(zlibHead[1] + 31 -
                                            (0x7800 + zlibHead[1]) % 31);
    const std::uint64_t bytes = std::uint64_t{band.Rows} * (s_.RowBytes + 1);
    adler_ = band.Index == 0 ? band.Check
                             : adler32_combine(adler_, band.Check,
                                               static_cast<z_off_t>(bytes));
    std::uint8_t tail[4];
    for (int i = 0; i < 4; ++i)
      tail[i] = static_cast<std::uint8_t>(adler_ >> (24 - 8 * i));
    const std::size_t headBytes = band.Index == 0 ? 2 : 0;
    const std::size_t tailBytes = band.Last ? 4 : 0;
    const std::size_t length = headBytes + band.Encoded.size() + tailBytes;
    std::uint8_t prefix[8] = {static_cast<std::uint8_t>(length >> 24),
                              static_cast<std::uint8_t>(length >> 16),
                              static_cast<std::uint8_t>(length >> 8),
                              static_cast<std::uint8_t>(length),
                              'I',
                              'D',
                              'A',
                              'T'};
    std::uint32_t crc = crc32_gzip_refl(0, prefix + 4, 4);
    crc = crc32_gzip_refl(crc, zlibHead, headBytes);
    crc = crc32_gzip_refl(crc, band.Encoded.data(), band.Encoded.size());
    crc = crc32_gzip_refl(crc, tail, tailBytes);
    std::uint8_t crcBytes[4];
    for (int i = 0; i < 4; ++i)
      crcBytes[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    const bool ok = file_.Write(prefix, 8) == 8 &&
                    file_.Write(zlibHead, headBytes) == headBytes &&
                    file_.Write(band.Encoded.data(), band.Encoded.size()) ==
                        band.Encoded.size() &&
                    file_.Write(tail, tailBytes) == tailBytes &&
                    file_.Write(crcBytes, 4) == 4;
    if (band.Last) ended_ = ok;
    return ok;
  }

  Settings s_;
  SeqFile file_;
  std::unique_ptr<OrderedBands> bands_;
  uLong adler_ = 1;
  bool ended_ = false;
};

}  // namespace

std::uint32_t PngContextRows(std::size_t rowBytes) {
  const std::size_t stride = rowBytes + 1;
  return static_cast<std::uint32_t>((kWindow + stride - 1) / stride);
}

std::uint32_t PngBlockRows(std::size_t rowBytes) {
  const std::size_t stride = rowBytes + 1;
  const auto rows = static_cast<std::uint32_t>(
      std::max<std::size_t>((kBlockBytes + stride - 1) / stride, 1));
  return std::max(rows, PngContextRows(rowBytes));
}

std::unique_ptr<ImageWriter> CreatePngWriter(const WriterOptions& options,
                                             int threads) {
  const ImageDescription& image = options.Image;
  const PixelFormat& f = image.Format;
  if (f.Sample == SampleType::F32 || f.Model == ColorModel::Cmyk ||
      image.Width == 0 || image.Height == 0 || image.Width > 0x7FFFFFFF ||
      image.Height > 0x7FFFFFFF)
    return nullptr;
  Settings s;
  s.Width = image.Width;
  s.Height = image.Height;
  s.Format = f;
  s.Level =
      options.Level >= 1 && options.Level <= 9 ? options.Level : kDefaultLevel;
  s.RowBytes = static_cast<std::size_t>(image.RowBytes());
  auto writer = std::make_unique<PngWriter>(s);
  if (!writer->Open(options.FileName, image.Metadata.get(),
                    threads > 0 ? threads : CompressionThreads()))
    return nullptr;
  return writer;
}

}  // namespace trelvi::png
