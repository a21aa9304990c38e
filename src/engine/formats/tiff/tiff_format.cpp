#include "engine/formats/tiff/tiff_format.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/formats/tiff/strip_writer.h"
#include "engine/formats/tiff/tiff_access.h"
#include "engine/formats/tiff/tiff_levels.h"
#include "engine/formats/tiff/tiff_metadata.h"
#include "engine/formats/tiff/tiled_writer.h"
#include "engine/utils.h"

namespace trelvi::tiff {

namespace {

// The handle of an open TIFF, closed with its owner.
struct TiffCloser {
  void operator()(TIFF* tiff) const {
    if (tiff) TIFFClose(tiff);
  }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

class TiffReader : public ImageReader {
 public:
  TiffReader(TiffHandle tiff, const PixelFormat& described)
      : tiff_(std::move(tiff)),
        rows_(tiff_.get()),
        matches_(rows_.Pixels().Format == described) {}

  // Rows from any row on, in increasing order (libtiff cannot go back in a
  // compressed strip). A file whose pixels are not the ones it was
  // described with (it changed since) delivers none.
  std::uint32_t ReadRow(std::uint32_t row, std::uint8_t* buffer,
                        std::uint32_t rowBytes) override {
    if (!buffer || !matches_) return 0;
    return rows_.ReadRow(row, buffer, rowBytes) ? rowBytes : 0;
  }

  bool RowInFile(std::uint32_t row, FileBytes& where) override {
    return matches_ && rows_.RowInFile(row, where);
  }

  // Whether any row can be read: the layout is one the rows reader reads
  // and its pixels are the ones described.
  bool Usable() const { return matches_ && rows_.Usable(); }

  // A strip, or a row of tiles, is what libtiff decodes at once; from its
  // first row on, any of them can be read by another handle.
  std::uint32_t IndependentRows() const override {
    return Usable() ? rows_.BlockRows() : 0;
  }

 private:
  TiffHandle tiff_;  // declared first: the row reader uses it to the end
  TiffRowReader rows_;
  bool matches_;
};

class TiffWriter : public ImageWriter {
 public:
  // copyBytes: the row size when libtiff would difference the caller's row
  // in place (the predictor does), else 0. rawBytes: the row size when
  // rows are stored as they are (no compression), else 0.
  TiffWriter(std::unique_ptr<TiffOutputFile> file, TiffHandle tiff,
             bool parallel, std::uint32_t copyBytes, std::uint32_t rawBytes)
      : file_(std::move(file)), tiff_(std::move(tiff)), rawBytes_(rawBytes) {
    if (parallel)
      strips_ = ParallelStripWriter::Create(tiff_.get(), CompressionThreads());
    if (!strips_ && copyBytes > 0) copy_.resize(copyBytes);
  }
  ~TiffWriter() override {
    // The compressing threads write into the handle: they stop first.
    strips_.reset();
  }

  bool WriteRow(std::uint32_t row, const std::uint8_t* data) override {
    if (!tiff_) return false;
    if (strips_) return strips_->Submit(row, data);
    // An uncompressed row is its one-row strip: written from the caller's
    // row, where TIFFWriteScanline would first copy it into its own buffer.
    if (rawBytes_ > 0)
      return TIFFWriteRawStrip(tiff_.get(), row,
                               const_cast<std::uint8_t*>(data),
                               rawBytes_) == rawBytes_;
    std::uint8_t* bytes = const_cast<std::uint8_t*>(data);
    if (!copy_.empty()) {
      std::memcpy(copy_.data(), data, copy_.size());
      bytes = copy_.data();
    }
    return TIFFWriteScanline(tiff_.get(), bytes, row, 0) == 1;
  }

  bool TakesFileRows() const override { return rawBytes_ > 0 && !strips_; }

  bool WriteRowFrom(std::uint32_t row, const FileBytes& bytes) override {
    if (!tiff_ || !TakesFileRows() || bytes.Bytes != rawBytes_) return false;
    // libtiff records the strip where it would write it; the file copies
    // the bytes there instead of taking them from the marker.
    file_->CopyNext(bytes);
    return TIFFWriteRawStrip(tiff_.get(), row, TiffOutputFile::CopyMarker(),
                             rawBytes_) == rawBytes_;
  }

  FinishResult Finish() override {
    bool ok = true;
    if (strips_) {
      if (!strips_->Finish()) ok = false;
      strips_.reset();
    }
    if (tiff_) {
      // TIFFClose cannot report that the directory failed to reach the
      // disk; flushing first can.
      if (TIFFFlush(tiff_.get()) != 1) ok = false;
      // Copies still gathered, and any that failed since the last write.
      if (!file_->Flush()) ok = false;
      tiff_.reset();
    }
    return FinishResult{ok};
  }

 private:
  // Declared first: libtiff's handle closes the file through it.
  std::unique_ptr<TiffOutputFile> file_;
  TiffHandle tiff_;
  // Rows compressed on several threads; null otherwise.
  std::unique_ptr<ParallelStripWriter> strips_;
  // The row handed to libtiff when it must not touch the caller's.
  std::vector<std::uint8_t> copy_;
  const tmsize_t rawBytes_;
};

}  // namespace

void Initialize() { InstallTiffHandlers(); }

Error Describe(TFileInfo& info, const DescribeHints&) {
  info.ImageIsOk = false;
  info.Metadata.reset();
  info.FileSize = FileSizeByName(info.FileName);
  info.ImageType = FileType::TIF;
  info.ImageTypeDesc = "TIF";
  info.Levels = 1;
  info.PlainRows = false;

  // A file libtiff cannot open is refused; libtiff's own complaint is
  // silenced and the program adds none.
  TiffHandle tiff(OpenTiff(info.FileName, "r"));
  if (!tiff) return Error::Unreadable();

  // Read here, once, so that every output of every operation gets it from
  // the description; the reader leaves libtiff where it was. Kept when
  // something was dropped, so that the operation can say so.
  auto metadata = std::make_shared<ImageMetadata>(ReadTiffMetadata(tiff.get()));
  if (!metadata->Empty() || !metadata->Dropped.empty())
    info.Metadata = std::move(metadata);

  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, channels = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1) width = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1) height = 0;
  info.Width = width;
  info.Height = height;
  if (TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits) != 1)
    bits = 0;
  if (TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &channels) !=
      1)
    channels = 0;

  // The whole tag values are checked, so that 264 bits or 259 samples are
  // not taken for 8 and 3 by the one-byte fields.
  if (width == 0 || height == 0) return Error::Refused("Height or Width = 0");
  info.Bits = static_cast<std::uint8_t>(std::min<unsigned>(bits, 255));
  info.Channels = static_cast<std::uint8_t>(std::min<unsigned>(channels, 255));
  TiffPixels pixels;
  if (std::string refusal = ExaminePixels(tiff.get(), pixels); !refusal.empty())
    return Error::Refused(std::move(refusal));
  info.SetFormat(pixels.Format);
  // Shown as the file has them: a half-float file says 16 bits, a palette
  // file its index bits and one sample.
  info.Bits = static_cast<std::uint8_t>(bits);
  info.Channels = static_cast<std::uint8_t>(channels);
  info.Stored = pixels.Stored;
  info.StoredFloat = pixels.StoredFloat;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  info.PlainRows = compression == COMPRESSION_NONE && !TIFFIsTiled(tiff.get());
  // libtiff hands the rows over in the machine's order either way.
  info.IsLsb = !TIFFIsBigEndian(tiff.get());
  // Last: it walks the other directories. The image stays the first one.
  info.Levels =
      1 + static_cast<std::uint32_t>(ReducedLevels(tiff.get(), pixels).size());
  info.ImageIsOk = true;
  return {};
}

std::unique_ptr<ImageReader> OpenReader(const TFileInfo& info) {
  // "m": no memory mapping. Mapped, every row read stays resident until the
  // file is closed, and a 40 GB input would look like 40 GB of memory; read
  // calls keep memory at a row or a strip.
  TiffHandle tiff(OpenTiff(info.FileName, "rm"));
  if (!tiff) return nullptr;
  return std::make_unique<TiffReader>(std::move(tiff), info.Format);
}

std::unique_ptr<ImageReader> OpenReduced(const TFileInfo& info,
                                         std::uint32_t minLongSide,
                                         ImageDescription& reduced) {
  std::vector<TiffLevel> levels;
  {
    TiffHandle tiff(OpenTiff(info.FileName, "rm"));
    std::uint32_t width = 0, height = 0;
    TiffPixels pixels;
    // A file changed since it was described has other levels, if any.
    if (!tiff || TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1 ||
        width != info.Width || height != info.Height ||
        !ExaminePixels(tiff.get(), pixels).empty() ||
        pixels.Format != info.Format)
      return nullptr;
    levels = ReducedLevels(tiff.get(), pixels);
  }
  const auto longSide = [](const TiffLevel& l) {
    return std::max(l.Width, l.Height);
  };
  std::erase_if(levels,
                [&](const TiffLevel& l) { return longSide(l) < minLongSide; });
  std::sort(levels.begin(), levels.end(),
            [&](const TiffLevel& a, const TiffLevel& b) {
              return longSide(a) < longSide(b);
            });
  // The smallest that the rows reader reads; a level in a layout it does
  // not read gives way to the next larger.
  for (const TiffLevel& level : levels) {
    TiffHandle tiff(OpenTiff(info.FileName, "rm"));
    if (!tiff || !SelectLevel(tiff.get(), level)) continue;
    // A slide scanner's level may be in a codec (JPEG 2000) this libtiff
    // does not decode: its rows would all fail.
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsCODECConfigured(compression) != 1) continue;
    auto reader = std::make_unique<TiffReader>(std::move(tiff), info.Format);
    if (!reader->Usable()) continue;
    reduced = ImageDescription{};
    reduced.Width = level.Width;
    reduced.Height = level.Height;
    reduced.Format = info.Format;
    reduced.Metadata = info.Metadata;
    return reader;
  }
  return nullptr;
}

OutputName NameOutput(const OutputRequest& request) {
  // LZW does not always shrink: samples without repeats (the noisy low
  // bytes of 16-bit photographs) grow by up to half again, and a classic
  // TIFF cannot pass 4 GiB. Such an output would fail after gigabytes of
  // work, so an LZW output that could grow past the limit is a BigTIFF.
  // The metadata is stored as it is, beside the pixels. Compressed outputs
  // (LZW, Deflate, ZSTD) may outgrow their pixels: their size is not known
  // before the rows are written.
  const std::uint64_t pixels =
      request.Pyramid ? PyramidStoredBytes(
                            request.Image.Width, request.Image.Height,
                            request.Image.Format.PixelBytes(), request.TileSize)
                      : request.PixelBytes;
  const bool metadataPasses = request.MetadataBytes > kBigTiffThreshold;
  const std::uint64_t room =
      metadataPasses ? 0 : kBigTiffThreshold - request.MetadataBytes;
  const bool mayOutgrow =
      request.Codec != Compression::None && pixels > room / 3 * 2;
  if (request.ForceLarge || metadataPasses || pixels > room || mayOutgrow)
    return OutputName{request.BaseName + ".big.tif", true};
  return OutputName{request.BaseName + ".tif", false};
}

bool Recognizes(const std::uint8_t* head, std::size_t size) {
  if (size < 4) return false;
  // "II" with 42 (classic) or 43 (BigTIFF) least significant byte first,
  // "MM" with them most significant byte first.
  if (head[0] == 'I' && head[1] == 'I')
    return (head[2] == 42 || head[2] == 43) && head[3] == 0;
  if (head[0] == 'M' && head[1] == 'M')
    return head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return false;
}

std::unique_ptr<ImageWriter> CreateWriter(const WriterOptions& options) {
  if (options.Pyramid) return CreateTiledWriter(options);
  std::error_code ec;
  const bool existed = std::filesystem::exists(options.FileName, ec);
  std::unique_ptr<TiffOutputFile> file =
      TiffOutputFile::Create(options.FileName);
  TiffHandle tiff(file ? file->Open(options.Large ? "w8" : "w") : nullptr);
  if (!tiff) {
    // libtiff creates the file before it writes the header; on a full disk
    // that leaves an empty file which no caller knows of.
    if (!existed) std::filesystem::remove(options.FileName, ec);
    return nullptr;
  }
  TIFF* t = tiff.get();
  const ImageDescription& image = options.Image;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.Width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.Height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, image.Format.Bits());
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, image.Format.Channels());
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  const bool compressed = options.Codec != Compression::None;
  // Photographs shrink under Deflate and ZSTD only once neighbouring
  // samples are differenced (floats by the predictor made for them, which
  // differences their bytes plane by plane); LZW stays without, as it has
  // always been.
  const bool isFloat = image.Format.Sample == SampleType::F32;
  const bool predictor = options.Codec == Compression::Deflate ||
                         options.Codec == Compression::Zstd;
  TIFFSetField(t, TIFFTAG_COMPRESSION, CompressionTag(options.Codec));
  if (isFloat) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  if (predictor)
    TIFFSetField(t, TIFFTAG_PREDICTOR,
                 isFloat ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
  if (options.Codec == Compression::Deflate)
    TIFFSetField(t, TIFFTAG_ZIPQUALITY,
                 options.Level > 0 ? options.Level : kDeflateDefaultLevel);
  if (options.Codec == Compression::Zstd)
    TIFFSetField(t, TIFFTAG_ZSTD_LEVEL,
                 options.Level > 0 ? options.Level : kZstdDefaultLevel);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  switch (image.Format.Model) {
    case ColorModel::Grey:
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      break;
    case ColorModel::Cmyk:
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
      TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
      break;
    case ColorModel::Rgb:
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      break;
  }
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 240.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 240.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // Before any row: the EXIF and GPS directories go to the end of the file
  // as it stands, ahead of the first strip.
  if (image.Metadata && !image.Metadata->Empty() &&
      !WriteTiffMetadata(t, *image.Metadata, image.Width, image.Height)) {
    tiff.reset();
    std::filesystem::remove(options.FileName, ec);
    return nullptr;
  }
  // Compression is the slow part of a compressed output; spread it over the
  // processors when rows are wide enough to be worth handing over.
  const bool parallel = compressed && options.RowBytes() >= kParallelRowBytes;
  const auto rowBytes = static_cast<std::uint32_t>(options.RowBytes());
  // Uncompressed rows take exactly their bytes: the file's blocks are
  // taken for them before the first row (a tenth faster to fill than
  // blocks found a page at a time as the rows arrive).
  if (!compressed) file->Reserve(std::uint64_t{rowBytes} * image.Height);
  return std::make_unique<TiffWriter>(std::move(file), std::move(tiff),
                                      parallel, predictor ? rowBytes : 0,
                                      compressed ? 0 : rowBytes);
}

}  // namespace trelvi::tiff
