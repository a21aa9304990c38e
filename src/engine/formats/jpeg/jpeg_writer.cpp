#include "engine/formats/jpeg/jpeg_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/formats/jpeg/jpeg_markers.h"
#include "engine/formats/jpeg/jpeg_settings.h"
#include "engine/formats/jpeg/jpeg_unit.h"
#include "engine/formats/ordered_bands.h"
#include "engine/seq_file.h"

// jpeglib.h needs stdio's FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace trelvi::jpeg {

namespace {

// Restart markers count 0 to 7 and wrap: a band of a multiple of 8
// intervals (rows of blocks) numbers its markers as the whole file does.
constexpr std::uint32_t kRestartCycle = 8;
constexpr std::uint64_t kBandPixels = 1 << 20;

// What every band is encoded with.
struct Settings {
  std::uint32_t Width = 0, Height = 0;
  PixelFormat Format;
  int Quality = kDefaultQuality;
  bool Subsampled = false;  // 4:2:0
  bool HasDensity = false;
  std::uint8_t DensityUnit = 0;
  std::uint16_t DensityX = 1, DensityY = 1;
  std::vector<std::uint8_t> IccProfile;
  std::vector<JpegSegment> Segments;  // EXIF, XMP, IPTC
};

std::uint32_t McuRows(const PixelFormat& format, bool subsampled) {
  return format.Model == ColorModel::Rgb && subsampled ? 16 : 8;
}

bool Subsampled(int quality) {
  JpegSettings s;
  s.Quality = quality;
  return ResolvedSubsampling(s) == ChromaSubsampling::S420;
}

// One libjpeg compressor, reused band after band: a band is a complete
// JPEG of its rows, encoded into memory, then cut to what the file needs
// of it.
class BandEncoder : public OrderedBands::Encoder {
 public:
  explicit BandEncoder(const Settings& settings) : settings_(settings) {
    info_.err = jpeg_std_error(&err_);
    err_.error_exit = OnError;
    err_.emit_message = [](j_common_ptr, int) {};
    info_.client_data = this;
    if (setjmp(jump_)) return;  // created_ stays false; Encode fails
    jpeg_create_compress(&info_);
    created_ = true;
    info_.client_data = this;
    dest_.init_destination = InitDestination;
    dest_.empty_output_buffer = EmptyOutput;
    dest_.term_destination = TermDestination;
    info_.dest = &dest_;
    if (settings_.Format.Model == ColorModel::Cmyk)
      inverted_.resize(std::size_t{settings_.Width} * 4);
  }
  ~BandEncoder() override {
    if (created_) jpeg_destroy_compress(&info_);
  }

  bool Encode(OrderedBands::Band& band) override {
    if (!created_) return false;
    out_ = &band.Encoded;
    if (setjmp(jump_)) {
      jpeg_abort_compress(&info_);
      return false;
    }
    Setup(band.Rows);
    jpeg_start_compress(&info_, TRUE);
    // The first band's header is the file's: the metadata goes there,
    // after the JFIF (or Adobe) segment, where readers look for it.
    if (band.Index == 0) {
      for (const JpegSegment& s : settings_.Segments)
        jpeg_write_marker(&info_, s.Marker, s.Data.data(),
                          static_cast<unsigned>(s.Data.size()));
      if (!settings_.IccProfile.empty())
        jpeg_write_icc_profile(
            &info_, settings_.IccProfile.data(),
            static_cast<unsigned>(settings_.IccProfile.size()));
    }
    if (inverted_.empty()) {
      // The whole band in one call: libjpeg then converts and codes the
      // rows a block row at a time instead of one row at a time.
      rows_.resize(band.Rows);
      for (std::uint32_t y = 0; y < band.Rows; ++y)
        rows_[y] = const_cast<JSAMPROW>(band.Row(y));
      jpeg_write_scanlines(&info_, rows_.data(), band.Rows);
    } else {
      for (std::uint32_t y = 0; y < band.Rows; ++y) {
        // Adobe's convention, which Photoshop writes and readers expect:
        // CMYK samples stored inverted (255 is no ink).
        const std::uint8_t* row = band.Row(y);
        for (std::size_t i = 0; i < inverted_.size(); ++i)
          inverted_[i] = static_cast<std::uint8_t>(255 - row[i]);
        JSAMPROW inverted = inverted_.data();
        jpeg_write_scanlines(&info_, &inverted, 1);
      }
    }
    jpeg_finish_compress(&info_);
    return Cut(band);
  }

 private:
  void Setup(std::uint32_t rows) {
    jpeg_compress_struct& c = info_;
    c.image_width = settings_.Width;
    c.image_height = rows;
    switch (settings_.Format.Model) {
      case ColorModel::Grey:
        c.in_color_space = JCS_GRAYSCALE;
        c.input_components = 1;
        break;
      case ColorModel::Cmyk:
        c.in_color_space = JCS_CMYK;
        c.input_components = 4;
        break;
      case ColorModel::Rgb:
        c.in_color_space = JCS_EXT_RGB;
        c.input_components = 3;
        break;
    }
    // The defaults choose the colour space (YCbCr for RGB, CMYK with
    // Adobe's segment for CMYK), the standard Huffman tables and the
    // accurate integer DCT; baseline-limited quantisation tables.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, settings_.Quality, TRUE);
    c.dct_method = JDCT_ISLOW;
    if (settings_.Format.Model == ColorModel::Rgb) {
      const int factor = settings_.Subsampled ? 2 : 1;
      c.comp_info[0].h_samp_factor = factor;
      c.comp_info[0].v_samp_factor = factor;
      for (int i = 1; i < 3; ++i) {
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
      }
    }
    // A restart marker after every row of blocks: the bands between them
    // are compressed apart, and a reader may start at any of them.
    c.restart_in_rows = 1;
    if (settings_.HasDensity) {
      c.density_unit = settings_.DensityUnit;
      c.X_density = settings_.DensityX;
      c.Y_density = settings_.DensityY;
    }
  }

  // The band's own JPEG becomes the bytes the file takes from it: the
  // first band's header with the image's height, or a restart marker in
  // place of any later band's header; its entropy-coded rows; never its
  // end of image.
  bool Cut(OrderedBands::Band& band) {
    std::vector<std::uint8_t>& e = band.Encoded;
    if (e.size() < 4) return false;
    std::size_t at = 2, sof = 0, scan = 0;
    while (at + 4 <= e.size() && e[at] == 0xFF) {
      const int marker = e[at + 1];
      const std::size_t length = (std::size_t{e[at + 2]} << 8) | e[at + 3];
      if (marker == 0xC0 || marker == 0xC1) sof = at;
      at += 2 + length;
      if (marker == 0xDA) {
        scan = at;
        break;
      }
    }
    if (scan == 0 || sof == 0 || scan > e.size() - 2) return false;
    e.resize(e.size() - 2);  // the end of image
    if (band.Index == 0) {
      e[sof + 5] = static_cast<std::uint8_t>(settings_.Height >> 8);
      e[sof + 6] = static_cast<std::uint8_t>(settings_.Height & 0xFF);
      return true;
    }
    // The marker that ends the band before: its last interval's number.
    const std::uint32_t mcuRows =
        McuRows(settings_.Format, settings_.Subsampled);
    const std::uint32_t interval = band.FirstRow / mcuRows;
    e[scan - 2] = 0xFF;
    e[scan - 1] = static_cast<std::uint8_t>(0xD0 + (interval - 1) % 8);
    e.erase(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(scan - 2));
    return true;
  }

  static BandEncoder& Of(j_compress_ptr c) {
    return *static_cast<BandEncoder*>(c->client_data);
  }

  static void InitDestination(j_compress_ptr c) {
    BandEncoder& self = Of(c);
    std::vector<std::uint8_t>& out = *self.out_;
    // Sized once to a band's usual output; grown only by a larger one.
    out.resize(std::max<std::size_t>(out.capacity(), 1 << 16));
    self.dest_.next_output_byte = out.data();
    self.dest_.free_in_buffer = out.size();
  }

  static boolean EmptyOutput(j_compress_ptr c) {
    BandEncoder& self = Of(c);
    std::vector<std::uint8_t>& out = *self.out_;
    const std::size_t used = out.size();
    try {
      out.resize(used * 2);
    } catch (const std::bad_alloc&) {
      // Not through libjpeg's C frames: its own way out.
      c->err->msg_code = JERR_OUT_OF_MEMORY;
      (*c->err->error_exit)(reinterpret_cast<j_common_ptr>(c));
    }
    self.dest_.next_output_byte = out.data() + used;
    self.dest_.free_in_buffer = out.size() - used;
    return TRUE;
  }

  static void TermDestination(j_compress_ptr c) {
    BandEncoder& self = Of(c);
    self.out_->resize(self.out_->size() - self.dest_.free_in_buffer);
  }

  [[noreturn]] static void OnError(j_common_ptr info) {
    std::longjmp(static_cast<BandEncoder*>(info->client_data)->jump_, 1);
  }

  const Settings& settings_;
  jpeg_compress_struct info_{};
  jpeg_error_mgr err_{};
  jpeg_destination_mgr dest_{};
  std::jmp_buf jump_;
  bool created_ = false;
  std::vector<std::uint8_t>* out_ = nullptr;
  std::vector<std::uint8_t> inverted_;  // a CMYK row as stored
  std::vector<JSAMPROW> rows_;          // the band's rows, for libjpeg
};

class JpegWriter : public ImageWriter {
 public:
  explicit JpegWriter(Settings settings) : settings_(std::move(settings)) {}
  ~JpegWriter() override {
    // The threads still encoding use the settings: they stop first.
    bands_.reset();
  }

  bool Open(const std::string& fileName, int threads) {
    file_.Bind(fileName);
    if (!file_.OpenWrite(1 << 16)) return false;
    const std::uint32_t bandRows =
        JpegBandRows(settings_.Width, settings_.Format, settings_.Quality);
    bands_ = OrderedBands::Create(
        std::size_t{settings_.Width} * settings_.Format.PixelBytes(),
        settings_.Height, bandRows, 0, threads,
        [this] { return std::make_unique<BandEncoder>(settings_); },
        [this](const OrderedBands::Band& band) {
          return file_.Write(band.Encoded.data(), band.Encoded.size()) ==
                 band.Encoded.size();
        });
    return bands_ != nullptr;
  }

  bool WriteRow(std::uint32_t, const std::uint8_t* data) override {
    return bands_ && bands_->AddRow(data);
  }

  std::uint8_t* NextRowSlot() override {
    return bands_ ? bands_->NextRow() : nullptr;
  }

  FinishResult Finish() override {
    bool ok = bands_ && bands_->Finish();
    bands_.reset();
    static const std::uint8_t kEnd[] = {0xFF, 0xD9};
    if (ok && file_.Write(kEnd, sizeof kEnd) != sizeof kEnd) ok = false;
    if (!file_.Close()) ok = false;
    return FinishResult{ok};
  }

 private:
  Settings settings_;
  SeqFile file_;
  std::unique_ptr<OrderedBands> bands_;
};

}  // namespace

std::uint32_t JpegBandRows(std::uint32_t width, const PixelFormat& format,
                           int quality) {
  const std::uint64_t step =
      std::uint64_t{kRestartCycle} * McuRows(format, Subsampled(quality));
  const std::uint64_t pixels = std::max<std::uint64_t>(width, 1) * step;
  const std::uint64_t steps = (kBandPixels + pixels - 1) / pixels;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(steps, 1) * step);
}

std::unique_ptr<ImageWriter> CreateJpegWriter(const WriterOptions& options,
                                              int threads) {
  const ImageDescription& image = options.Image;
  const PixelFormat& f = image.Format;
  if (f.Sample != SampleType::U8 || f.Alpha || image.Width == 0 ||
      image.Height == 0 || image.Width > kMaxSide || image.Height > kMaxSide)
    return nullptr;
  Settings s;
  s.Width = image.Width;
  s.Height = image.Height;
  s.Format = f;
  s.Quality =
      options.Quality > 0 ? std::min(options.Quality, 100) : kDefaultQuality;
  s.Subsampled = Subsampled(s.Quality);
  if (image.Metadata) {
    const ImageMetadata& m = *image.Metadata;
    s.HasDensity =
        JfifDensity(m.Resolution, s.DensityUnit, s.DensityX, s.DensityY);
    s.IccProfile = m.IccProfile;
    s.Segments = MetadataSegments(m, image.Width, image.Height);
  }
  auto writer = std::make_unique<JpegWriter>(std::move(s));
  if (!writer->Open(options.FileName,
                    threads > 0 ? threads : CompressionThreads()))
    return nullptr;
  return writer;
}

}  // namespace trelvi::jpeg
